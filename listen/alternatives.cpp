// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/alternatives.h"

#include "listen/thresholds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;
// Gaps holding more than this, by chance, under noise alone are taken for filled.
constexpr double gapFalseAlarms = 1e-3;
// What gaps may hold against the keyed part before they are taken for filled: a keyed station's
// own edges, a little of a fading path's delay (about -13 dB).
constexpr double gapToKeyed = 0.05;
// A fit is a steady tone when its gaps' mean is nearer the keyed part's mean than nothing, by
// this factor in their noise-normalised squares.
constexpr double steadyOverKeyed = 0.5;
// ...and the gaps' mean is this far from nothing, and the keyed part fits at least this share as
// well as at the tone found.
constexpr double steadyGaps = 3;
constexpr double steadyKeyedShare = 0.5;
constexpr double steadyReachHz = 1;
constexpr double steadyStepHz = 0.1;
// After the last dash: a little later (a fading path's delay), in pieces of this length.
constexpr double afterGuardMs = 30;
constexpr double afterPieceMs = 250;
// How much better (in noise standard deviations of the dot-by-dot fit, plus a tenth of the
// scheduled station's fit) another station's keying must fit before the slot is taken for its.
constexpr double otherFitMargin = 5;

} // namespace

bool KeyedOnAndOff(const KeyingTemplate& t, const SearchAudio& z, std::int64_t start,
                   double offsetHz, double baseRateHz, double noise, std::int64_t silentUntil) {
    // The gaps, and after the last dash until `silentUntil`: other CW keys on there.
    std::vector<Range> quiet = t.gaps;
    const int guard = int(std::lround(afterGuardMs * baseRateHz / 1000));
    const int piece = int(std::lround(afterPieceMs * baseRateHz / 1000));
    for (std::int64_t b = start + t.end + guard; b + piece / 2 < silentUntil; b += piece)
        quiet.push_back(
            {int(b - start), int(std::min<std::int64_t>(b + piece, silentUntil) - start)});

    double gapSum = 0, gapSamples = 0;
    int gapPieces = 0;
    for (const Range& r : quiet) {
        int count = 0;
        const Complex s = SumAt(z, start, r, offsetHz, baseRateHz, count);
        if (count < 4)
            continue;
        gapSum += std::norm(s) / (noise * count);
        gapSamples += count;
        ++gapPieces;
    }
    if (gapPieces == 0)
        return false;
    const PiecePower keyed = PiecesAt(t, z, start, offsetHz, baseRateHz);
    // Power per sample over the noise, keyed and in the gaps.
    const double keyedExcess =
        keyed.downSq > 0 ? (keyed.energy - noise * keyed.down) / (noise * keyed.downSq) : 0;
    const double gapExcess = (gapSum - gapPieces) / gapSamples;
    if (gapSum > GammaThreshold(gapPieces, 1, gapFalseAlarms) &&
        gapExcess > gapToKeyed * keyedExcess)
        return false;

    // A steady tone holds one amplitude and phase through keying and gaps alike: compare the
    // gaps' mean with nothing (the station's keying) and with the keyed part's mean (a steady
    // tone), each against its noise; at the tone found and a little either side, since a search
    // for keying finds a steady tone's frequency only roughly.
    struct Means {
        double keyedPower, againstNothing, againstSteady;
    };
    const auto meansAt = [&](double hz) {
        std::complex<double> keyedMean{}, gapMean{};
        double keyedCount = 0, gapCount = 0;
        for (const Range& r : t.full) {
            int count = 0;
            keyedMean += std::complex<double>(SumAt(z, start, r, hz, baseRateHz, count));
            keyedCount += count;
        }
        for (const Range& r : quiet) {
            int count = 0;
            gapMean += std::complex<double>(SumAt(z, start, r, hz, baseRateHz, count));
            gapCount += count;
        }
        if (keyedCount == 0 || gapCount == 0)
            return Means{0, 0, 0};
        keyedMean /= keyedCount;
        gapMean /= gapCount;
        return Means{std::norm(keyedMean) * keyedCount / noise,
                     std::norm(gapMean) * gapCount / noise,
                     std::norm(keyedMean - gapMean) / (noise * (1 / keyedCount + 1 / gapCount))};
    };
    const double keyedAtFit = meansAt(offsetHz).keyedPower;
    for (double hz = offsetHz - steadyReachHz; hz <= offsetHz + steadyReachHz + 1e-9;
         hz += steadyStepHz) {
        const Means m = meansAt(hz);
        // Only where the keyed part fits about as well as at the tone found: beside it, where the
        // keyed part's mean has lost its phase, the gaps' mean says nothing.
        if (m.keyedPower >= steadyKeyedShare * keyedAtFit && m.againstNothing > steadyGaps &&
            m.againstNothing > steadyOverKeyed * m.againstSteady)
            return false;
    }
    return true;
}

std::vector<double> DotFits(const std::vector<std::vector<KeyingTemplate>>& keyings,
                            const SearchAudio& z, std::int64_t slotIndex, int reach,
                            double offsetHz, double baseRateHz, double noise) {
    const int dot = int(std::lround(BeaconDotMs * baseRateHz / 1000));
    int fitSpan = 0;
    for (const auto& station : keyings)
        for (const KeyingTemplate& k : station)
            fitSpan = std::max(fitSpan, k.fullSpan);
    const std::int64_t from = slotIndex - reach;
    const int length = 2 * reach + fitSpan + dot;
    std::vector<float> dotPower(std::size_t(length), 0.0f);
    std::vector<std::complex<double>> y(std::size_t(length) + std::size_t(dot));
    for (int n = 0; n < length + dot; ++n) {
        const double phase = -2 * pi * offsetHz * n / baseRateHz;
        y[std::size_t(n)] = std::complex<double>(z.at(from + n)) * std::polar(1.0, phase);
    }
    std::complex<double> run{};
    for (int n = 0; n < dot; ++n)
        run += y[std::size_t(n)];
    for (int n = 0; n < length; ++n) {
        dotPower[std::size_t(n)] = float(std::norm(run) / (noise * dot));
        run += y[std::size_t(n + dot)] - y[std::size_t(n)];
    }
    std::vector<double> fits;
    for (const auto& station : keyings) {
        double best = -1e300;
        for (const KeyingTemplate& k : station) {
            const double spread = std::sqrt(double(k.dotSigns.size()));
            const double mean = k.dotSum;             // noise alone: each dot's power 1 on average
            for (int j = 0; j <= 2 * reach; j += 2) { // a dot is some 27 samples: every other start
                double sum = 0;
                for (const auto& [at, sign] : k.dotSigns)
                    sum += sign * dotPower[std::size_t(j + at)];
                best = std::max(best, (sum - mean) / spread);
            }
        }
        fits.push_back(best);
    }
    return fits;
}

bool AnotherStationFitsBetter(const std::vector<double>& fits, int scheduled) {
    double other = -1e300;
    for (std::size_t b = 0; b < fits.size(); ++b)
        if (int(b) != scheduled)
            other = std::max(other, fits[b]);
    const double own = fits[std::size_t(scheduled)];
    return other > own + otherFitMargin + 0.1 * std::abs(own);
}
