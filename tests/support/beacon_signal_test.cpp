// SPDX-License-Identifier: GPL-3.0-or-later
// The test signal itself, measured: its noise density, the SNR of what it writes, the keying's
// time and frequency offsets, the fading's power and Doppler spread, and its reproducibility.

#include "beacon_signal/beacon_signal.h"
#include "beacons/keying.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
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

namespace {

double AmplitudeDb(double amplitude) {
    return Db(amplitude * amplitude / 2);
}

// A tone's level (its power over the noise in 2500 Hz, dB) at `hz` around `centre` seconds.
double LevelDb(const std::vector<float>& x, int rate, double hz, double centre, double width) {
    return AmplitudeDb(2 * std::abs(Demodulate(x, rate, hz, centre, width)));
}

// The instantaneous frequency of the one tone in `x` near `hz`, from the phase turned between two
// windows 50 ms apart.
double FrequencyAt(const std::vector<float>& x, int rate, double hz, double centre) {
    constexpr double h = 0.025;
    const std::complex<double> early = Demodulate(x, rate, hz, centre - h, 2 * h);
    const std::complex<double> late = Demodulate(x, rate, hz, centre + h, 2 * h);
    return hz + std::arg(late * std::conj(early)) / (2 * pi * 2 * h);
}

std::vector<float> Render(const Settings& settings, double seconds) {
    BeaconSignal signal(settings);
    return signal.Render(std::size_t(std::lround(seconds * settings.sampleRate)));
}

// The one tone's envelope in audio holding nothing else: x^2 plus its quadrature, read from the
// central difference (exact for a steady tone).
std::vector<double> ToneEnvelope(const std::vector<float>& x, int rate, double hz) {
    const double s = 2 * std::sin(2 * pi * hz / rate);
    std::vector<double> e(x.size(), 0.0);
    for (std::size_t n = 1; n + 1 < x.size(); ++n) {
        const double q = (double(x[n + 1]) - x[n - 1]) / s;
        e[n] = std::sqrt(double(x[n]) * x[n] + q * q);
    }
    return e;
}

} // namespace

// A carrier alone: its power as asked, at the pitch plus its offset plus its drift times the
// time, and a swell from the asked level at its peak down by its depth.
TEST(BeaconSignal, CarrierHasItsPowerFrequencyAndDrift) {
    struct Case {
        int rate;
        Carrier carrier;
    };
    for (const Case& c : {Case{12000, {.offsetHz = 0, .snrDb = 0}},
                          Case{8000, {.offsetHz = -250, .snrDb = -20, .driftHzPerS = 3}},
                          Case{48000, {.offsetHz = 400, .snrDb = 10, .driftHzPerS = -12}},
                          Case{12000,
                               {.offsetHz = 40,
                               .snrDb = 6,
                               .driftHzPerS = 0.5,
                               .swellDepthDb = 12,
                               .swellPeriodS = 4}}}) {
        Settings settings{.sampleRate = c.rate, .noise = false, .seed = 21};
        settings.impairments.carriers = {c.carrier};
        const std::vector<float> x = Render(settings, 10);
        const auto hzAt = [&](double t) {
            return 700 + c.carrier.offsetHz + c.carrier.driftHzPerS * t;
        };
        for (double t : {1.0, 2.5, 5.0, 9.0}) {
            const double measured = FrequencyAt(x, c.rate, hzAt(t), t);
            EXPECT_NEAR(measured, hzAt(t), 0.05) << c.rate << " at " << t;
            if (c.carrier.swellDepthDb == 0) {
                EXPECT_NEAR(LevelDb(x, c.rate, hzAt(t), t, 0.1), c.carrier.snrDb, 0.05)
                    << c.rate << " at " << t;
            }
        }
        Record("carrier_drift_hz_per_s_" + std::to_string(c.rate) + "_" +
                   std::to_string(int(c.carrier.offsetHz)),
               (FrequencyAt(x, c.rate, hzAt(9), 9) - FrequencyAt(x, c.rate, hzAt(1), 1)) / 8);
        if (c.carrier.swellDepthDb > 0) {
            // sin 2 pi t / T: the peak a quarter period in, the trough three quarters.
            const double period = c.carrier.swellPeriodS;
            for (double cycle : {0.0, 1.0}) {
                const double t0 = cycle * period;
                EXPECT_NEAR(LevelDb(x, c.rate, hzAt(t0 + period / 4), t0 + period / 4, 0.05),
                            c.carrier.snrDb, 0.1);
                EXPECT_NEAR(LevelDb(x, c.rate, hzAt(t0 + period / 2), t0 + period / 2, 0.05),
                            c.carrier.snrDb - c.carrier.swellDepthDb / 2, 0.1);
                EXPECT_NEAR(
                    LevelDb(x, c.rate, hzAt(t0 + 3 * period / 4), t0 + 3 * period / 4, 0.05),
                    c.carrier.snrDb - c.carrier.swellDepthDb, 0.1);
            }
        }
    }
}

// Hum alone: a line at every multiple of the spacing below half the rate, the first at the asked
// level and every other within the spread below it, nothing between them, and nothing else (the
// lines' powers add up to the audio's).
TEST(BeaconSignal, HumLinesAtTheMultiples) {
    struct Case {
        int rate;
        HumComb hum;
    };
    for (const Case& c : {Case{12000, {.spacingHz = 50, .lineSnrDb = -10, .levelSpreadDb = 10}},
                          Case{8000, {.spacingHz = 60, .lineSnrDb = 0, .levelSpreadDb = 20}},
                          Case{44100, {.spacingHz = 120, .lineSnrDb = -20, .levelSpreadDb = 6}},
                          Case{12000, {.spacingHz = 59.9, .lineSnrDb = -5, .levelSpreadDb = 10}}}) {
        Settings settings{.sampleRate = c.rate, .noise = false, .seed = 4};
        settings.impairments.hum = {c.hum};
        const std::vector<float> x = Render(settings, 2);
        double power = 0;
        for (float v : x)
            power += double(v) * v;
        power /= double(x.size());

        double lines = 0, highest = -1e9, lowest = 1e9, between = -1e9;
        int count = 0;
        for (int k = 1; k * c.hum.spacingHz < c.rate / 2.0; ++k) {
            const double hz = k * c.hum.spacingHz;
            const double level = LevelDb(x, c.rate, hz, 1.0, 1.0);
            if (k == 1) {
                EXPECT_NEAR(level, c.hum.lineSnrDb, 0.05) << c.rate;
            }
            highest = std::max(highest, level);
            lowest = std::min(lowest, level);
            lines += std::pow(10.0, level / 10);
            ++count;
            if ((k + 0.5) * c.hum.spacingHz < c.rate / 2.0)
                between = std::max(between, LevelDb(x, c.rate, hz + c.hum.spacingHz / 2, 1.0, 1.0));
        }
        EXPECT_EQ(count, int(std::ceil(c.rate / 2.0 / c.hum.spacingHz)) - 1) << c.rate;
        EXPECT_NEAR(highest, c.hum.lineSnrDb, 0.05) << c.rate;
        EXPECT_GT(lowest, c.hum.lineSnrDb - c.hum.levelSpreadDb - 0.05) << c.rate;
        EXPECT_LT(lowest, c.hum.lineSnrDb - c.hum.levelSpreadDb / 2) << c.rate;
        EXPECT_LT(between, lowest - 40) << c.rate;
        EXPECT_NEAR(Db(lines / power), 0, 0.05) << c.rate;
        Record("hum_lines_" + std::to_string(c.rate) + "_" + std::to_string(c.hum.spacingHz),
               count);
    }
}

// Another station alone: every key-down and key-up run a whole number of dots of 1200 / wpm ms
// (1 or 3 down; 1, 3 or 7 up), letters of 1 to 5 in a word, its key-down power as asked, and
// nothing before it starts.
TEST(BeaconSignal, OtherCwKeysAtItsSpeed) {
    struct Case {
        int rate;
        OtherCw cw;
    };
    for (const Case& c : {Case{8000, {.offsetHz = 80, .snrDb = -10, .wpm = 12, .startMs = 0}},
                          Case{12000, {.offsetHz = -150, .snrDb = 0, .wpm = 25, .startMs = 1500}},
                          Case{48000, {.offsetHz = 200, .snrDb = 6, .wpm = 40, .startMs = 333}}}) {
        Settings settings{.sampleRate = c.rate, .noise = false, .seed = 8};
        settings.impairments.otherCw = {c.cw};
        const std::vector<float> x = Render(settings, 30);
        const double hz = 700 + c.cw.offsetHz;
        const double dotMs = 1200 / c.cw.wpm;
        const double amplitude = Amplitude(c.cw.snrDb);
        const std::vector<double> e = ToneEnvelope(x, c.rate, hz);

        // Runs between crossings of half the amplitude: the raised-cosine edges cross it at the
        // nominal edges.
        std::vector<double> edges;                     // ms, alternately up and down
        for (std::size_t n = 1; n + 1 < e.size(); ++n) // e[0] is 0
            if ((e[n] >= amplitude / 2) != (e[n - 1] >= amplitude / 2))
                edges.push_back(1000.0 * double(n) / c.rate);
        ASSERT_GT(edges.size(), 40u) << c.cw.wpm;
        EXPECT_NEAR(edges.front(), c.cw.startMs, 0.5) << c.cw.wpm;
        int words = 0, lettersInWord = 1;
        double keyDown = 0, keyDownSamples = 0;
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
            const double dots = (edges[i + 1] - edges[i]) / dotMs;
            const double whole = std::round(dots);
            EXPECT_NEAR(dots * dotMs, whole * dotMs, 0.5) << c.cw.wpm << " run " << i;
            if (i % 2 == 0) {
                EXPECT_TRUE(whole == 1 || whole == 3) << c.cw.wpm << " down " << whole;
                for (auto n = std::lround((edges[i] + 5) * c.rate / 1000);
                     n < std::lround((edges[i + 1] - 5) * c.rate / 1000); ++n) {
                    keyDown += double(x[std::size_t(n)]) * x[std::size_t(n)];
                    keyDownSamples += 1;
                }
            } else {
                EXPECT_TRUE(whole == 1 || whole == 3 || whole == 7) << c.cw.wpm << " up " << whole;
                if (whole == 3)
                    ++lettersInWord;
                if (whole == 7) {
                    EXPECT_GE(lettersInWord, 2);
                    EXPECT_LE(lettersInWord, 6);
                    lettersInWord = 1;
                    ++words;
                }
            }
        }
        EXPECT_GT(words, 3) << c.cw.wpm;
        EXPECT_NEAR(Db(keyDown / keyDownSamples), c.cw.snrDb, 0.1) << c.cw.wpm;
        Record("other_cw_key_down_db_" + std::to_string(int(c.cw.wpm)),
               Db(keyDown / keyDownSamples));
        for (std::size_t n = 0; double(n) < (c.cw.startMs - 2.5) * c.rate / 1000; ++n)
            ASSERT_EQ(x[n], 0.0f) << c.cw.wpm << " at " << n;
    }
}

// Crashes alone: as many bursts as the rate says, apart as a Poisson process's arrivals are
// (a gap longer than the mean a fraction 1/e of the time), each as long as asked plus its edges,
// with the asked power over the noise in 2500 Hz.
TEST(BeaconSignal, CrashesArriveAtTheirRateWithTheirPower) {
    struct Case {
        int rate;
        Crashes crashes;
        double seconds;
    };
    for (const Case& c : {Case{8000, {.perSecond = 4, .snrDb = 20, .lengthMs = 5}, 500},
                          Case{12000, {.perSecond = 1, .snrDb = 30, .lengthMs = 20}, 300}}) {
        Settings settings{.sampleRate = c.rate, .noise = false, .seed = 13};
        settings.impairments.crashes = {c.crashes};
        // Read a second at a time: the bursts' starts, and the power of each one's flat part.
        const double edge = 0.0005 * c.rate;
        const double length = c.crashes.lengthMs / 1000 * c.rate;
        std::vector<std::size_t> starts;
        std::vector<float> burst; // the one being read
        double power = 0, samples = 0;
        const auto ended = [&] {
            if (double(burst.size()) > length + 2 * edge + 2)
                return; // merged
            EXPECT_NEAR(double(burst.size()), length + 2 * edge, 2) << c.rate;
            for (auto n = std::size_t(2 * edge + 1); n + std::size_t(2 * edge + 1) < burst.size();
                 ++n) {
                power += double(burst[n]) * burst[n];
                samples += 1;
            }
        };
        BeaconSignal signal(settings);
        for (std::size_t n = 0; double(n) < c.seconds * c.rate;)
            for (float v : signal.Render(std::size_t(c.rate))) {
                if (v != 0) {
                    if (burst.empty())
                        starts.push_back(n);
                    burst.push_back(v);
                } else if (!burst.empty()) {
                    ended();
                    burst.clear();
                }
                ++n;
            }
        const double expected = c.crashes.perSecond * c.seconds;
        Record("crashes_per_second_" + std::to_string(c.rate), double(starts.size()) / c.seconds);
        // A burst within another's length merges with it.
        EXPECT_NEAR(double(starts.size()),
                    expected * std::exp(-c.crashes.perSecond * (c.crashes.lengthMs + 1) / 1000),
                    4 * std::sqrt(expected))
            << c.rate;
        double longGaps = 0;
        for (std::size_t i = 1; i < starts.size(); ++i)
            longGaps += double(starts[i] - starts[i - 1]) / c.rate > 1 / c.crashes.perSecond;
        Record("crash_long_gaps_" + std::to_string(c.rate), longGaps / double(starts.size() - 1));
        // Binomial: 4 standard deviations of the fraction of so many gaps.
        const double gaps = double(starts.size() - 1);
        EXPECT_NEAR(longGaps / gaps, std::exp(-1.0),
                    4 * std::sqrt(std::exp(-1.0) * (1 - std::exp(-1.0)) / gaps))
            << c.rate;
        const double db = Db(power / samples / (c.rate / 5000.0));
        Record("crash_db_" + std::to_string(c.rate), db);
        EXPECT_NEAR(db, c.crashes.snrDb, 0.2) << c.rate;
    }
}

// The band-pass's gain on a steady tone: 0 dB in the middle, 3 dB down at each edge, an octave
// outside each edge down by at least what an analog Butterworth filter of its order gives
// (6 dB per octave per order, 48 dB for order 8).
TEST(BeaconSignal, BandPassIsButterworthOnEachEdge) {
    struct Case {
        int rate;
        BandPass pass;
    };
    for (const Case& c : {Case{12000, {.lowHz = 300, .highHz = 2700, .order = 8}},
                          Case{8000, {.lowHz = 450, .highHz = 950, .order = 8}},
                          Case{48000, {.lowHz = 300, .highHz = 2700, .order = 5}},
                          Case{12000, {.lowHz = 550, .highHz = 850, .order = 12}}}) {
        const auto gainDb = [&](double hz) {
            Settings settings{.sampleRate = c.rate, .noise = false};
            settings.impairments.carriers = {{.offsetHz = hz - 700, .snrDb = 0}};
            settings.impairments.bandPass = {c.pass};
            return LevelDb(Render(settings, 1.5), c.rate, hz, 1.0, 0.5);
        };
        const double octaveDown = 6.02 * c.pass.order;
        const double low = c.pass.lowHz, high = c.pass.highHz;
        EXPECT_NEAR(gainDb(std::sqrt(low * high)), 0, 0.1) << c.rate << " " << low;
        EXPECT_NEAR(gainDb(low), -3.01, 0.1) << c.rate << " " << low;
        EXPECT_NEAR(gainDb(high), -3.01, 0.1) << c.rate << " " << low;
        const double below = gainDb(low / 2), above = gainDb(high * 2);
        EXPECT_LT(below, -octaveDown) << c.rate << " " << low;
        EXPECT_LT(above, -octaveDown) << c.rate << " " << low;
        if (c.pass.order == 8) {
            Record("band_pass_octave_below_db_" + std::to_string(int(low)), below);
            Record("band_pass_octave_above_db_" + std::to_string(int(high)), above);
        }
    }
}

// The AGC on a strong station alone (+40 dB, each step 10 dB lower): each key-down above the knee
// comes out at the knee within a few ms of its start; after the last one above it (+20 dB) the
// gain holds for the hang, through the key-up and into the next dash, then rises at the decay
// rate back to 1. Noise alone, white or band-passed, passes unchanged.
TEST(BeaconSignal, AgcAttacksHoldsAndDecays) {
    constexpr int rate = 12000;
    const Agc agc{.kneeDb = 10, .attackMs = 2, .hangMs = 300, .decayDbPerS = 40};
    const Station station{"E", 40, 0, 100};
    Settings settings{.sampleRate = rate, .noise = false};
    settings.impairments.agc = {agc};
    const std::vector<float> x = SlotAudio(settings, {station});
    const double kneeDb = AmplitudeDb(std::pow(10.0, agc.kneeDb / 20) * std::sqrt(rate / 5000.0));
    const auto levelAt = [&](double ms, double widthMs) {
        return LevelDb(x, rate, 700, ms / 1000, widthMs / 1000);
    };
    const std::vector<KeyedInterval> keyed = BeaconTransmission(station.callSign);
    // The dot, from silence at full gain: at the knee 7 ms after its start.
    EXPECT_NEAR(levelAt(station.offsetMs + 10, 6), kneeDb, 1.0);
    Record("agc_db_over_knee_7_ms_into_key_down", levelAt(station.offsetMs + 10, 6) - kneeDb);
    for (const KeyedInterval& k : keyed) {
        if (k.longDash && k.step < 3) {
            EXPECT_NEAR(levelAt(station.offsetMs + (k.startMs + k.endMs) / 2.0, 50), kneeDb, 0.2)
                << "step " << k.step;
        }
    }
    const KeyedInterval& last = keyed.back(); // +10 dB: below the knee
    const double hangEnds = station.offsetMs + keyed[keyed.size() - 2].endMs + agc.hangMs;
    const double heldDb = kneeDb - 20; // the +20 dB dash's gain
    const double inDb = 10;
    ASSERT_LT(station.offsetMs + last.startMs + 20, hangEnds - 40);
    EXPECT_NEAR(levelAt(hangEnds - 40, 40) - inDb, heldDb, 0.3);
    for (double after : {50.0, 100.0, 180.0}) {
        const double expected = std::min(0.0, heldDb + agc.decayDbPerS * after / 1000);
        EXPECT_NEAR(levelAt(hangEnds + after, 20) - inDb, expected, 0.5) << after << " ms";
    }
    EXPECT_NEAR(levelAt(hangEnds + 400, 40) - inDb, 0, 0.05);

    for (bool filtered : {false, true}) {
        Settings noise{.sampleRate = rate, .seed = 17};
        if (filtered)
            noise.impairments.bandPass = {BandPass{}};
        const std::vector<float> plain = Render(noise, 60);
        noise.impairments.agc = {agc};
        EXPECT_EQ(Render(noise, 60), plain) << filtered;
    }
}

// A noise step changes the noise's power by its change from its instant on, steps adding up; it
// leaves the stations alone.
TEST(BeaconSignal, NoiseStepsChangeTheNoiseOnly) {
    constexpr int rate = 12000;
    Settings settings{.sampleRate = rate, .seed = 23};
    const std::vector<float> plain = Render(settings, 12);
    settings.impairments.noiseSteps = {{.atMs = 8000, .changeDb = 4},
                                       {.atMs = 4000, .changeDb = -10}};
    const std::vector<float> stepped = Render(settings, 12);
    const auto powerDb = [&](double from, double to) {
        double p = 0;
        for (auto n = std::size_t(from * rate); n < std::size_t(to * rate); ++n)
            p += double(stepped[n]) * stepped[n];
        return Db(p / ((to - from) * rate) / (rate / 5000.0));
    };
    EXPECT_NEAR(powerDb(0, 4), 0, 0.1);
    EXPECT_NEAR(powerDb(4, 8), -10, 0.1);
    EXPECT_NEAR(powerDb(8, 12), -6, 0.1);
    for (std::size_t n : {std::size_t(0), std::size_t(4 * rate - 1), std::size_t(4 * rate),
                          std::size_t(8 * rate), std::size_t(12 * rate - 1)}) {
        const double gain = n < 4 * rate   ? 1
                            : n < 8 * rate ? std::pow(10, -0.5)
                                           : std::pow(10, -0.3);
        EXPECT_NEAR(stepped[n], gain * plain[n], 1e-6 * std::abs(plain[n])) << n;
    }

    Settings stationOnly{.sampleRate = rate, .noise = false};
    const Station station{"4U1UN", 0, 0, 0};
    const std::vector<float> alone = SlotAudio(stationOnly, {station});
    stationOnly.impairments.noiseSteps = settings.impairments.noiseSteps;
    EXPECT_EQ(SlotAudio(stationOnly, {station}), alone);
}

// Silences are exact zeros over their span, after the AGC (which runs on through them: the audio
// after a silence is what it would have been) and before the clipping and the scale; the
// clipping bounds the audio and leaves what is inside the bounds alone.
TEST(BeaconSignal, SilenceAndClipping) {
    constexpr int rate = 12000;
    Settings settings{.sampleRate = rate, .scale = 3, .seed = 29};
    settings.impairments.carriers = {{.offsetHz = 0, .snrDb = 30}};
    settings.impairments.agc = {Agc{}};
    const std::vector<float> plain = Render(settings, 10);
    settings.impairments.silences = {{.fromMs = 1000, .toMs = 1500}, {.fromMs = 9000}};
    const std::vector<float> quiet = Render(settings, 10);
    for (std::size_t n = 0; n < quiet.size(); ++n) {
        const bool silent = (n >= 12000 && n < 18000) || n >= 108000;
        if (silent)
            ASSERT_EQ(quiet[n], 0.0f) << n;
        else
            ASSERT_EQ(quiet[n], plain[n]) << n;
    }
    EXPECT_NE(quiet[11999], 0.0f);
    EXPECT_NE(quiet[18000], 0.0f);

    Settings clipped{.sampleRate = rate, .scale = 3, .seed = 29};
    clipped.impairments.clipLevel = 1;
    const std::vector<float> unclipped = Render({.sampleRate = rate, .seed = 29}, 10);
    const std::vector<float> y = Render(clipped, 10);
    int atLevel = 0;
    for (std::size_t n = 0; n < y.size(); ++n) {
        ASSERT_LE(std::abs(y[n]), 3.0f) << n;
        if (std::abs(unclipped[n]) >= 1) {
            ASSERT_EQ(y[n], std::copysign(3.0f, unclipped[n])) << n;
            ++atLevel;
        } else {
            ASSERT_NEAR(y[n], 3 * unclipped[n], 1e-6) << n;
        }
    }
    // Noise of rms 1.55 (rate / 5000 = 2.4) beyond +-1 about half the time.
    EXPECT_NEAR(double(atLevel) / double(y.size()), 0.52, 0.02);
}

// Every impairment at once, with fading: the same samples however the stream is cut.
TEST(BeaconSignal, ImpairedStreamIsTheSameInAnyPieces) {
    Settings settings{.fading = Fading::Poor, .seed = 31};
    Impairments& im = settings.impairments;
    im.carriers = {
        {.offsetHz = 100, .snrDb = 10, .driftHzPerS = 2, .swellDepthDb = 6, .swellPeriodS = 3},
        {.offsetHz = -300, .snrDb = -5}};
    im.hum = {{.spacingHz = 50}, {.spacingHz = 59.9, .lineSnrDb = -20}};
    im.otherCw = {{.offsetHz = 80, .snrDb = 0, .wpm = 30, .startMs = 700}};
    im.crashes = {{.perSecond = 3, .snrDb = 25, .lengthMs = 30}};
    im.bandPass = {{.lowHz = 300, .highHz = 2700, .order = 7}};
    im.agc = {Agc{.hangMs = 200}};
    im.noiseSteps = {{.atMs = 3000, .changeDb = 6}};
    im.silences = {{.fromMs = 4000.05, .toMs = 4300}};
    im.clipLevel = 8;
    const std::vector<Station> stations{{"YV5B", 20, 30, -300}};
    const std::vector<float> whole = SlotAudio(settings, stations);

    BeaconSignal pieces(settings);
    pieces.AddStation(0, stations[0]);
    std::vector<float> joined;
    for (std::size_t size : {1u, 999u, 1025u, 12000u, 50000u, 55975u}) {
        const std::vector<float> part = pieces.Render(size);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    ASSERT_EQ(joined.size(), whole.size());
    EXPECT_EQ(joined, whole);

    Settings other = settings;
    other.seed = 32;
    EXPECT_NE(SlotAudio(other, stations), whole);
}

// Impairments that cannot be made say so.
TEST(BeaconSignal, ImpossibleImpairmentsAreRefused) {
    const auto refused = [](const Impairments& im) {
        Settings settings;
        settings.impairments = im;
        EXPECT_THROW(BeaconSignal{settings}, std::invalid_argument);
    };
    refused({.bandPass = {{.lowHz = 900, .highHz = 500}}});
    refused({.bandPass = {{.lowHz = 300, .highHz = 6000}}});
    refused({.bandPass = {{.order = 0}}});
    refused({.bandPass = {BandPass{}, BandPass{}}});
    refused({.agc = {Agc{}, Agc{}}});
    refused({.agc = {{.attackMs = 0}}});
    refused({.otherCw = {{.wpm = 0}}});
    refused({.hum = {{.spacingHz = 0}}});
    refused({.crashes = {{.perSecond = -1}}});
    refused({.clipLevel = -1});
}
