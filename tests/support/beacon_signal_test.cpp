// SPDX-License-Identifier: GPL-3.0-or-later
// The test signal itself, measured: its noise density, the SNR of what it writes, the keying's
// time and frequency offsets, the fading's power and Doppler spread, and its reproducibility.

#include "beacon_signal/beacon_signal.h"
#include "beacons/keying.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

double Db(double ratio) {
    return 10 * std::log10(ratio);
}

// The measured figure beside the test's verdict, in the XML report (--gtest_output=xml).
void Record(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, std::to_string(value));
}

// The Hann-weighted mean of x * exp(-j 2 pi hz t) over `width` seconds centred on `centre`: half
// the complex amplitude of a tone at hz there, with little of a tone a few hundred hertz away.
std::complex<double> Demodulate(const std::vector<float>& x, int rate, double hz, double centre,
                                double width) {
    const auto from = std::lround((centre - width / 2) * rate);
    const auto count = std::lround(width * rate);
    // The tone and the window turn by a fixed angle each sample: rotate, don't recompute.
    double tc = std::cos(2 * pi * hz * double(from) / rate);
    double ts = -std::sin(2 * pi * hz * double(from) / rate);
    const double tStepC = std::cos(2 * pi * hz / rate), tStepS = -std::sin(2 * pi * hz / rate);
    double wc = std::cos(pi / double(count)), ws = std::sin(pi / double(count));
    const double wStepC = std::cos(2 * pi / double(count)),
                 wStepS = std::sin(2 * pi / double(count));
    double re = 0, im = 0, weights = 0;
    for (long i = 0; i < count; ++i) {
        const double w = 1 - wc;
        const double v = w * double(x[std::size_t(from + i)]);
        re += v * tc;
        im += v * ts;
        weights += w;
        const double c = tc * tStepC - ts * tStepS;
        ts = tc * tStepS + ts * tStepC;
        tc = c;
        const double d = wc * wStepC - ws * wStepS;
        ws = wc * wStepS + ws * wStepC;
        wc = d;
    }
    return {re / weights, im / weights};
}

double Amplitude(double snrDb, int step = 0) {
    return std::sqrt(2 * std::pow(10.0, (snrDb - step * DbPerPowerStep) / 10));
}

// Checks the station's keying in station-only audio: at the middle of every key-down interval the
// tone has its step's amplitude, in every gap none, and 12 ms inside each edge it is fully on,
// 12 ms outside fully off (a 20 ms window: the edges are where the offsets say, to 2 ms).
void ExpectKeying(const std::vector<float>& audio, int rate, double pitchHz, const Station& s) {
    constexpr double window = 0.020;
    const double hz = pitchHz + s.offsetHz;
    const double length = double(audio.size()) / rate;
    const auto inside = [&](double t) { return t - window / 2 >= 0 && t + window / 2 <= length; };
    const auto amplitudeAt = [&](double t) {
        return 2 * std::abs(Demodulate(audio, rate, hz, t, window));
    };
    int checked = 0;
    double lastEnd = -1e9;
    for (const KeyedInterval& k : BeaconTransmission(s.callSign)) {
        const double start = (s.offsetMs + k.startMs) / 1000.0;
        const double end = (s.offsetMs + k.endMs) / 1000.0;
        const double a = Amplitude(s.snrDb, k.step);
        for (double t : {(start + end) / 2, start + 0.012, end - 0.012})
            if (inside(t)) {
                EXPECT_NEAR(amplitudeAt(t), a, 0.03 * a) << s.callSign << " on at " << t;
                ++checked;
            }
        for (double t : {start - 0.012, end + 0.012, (lastEnd + start) / 2})
            if (inside(t) && t > lastEnd) {
                EXPECT_LT(amplitudeAt(t), 0.02 * a) << s.callSign << " off at " << t;
                ++checked;
            }
        lastEnd = end;
    }
    EXPECT_GT(checked, 20);
}

} // namespace

// White noise whose power in 2500 Hz is 1: variance rate / 5000 per sample, and white (no
// correlation between samples), so its density is flat at 1/2500 per Hz up to half the rate.
TEST(BeaconSignal, NoiseHasTheStatedDensity) {
    for (int rate : {8000, 12000, 44100, 48000}) {
        Settings settings{.sampleRate = rate, .seed = 7};
        BeaconSignal signal(settings);
        const std::vector<float> x = signal.Render(std::size_t(rate) * 30);
        double power = 0;
        for (float v : x)
            power += double(v) * v;
        power /= double(x.size());
        Record("noise_db_in_2500_hz_at_" + std::to_string(rate), Db(power * 2500 / (rate / 2.0)));
        EXPECT_NEAR(power / (rate / 5000.0), 1.0, 0.01) << rate;
        EXPECT_NEAR(Db(power * 2500 / (rate / 2.0)), 0.0, 0.05) << rate;
        for (std::size_t lag = 1; lag <= 5; ++lag) {
            double c = 0;
            for (std::size_t n = lag; n < x.size(); ++n)
                c += double(x[n]) * x[n - lag];
            EXPECT_LT(std::abs(c / double(x.size()) / power), 0.01) << rate << " lag " << lag;
        }
    }
}

// The station alone: the key-down carrier's power in every interval is what was asked, each power
// step 10 dB below the last; with noise the audio is exactly station plus noise.
TEST(BeaconSignal, StationPowerIsTheAskedSnr) {
    struct Case {
        int rate;
        double snrDb;
    };
    for (const Case c : {Case{8000, 0}, Case{12000, -20}, Case{44100, 0}, Case{48000, -20},
                         Case{12000, 10}, Case{22050, -30}}) {
        const Station station{"VR2B", c.snrDb, 35, 120};
        const Settings alone{.sampleRate = c.rate, .noise = false, .seed = 3};
        const std::vector<float> x = SlotAudio(alone, {station});
        std::vector<double> energy(PowerSteps), samples(PowerSteps);
        for (const KeyedInterval& k : BeaconTransmission(station.callSign)) {
            // Whole cycles inside the edges.
            const auto from = std::lround((station.offsetMs + k.startMs + 5) / 1000.0 * c.rate);
            const auto to = std::lround((station.offsetMs + k.endMs - 5) / 1000.0 * c.rate);
            for (long n = from; n < to; ++n) {
                energy[std::size_t(k.step)] += double(x[std::size_t(n)]) * x[std::size_t(n)];
                samples[std::size_t(k.step)] += 1;
            }
        }
        Record("station_alone_db_" + std::to_string(c.rate) + "_" + std::to_string(int(c.snrDb)),
               Db(energy[0] / samples[0]));
        for (int step = 0; step < PowerSteps; ++step)
            EXPECT_NEAR(Db(energy[std::size_t(step)] / samples[std::size_t(step)]),
                        c.snrDb - step * DbPerPowerStep, 0.2)
                << c.rate << " Hz, " << c.snrDb << " dB, step " << step;

        Settings noisy = alone;
        noisy.noise = true;
        const std::vector<float> both = SlotAudio(noisy, {station});
        const std::vector<float> noise = SlotAudio(noisy, {});
        double worst = 0;
        for (std::size_t n = 0; n < x.size(); ++n)
            worst = std::max(worst, std::abs(double(both[n]) - x[n] - noise[n]));
        EXPECT_LT(worst, 1e-5) << c.rate;
    }
}

// The SNR measured the way a receiver would see it, from the noisy audio alone: the carrier's
// power by correlating with the known tone over the 100 W key-down, the noise's from the
// silence after the dashes, averaged over many slots.
TEST(BeaconSignal, NoisyAudioHasTheAskedSnr) {
    constexpr int rate = 8000;
    constexpr int slots = 200;
    for (double snrDb : {0.0, -20.0}) {
        const Station station{"4X6TU", snrDb, -40, 0};
        std::vector<KeyedInterval> keyed;
        for (const KeyedInterval& k : BeaconTransmission(station.callSign))
            if (k.step == 0)
                keyed.push_back(k);
        const double hz = 700 + station.offsetHz;
        double carrier = 0, noise = 0;
        for (int i = 0; i < slots; ++i) {
            const std::vector<float> x =
                SlotAudio({.sampleRate = rate, .seed = std::uint64_t(100 + i)}, {station});
            std::complex<double> sum = 0;
            double count = 0;
            for (const KeyedInterval& k : keyed)
                for (long n = std::lround((k.startMs + 5) * rate / 1000.0);
                     n < std::lround((k.endMs - 5) * rate / 1000.0); ++n) {
                    sum += double(x[std::size_t(n)]) *
                           std::polar(1.0, -2 * pi * hz * double(n) / rate);
                    count += 1;
                }
            const auto quiet =
                std::size_t(BeaconTransmission(station.callSign).back().endMs + 100) * rate / 1000;
            double variance = 0;
            for (std::size_t n = quiet; n < x.size(); ++n)
                variance += double(x[n]) * x[n];
            variance /= double(x.size() - quiet);
            // E|sum|^2 = (A/2)^2 count^2 + variance * count; the carrier's power is A^2 / 2.
            carrier += 2 * (std::norm(sum) - variance * count) / (count * count);
            noise += variance * 2500 / (rate / 2.0);
        }
        Record("noisy_snr_db_" + std::to_string(int(snrDb)), Db(carrier / noise));
        EXPECT_NEAR(Db(carrier / noise), snrDb, 0.2) << snrDb;
    }
}

// Where the offsets put it: earlier or later (before the slot start too), higher or lower.
TEST(BeaconSignal, KeyingIsWhereTheOffsetsSay) {
    struct Case {
        const char* call;
        double offsetHz;
        double offsetMs;
        double pitchHz;
        int rate;
    };
    for (const Case c :
         {Case{"4U1UN", 0, 0, 700, 12000}, Case{"OH2B", -80, 250, 700, 8000},
          Case{"ZS6DN", 120, -400, 600, 48000}, Case{"KH6RS", 150, -1000, 900, 12000},
          Case{"W6WX", -150, 1000, 500, 44100}}) {
        const Station station{c.call, 0, c.offsetHz, c.offsetMs};
        const Settings settings{.sampleRate = c.rate, .pitchHz = c.pitchHz, .noise = false};
        ExpectKeying(SlotAudio(settings, {station}), c.rate, c.pitchHz, station);
    }
}

// A second station in the same slot (a beacon off its schedule) keys its own call sign on its own
// tone, neither disturbing the other.
TEST(BeaconSignal, SeveralStationsInOneSlot) {
    const Station scheduled{"CS3B", 0, -200, 100};
    const Station intruder{"LU4AA", -6, 200, -150};
    const Settings settings{.noise = false, .seed = 11};
    const std::vector<float> x = SlotAudio(settings, {scheduled, intruder});
    ExpectKeying(x, settings.sampleRate, settings.pitchHz, scheduled);
    ExpectKeying(x, settings.sampleRate, settings.pitchHz, intruder);
}

// The same seed gives the same samples, rendered at once or in pieces; another seed does not.
TEST(BeaconSignal, SeededAndStreamed) {
    const Settings settings{.fading = Fading::Poor, .seed = 5};
    const std::vector<Station> stations{{"YV5B", -5, 30, -300}};
    const std::vector<float> whole = SlotAudio(settings, stations);
    EXPECT_EQ(SlotAudio(settings, stations), whole);

    BeaconSignal pieces(settings);
    pieces.AddStation(0, stations[0]);
    std::vector<float> joined;
    for (std::size_t size : {1u, 999u, 12000u, 50000u, 57000u}) {
        const std::vector<float> part = pieces.Render(size);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(pieces.SamplesRendered(), 120000);

    Settings other = settings;
    other.seed = 6;
    EXPECT_NE(SlotAudio(other, stations), whole);
}

// Each path's tap: mean power as asked, Rayleigh amplitude (|g|^2 exponential: above ln 10 times
// the mean a tenth of the time), and a Gaussian Doppler spectrum of the asked 2-sigma spread,
// read from the autocorrelation exp(-2 pi^2 sigma^2 tau^2) at the lag where it falls to 0.6.
TEST(BeaconSignal, FadingTapHasTheChannelsStatistics) {
    for (Fading f : {Fading::Good, Fading::Moderate, Fading::Poor, Fading::Disturbed}) {
        const double spread = ChannelOf(f).spreadHz;
        const double rate = 20 * spread;
        const std::vector<std::complex<double>> g =
            FadingTap(spread, rate, 400000, 0.5, 9 + std::uint64_t(f));
        double power = 0, above = 0;
        for (auto v : g) {
            power += std::norm(v);
            above += std::norm(v) > 0.5 * std::log(10.0);
        }
        power /= double(g.size());
        EXPECT_NEAR(power, 0.5, 0.5 * 0.03) << FadingName(f);
        EXPECT_NEAR(above / double(g.size()), 0.1, 0.01) << FadingName(f);

        const double sigma = spread / 2;
        const double tau = std::sqrt(-std::log(0.6) / (2 * pi * pi * sigma * sigma));
        const auto lag = std::size_t(std::lround(tau * rate));
        std::complex<double> c = 0;
        for (std::size_t n = lag; n < g.size(); ++n)
            c += g[n] * std::conj(g[n - lag]);
        const double rho = std::abs(c) / double(g.size() - lag) / power;
        const double lagSeconds = double(lag) / rate;
        const double measured = 2 * std::sqrt(-std::log(rho) / (2 * pi * pi)) / lagSeconds;
        Record(std::string("tap_power_") + FadingName(f), power / 0.5);
        Record(std::string("tap_spread_hz_") + FadingName(f), measured);
        EXPECT_NEAR(measured, spread, 0.1 * spread) << FadingName(f);
    }
}

// Faded audio: the mean power over many slots is the asked SNR, and the complex envelope of the
// received tone decorrelates at the channel's Doppler spread (both paths together).
TEST(BeaconSignal, FadedAudioKeepsMeanPowerAndSpread) {
    constexpr int rate = 8000;
    constexpr int slots = 150;
    for (Fading f : {Fading::Moderate, Fading::Poor, Fading::Disturbed}) {
        const double sigma = ChannelOf(f).spreadHz / 2;
        const double tau = std::sqrt(-std::log(0.6) / (2 * pi * pi * sigma * sigma));
        const Station station{"5Z4B", 0, 0, 0};
        double power = 0, count = 0, norm = 0;
        std::complex<double> correlation = 0;
        for (int i = 0; i < slots; ++i) {
            const Settings settings{
                .sampleRate = rate, .fading = f, .noise = false, .seed = std::uint64_t(1000 + i)};
            const std::vector<float> x = SlotAudio(settings, {station});
            for (const KeyedInterval& k : BeaconTransmission(station.callSign)) {
                const double a = Amplitude(0, k.step);
                for (long n = std::lround((k.startMs + 10) * rate / 1000.0);
                     n < std::lround((k.endMs - 10) * rate / 1000.0); ++n) {
                    power += double(x[std::size_t(n)]) * x[std::size_t(n)] / (a * a / 2);
                    count += 1;
                }
                if (!k.longDash)
                    continue;
                // The envelope in 20 ms windows along the dash, divided by the step's amplitude.
                std::vector<std::complex<double>> e;
                for (double t = k.startMs / 1000.0 + 0.02; t < k.endMs / 1000.0 - 0.02; t += 0.01)
                    e.push_back(2.0 * Demodulate(x, rate, 700, t, 0.02) / a);
                const auto lag = std::size_t(std::lround(tau / 0.01));
                for (std::size_t j = lag; j < e.size(); ++j) {
                    correlation += e[j] * std::conj(e[j - lag]);
                    norm += 0.5 * (std::norm(e[j]) + std::norm(e[j - lag]));
                }
            }
        }
        Record(std::string("faded_power_db_") + FadingName(f), Db(power / count));
        EXPECT_NEAR(Db(power / count), 0.0, 0.5) << FadingName(f);
        const double rho = std::abs(correlation) / norm;
        const double lagSeconds = std::round(tau / 0.01) * 0.01;
        const double measured = 2 * std::sqrt(-std::log(rho) / (2 * pi * pi)) / lagSeconds;
        Record(std::string("faded_spread_hz_") + FadingName(f), measured);
        EXPECT_NEAR(measured, ChannelOf(f).spreadHz, 0.2 * ChannelOf(f).spreadHz) << FadingName(f);
    }
}

TEST(BeaconSignal, ChannelsAndSchedule) {
    EXPECT_EQ(ChannelOf(Fading::Steady).spreadHz, 0);
    EXPECT_EQ(ChannelOf(Fading::Moderate).spreadHz, 0.5);
    EXPECT_EQ(ChannelOf(Fading::Disturbed).delayMs, 4);
    // 00:00:00 UTC: the first station on the first band, the last station on the second.
    EXPECT_EQ(ScheduledCallSign(1765756800000, 0), "4U1UN");
    EXPECT_EQ(ScheduledCallSign(1765756800000 + 10000, 1), "4U1UN");
}
