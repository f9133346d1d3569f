// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/estimators.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

constexpr double dashFalseAlarms = 1e-3;
constexpr double ladderToleranceDb = 7;
// Where the noise is measured beside a tone: far enough for its keying's edges, near enough to
// share its part of a receiver's filter; many frequencies, for a median that another tone does
// not move and that is precise.
constexpr double besideFromHz = 20, besideToHz = 100, besideStepHz = 5;
constexpr double longGapMs = 100;
constexpr double pi = std::numbers::pi;

} // namespace

double SnrDbOf(double carrierToNoise, double baseRateHz) {
    // A baseband sample's noise covers the baseband rate; SNR counts it in 2500 Hz.
    const double snr = carrierToNoise * baseRateHz / 2500;
    return snr > 1e-6 ? std::min(10 * std::log10(snr), 99.9) : -60.0;
}

double NoiseInGaps(const KeyingTemplate& t, const SearchAudio& levelled, std::int64_t start,
                   double offsetHz, double baseRateHz) {
    // Only gaps long enough for a tapered sum to keep a strong tone 20 Hz away out; each gap's
    // samples, tapered, gathered once.
    const int shortest = int(std::lround(longGapMs * baseRateHz / 1000));
    struct Gap {
        int begin;
        std::vector<std::complex<double>> tapered;
        double weight = 0;
    };
    std::vector<Gap> gaps;
    for (const Range& r : t.gaps) {
        const int length = r.end - r.begin;
        if (length < shortest)
            continue;
        Gap g{r.begin, {}, 0};
        for (int n = r.begin; n < r.end; ++n) {
            const double w = levelled.has(start + n)
                                 ? 0.5 - 0.5 * std::cos(2 * pi * (n - r.begin + 0.5) / length)
                                 : 0;
            g.tapered.push_back(w * std::complex<double>(levelled.at(start + n)));
            g.weight += w * w;
        }
        gaps.push_back(std::move(g));
    }
    std::vector<double> beside;
    for (double away = besideFromHz; away <= besideToHz; away += besideStepHz)
        for (double side : {-1.0, 1.0}) {
            const double hz = offsetHz + side * away;
            const std::complex<double> step = std::polar(1.0, -2 * pi * hz / baseRateHz);
            double power = 0, weight = 0;
            for (const Gap& g : gaps) {
                std::complex<double> s{};
                std::complex<double> turn = std::polar(1.0, -2 * pi * hz * g.begin / baseRateHz);
                for (const std::complex<double>& x : g.tapered) {
                    s += Times(x, turn);
                    turn = Times(turn, step);
                }
                power += std::norm(s);
                weight += g.weight;
            }
            if (weight > 0)
                beside.push_back(power / weight);
        }
    if (beside.empty())
        return 0;
    std::nth_element(beside.begin(), beside.begin() + std::ptrdiff_t(beside.size() / 2),
                     beside.end());
    return beside[beside.size() / 2];
}

FitLevels MeasureLevels(const KeyingTemplate& t, const SearchAudio& levelled, std::int64_t start,
                        double offsetHz, double baseRateHz) {
    FitLevels levels;
    const double noise = NoiseInGaps(t, levelled, start, offsetHz, baseRateHz);
    if (!(noise > 0))
        return levels;
    // The 100 W part: the pieces' powers, less the noise they hold.
    const PiecePower full = PiecesAt(t, levelled, start, offsetHz, baseRateHz);
    if (full.downSq > 0)
        levels.snrDb = SnrDbOf((full.energy - noise * full.down) / full.downSq / noise, baseRateHz);
    // Each dash: its own power, and its own test against the noise (few trials, low threshold).
    const double dashLimit = std::log(PowerSteps / dashFalseAlarms);
    for (int d = 0; d < PowerSteps; ++d) {
        int count = 0;
        const Complex s =
            SumAt(levelled, start, t.dashes[std::size_t(d)], offsetHz, baseRateHz, count);
        if (count == 0)
            continue;
        const double power = (std::norm(s) - noise * count) / (double(count) * count);
        levels.dashDb[std::size_t(d)] = SnrDbOf(power / noise, baseRateHz);
        levels.dashHeard[std::size_t(d)] = std::norm(s) / (noise * count) > dashLimit;
    }
    return levels;
}

int StepsOnLadder(const FitLevels& levels) {
    int steps = 0;
    while (steps < PowerSteps && levels.dashHeard[std::size_t(steps)]) {
        if (steps > 0) {
            const double fall =
                levels.dashDb[std::size_t(steps - 1)] - levels.dashDb[std::size_t(steps)];
            if (std::abs(fall - DbPerPowerStep) > ladderToleranceDb)
                break;
        }
        ++steps;
    }
    return steps;
}
