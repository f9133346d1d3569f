// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/estimators.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double dashFalseAlarms = 1e-3;
constexpr double ladderToleranceDb = 7;
// Where the noise is measured beside a tone: far enough for its keying's edges, near enough to
// share its part of a receiver's filter.
constexpr double besideHz[] = {20, 30, 40, 50, 60};

} // namespace

double SnrDbOf(double carrierToNoise, double baseRateHz) {
    // A baseband sample's noise covers the baseband rate; SNR counts it in 2500 Hz.
    const double snr = carrierToNoise * baseRateHz / 2500;
    return snr > 1e-6 ? std::min(10 * std::log10(snr), 99.9) : -60.0;
}

double NoiseInGaps(const KeyingTemplate& t, const SearchAudio& levelled, std::int64_t start,
                   double offsetHz, double baseRateHz) {
    std::vector<double> beside;
    for (double away : besideHz)
        for (double side : {-1.0, 1.0}) {
            double power = 0, samples = 0;
            for (const Range& r : t.gaps) {
                int count = 0;
                const Complex s =
                    SumAt(levelled, start, r, offsetHz + side * away, baseRateHz, count);
                power += std::norm(s);
                samples += count;
            }
            if (samples > 0)
                beside.push_back(power / samples);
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
