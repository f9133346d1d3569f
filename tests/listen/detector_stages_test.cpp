// SPDX-License-Identifier: GPL-3.0-or-later
// The detector's stages on their own: thresholds, the keying fitted, the noise front end, keying
// told from a steady tone, and the power-step ladder.

#include "listen/alternatives.h"
#include "listen/estimators.h"
#include "listen/keying_template.h"
#include "listen/noise_front_end.h"
#include "listen/thresholds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double rate = 500; // the baseband's

TEST(Thresholds, GammaTailAgainstClosedForms) {
    for (double t : {0.5, 3.0, 12.0}) {
        EXPECT_NEAR(GammaTail(1, t), std::exp(-t), 1e-12);
        EXPECT_NEAR(GammaTail(2, t), std::exp(-t) * (1 + t), 1e-12);
        EXPECT_NEAR(GammaTail(3, t), std::exp(-t) * (1 + t + t * t / 2), 1e-12);
    }
    // The threshold for a million unit exponentials to stay below one time in a thousand.
    EXPECT_NEAR(GammaThreshold(1, 1e6, 1e-3), std::log(1e9), 1e-6);
    EXPECT_GT(GammaThreshold(10, 1, 1e-3), GammaThreshold(5, 1, 1e-3));
}

TEST(KeyingTemplate, GapsLieWhereNothingIsKeyed) {
    for (const char* sign : {"KH6RS", "4U1UN", "VE8AT"}) {
        SCOPED_TRACE(sign);
        const KeyingTemplate t = MakeKeyingTemplate(sign, rate);
        ASSERT_FALSE(t.gaps.empty());
        EXPECT_LT(t.gaps.front().begin, 0) << "a little before the keying is a gap too";
        for (const Range& g : t.gaps) {
            EXPECT_LT(g.begin, g.end);
            EXPECT_LE(g.end - g.begin, int(0.25 * rate) + 1);
            for (const auto& [k, amplitude] : t.weighted)
                EXPECT_TRUE(g.end <= k.begin || g.begin >= k.end)
                    << "gap [" << g.begin << ", " << g.end << ") in keying [" << k.begin << ", "
                    << k.end << ")";
        }
    }
    EXPECT_EQ(SignsKeyedBy("KH6WO").size(), 2u);
    EXPECT_EQ(SignsKeyedBy("4U1UN").size(), 1u);
}

// Complex white noise of unit variance, its level times `level(n)`, plus `add(n)`.
std::vector<Complex> noise(std::size_t count, std::uint32_t seed,
                           const std::function<double(std::size_t)>& level,
                           const std::function<Complex(std::size_t)>& add = {}) {
    std::mt19937 draw(seed);
    std::normal_distribution<float> gauss(0, std::sqrt(0.5f));
    std::vector<Complex> z(count);
    for (std::size_t n = 0; n < count; ++n)
        z[n] = Complex(gauss(draw), gauss(draw)) * float(level(n)) + (add ? add(n) : Complex{});
    return z;
}

// The keying's amplitude at baseband sample `n`, the keying starting at `start`.
double keyedAmplitude(const KeyingTemplate& t, std::int64_t start, std::size_t n) {
    const std::int64_t k = std::int64_t(n) - start;
    for (const auto& [r, amplitude] : t.weighted)
        if (k >= r.begin && k < r.end)
            return double(amplitude);
    return 0.0;
}

double meanPower(const std::vector<Complex>& z, const std::vector<std::uint8_t>& valid,
                 std::size_t from, std::size_t to) {
    double sum = 0;
    int count = 0;
    for (std::size_t n = from; n < to; ++n)
        if (valid[n]) {
            sum += std::norm(z[n]);
            ++count;
        }
    return count ? sum / count : 0;
}

TEST(NoiseFrontEnd, LevelledThroughAStepInTheNoise) {
    // 10 dB quieter from the middle on: levelled and whitened, the two halves alike.
    const auto z = noise(5000, 1, [](std::size_t n) { return n < 2500 ? 1.0 : std::sqrt(0.1); });
    const CleanBaseband c = CleanUp(z, rate);
    ASSERT_TRUE(c.usable);
    for (const auto* x : {&c.levelled, &c.whitened}) {
        const double before = meanPower(*x, c.valid, 200, 2300);
        const double after = meanPower(*x, c.valid, 2700, 4800);
        EXPECT_NEAR(after / before, 1, 0.2);
    }
    // Where it steps, left out.
    EXPECT_FALSE(c.valid[2500]);
    EXPECT_TRUE(c.valid[1500]);
}

TEST(NoiseFrontEnd, BurstsBlankedAndSilenceMarked) {
    // A 20 ms burst at +40 dB, then 200 ms of digital silence.
    auto z = noise(5000, 2, [](std::size_t n) { return n >= 1000 && n < 1010 ? 100.0 : 1.0; });
    std::fill(z.begin() + 3000, z.begin() + 3100, Complex{});
    const CleanBaseband c = CleanUp(z, rate);
    ASSERT_TRUE(c.usable);
    for (std::size_t n = 1000; n < 1010; ++n)
        EXPECT_FALSE(c.valid[n]) << n;
    for (std::size_t n = 3008; n < 3092; ++n) {
        EXPECT_TRUE(c.silent[n]) << n;
        EXPECT_FALSE(c.valid[n]) << n;
    }
    int kept = 0;
    for (std::size_t n = 1200; n < 2800; ++n)
        kept += c.valid[n];
    EXPECT_EQ(kept, 1600) << "noise alone is left whole";
}

TEST(NoiseFrontEnd, StrongKeyedToneIsNoBurst) {
    const double pi = std::numbers::pi;
    // Keyed 100 ms on, 100 ms off, 30 dB above the noise in the whole baseband: its key clicks
    // reach across the band.
    const auto z = noise(
        5000, 4, [](std::size_t) { return 1.0; },
        [&](std::size_t n) {
            return (n / 50) % 2 == 0
                       ? std::polar(float(std::sqrt(1000.0)), float(2 * pi * 40 * double(n) / rate))
                       : Complex{};
        });
    const CleanBaseband c = CleanUp(z, rate);
    ASSERT_TRUE(c.usable);
    int kept = 0;
    for (std::size_t n = 500; n < 4500; ++n)
        kept += c.valid[n];
    EXPECT_EQ(kept, 4000);
}

TEST(NoiseFrontEnd, SteadyCarrierSinksIntoTheWhitenedNoise) {
    const double pi = std::numbers::pi;
    // A carrier 30 dB above the noise in the whole baseband, 55 Hz from the pitch.
    const auto z = noise(
        5000, 3, [](std::size_t) { return 1.0; },
        [&](std::size_t n) {
            return std::polar(float(std::sqrt(1000.0)), float(2 * pi * 55 * double(n) / rate));
        });
    const CleanBaseband c = CleanUp(z, rate);
    ASSERT_TRUE(c.usable);
    // Its power over 4 s at its own frequency, against that at frequencies without it.
    const auto overNoise = [&](const std::vector<Complex>& x) {
        const auto at = [&](double hz) {
            std::complex<double> s{};
            for (std::size_t n = 500; n < 4500; ++n)
                if (c.valid[n])
                    s += std::complex<double>(x[n]) *
                         std::polar(1.0, -2 * pi * hz * double(n) / rate);
            return std::norm(s);
        };
        double empty = 0;
        for (double hz : {-140.0, -110.0, -80.0, -50.0, 120.0, 150.0})
            empty += at(hz) / 6;
        return at(55) / empty;
    };
    EXPECT_GT(overNoise(c.levelled), 1e5);
    EXPECT_LT(overNoise(c.whitened), 1e3) << "at least 20 dB down";
}

// White noise comes out of the whitening as white as it went in: each frequency's gain within the
// flat band stays near the others', in every slot. A frequency whose noise came out low by chance
// and was whitened by that error would stand half as noisy again as the rest.
TEST(NoiseFrontEnd, WhiteNoiseIsWhitenedEvenly) {
    const double pi = std::numbers::pi;
    constexpr int size = NoiseBins;
    double worst = 0;
    for (std::uint32_t seed = 100; seed < 140; ++seed) {
        const auto z = noise(5500, seed, [](std::size_t) { return 1.0; });
        const CleanBaseband c = CleanUp(z, rate);
        ASSERT_TRUE(c.usable);
        // The gain at each frequency: the whitened audio's power over the levelled audio's, the
        // same noise through both, in Hann-windowed blocks.
        std::vector<double> whitened(size, 0.0), levelled(size, 0.0);
        Fft fft(size);
        const auto addSpectrum = [&](const std::vector<Complex>& x, std::size_t at,
                                     std::vector<double>& sum) {
            for (int i = 0; i < size; ++i)
                fft.In()[i] =
                    x[at + std::size_t(i)] * float(0.5 - 0.5 * std::cos(2 * pi * (i + 0.5) / size));
            fft.Run();
            for (int k = 0; k < size; ++k)
                sum[std::size_t(k)] += std::norm(fft.Out()[k]);
        };
        for (std::size_t at = 100; at + size < 5400; at += size / 2) {
            addSpectrum(c.whitened, at, whitened);
            addSpectrum(c.levelled, at, levelled);
        }
        std::vector<double> gain;
        for (int k = 0; k < size; ++k)
            if (std::abs((k < size / 2 ? k : k - size) * rate / size) <= 200)
                gain.push_back(whitened[std::size_t(k)] / levelled[std::size_t(k)]);
        std::vector<double> sorted = gain;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (double g : gain)
            worst = std::max(worst, g / median);
    }
    EXPECT_LT(worst, 1.45);
}

// Keying told from a steady tone at the start and tone a search found: the station's own keying
// (its gaps empty), a carrier drifting 0.03 Hz/s as a weak one the noise lifted into a fit would
// be (its silence holds it as its keyed part does), and a strong line the whitening flattened
// into the noise, still steady in the levelled audio.
TEST(Alternatives, KeyingIsNotASteadyTone) {
    const KeyingTemplate t = MakeKeyingTemplate("4U1UN", rate);
    const std::int64_t start = 1000; // a keying start 2 s into 13 s of baseband
    const std::size_t count = 6500;
    const double hz = 12.5;
    const auto tone = [&](double amplitude, double hzPerS, std::size_t n) {
        const double s = double(n) / rate;
        return Complex(
            std::polar(amplitude, 2 * std::numbers::pi * (hz * s + 0.5 * hzPerS * s * s)));
    };
    const auto keyed = [&](std::size_t n) { return keyedAmplitude(t, start, n); };
    const auto one = [](std::size_t) { return 1.0; };
    struct Case {
        const char* name;
        std::function<Complex(std::size_t)> whitened, levelled;
        bool keyedOnAndOff;
    };
    const std::vector<Case> cases = {
        {"the station", [&](std::size_t n) { return tone(0.3 * keyed(n), 0, n); },
         [&](std::size_t n) { return tone(0.3 * keyed(n), 0, n); }, true},
        {"a drifting carrier", [&](std::size_t n) { return tone(0.08, 0.03, n); },
         [&](std::size_t n) { return tone(0.08, 0.03, n); }, false},
        {"a strong line, whitened flat", [&](std::size_t n) { return tone(0.1, 0, n); },
         [&](std::size_t n) { return tone(30, 0, n); }, false},
    };
    std::uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> w = noise(count, seed++, one, c.whitened);
        const std::vector<Complex> l = noise(count, seed++, one, c.levelled);
        const std::vector<std::uint8_t> valid(count, 1);
        const SearchAudio whitened{w.data(), valid.data(), 0, std::int64_t(count)};
        const SearchAudio levelled{l.data(), valid.data(), 0, std::int64_t(count)};
        EXPECT_EQ(
            KeyedOnAndOff(t, whitened, levelled, start, hz, rate, 1, 1, std::int64_t(count) - 100),
            c.keyedOnAndOff);
    }
}

// A hum line too weak to show in the silence on its own, at the tone found, with the comb's next
// lines 50 Hz either side: a steady tone, in nearly every noise (without the comb looked at, some
// four in five were taken for keying). The station beside a comb that it is not on is still keyed.
TEST(Alternatives, WeakLineOnAHumCombIsSteady) {
    const KeyingTemplate t = MakeKeyingTemplate("4U1UN", rate);
    const std::int64_t start = 1000;
    const std::size_t count = 6500;
    const double hz = 12.5;
    const auto line = [&](double amplitude, double at, std::size_t n) {
        return Complex(std::polar(amplitude, 2 * std::numbers::pi * at * double(n) / rate + at));
    };
    const auto keyed = [&](std::size_t n) { return keyedAmplitude(t, start, n); };
    const auto one = [](std::size_t) { return 1.0; };
    struct Case {
        const char* name;
        std::function<Complex(std::size_t)> add;
        int keyedAtMost, keyedAtLeast; // of the seeds
    };
    constexpr int seeds = 30;
    const std::vector<Case> cases = {
        {"a weak hum line on its comb",
         [&](std::size_t n) {
             return line(0.03, hz, n) + line(0.1, hz - 50, n) + line(0.1, hz + 50, n);
         },
         8, 0},
        {"the station beside a comb",
         [&](std::size_t n) {
             return Complex(
                        std::polar(0.15 * keyed(n), 2 * std::numbers::pi * hz * double(n) / rate)) +
                    line(0.1, hz - 37, n) + line(0.1, hz + 13, n) + line(0.1, hz + 63, n);
         },
         seeds, seeds - 3},
    };
    std::uint32_t seed = 70;
    for (const Case& c : cases) {
        int keyedCount = 0;
        for (int i = 0; i < seeds; ++i) {
            const std::vector<Complex> z = noise(count, seed++, one, c.add);
            const std::vector<std::uint8_t> valid(count, 1);
            const SearchAudio audio{z.data(), valid.data(), 0, std::int64_t(count)};
            keyedCount +=
                KeyedOnAndOff(t, audio, audio, start, hz, rate, 1, 1, std::int64_t(count) - 100);
        }
        EXPECT_LE(keyedCount, c.keyedAtMost) << c.name;
        EXPECT_GE(keyedCount, c.keyedAtLeast) << c.name;
    }
}

TEST(Estimators, StepsFollowTheTenDecibelLadder) {
    struct Case {
        std::array<double, PowerSteps> dashDb;
        std::array<bool, PowerSteps> heard;
        int steps;
    };
    for (const Case& c : {Case{{10, 0, -10, -20}, {true, true, true, true}, 4},
                          Case{{10, 0, -10, -20}, {true, true, false, true}, 2},
                          Case{{-5, -5, -5, -5}, {true, true, true, true}, 1},
                          Case{{12, -3, -8, -25}, {true, true, true, true}, 4},
                          Case{{12, 10, -10, -20}, {true, true, true, true}, 1},
                          Case{{0, -10, -20, -30}, {false, true, true, true}, 0}}) {
        FitLevels levels;
        levels.dashDb = c.dashDb;
        levels.dashHeard = c.heard;
        EXPECT_EQ(StepsOnLadder(levels), c.steps)
            << c.dashDb[0] << " " << c.dashDb[1] << " " << c.dashDb[2] << " " << c.dashDb[3];
    }
    EXPECT_NEAR(SnrDbOf(5, 500), 0, 1e-9); // 5 per sample in 500 Hz is 1 in 2500 Hz
    EXPECT_EQ(SnrDbOf(0, 500), -60);
    EXPECT_EQ(SnrDbOf(1e30, 500), 99.9);
}

} // namespace
