// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/alternatives.h"

#include "listen/thresholds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;
// Gaps holding more than this, by chance, under noise alone are taken for filled.
constexpr double gapFalseAlarms = 1e-3;
// What gaps may hold against the keyed part before they are taken for filled: a keyed station's
// own edges, a little of a fading path's delay (about -13 dB).
constexpr double gapToKeyed = 0.05;
// A fit is a steady tone when the mean over its silence, along the keyed part's phase, is this
// many noise standard deviations above nothing and at least this share of the keyed mean (a
// keyed station's silence holds at most a few percent of it; a search picks the keyed part where
// noise adds to it, so a weak steady tone's silence reads below its keyed mean).
constexpr double steadySigmas = 3;
constexpr double steadyToKeyed = 0.25;
// The steady tone is looked for where the keyed part fits at least this share as well as at the
// tone found (further off, the keyed mean is noise), this far either side of it, at these drifts.
constexpr double steadyKeyedShare = 0.85;
constexpr double steadyReachHz = 1;
constexpr double steadyStepHz = 0.1;
constexpr double steadyDriftStep = 0.015; // Hz per second
constexpr std::array<double, 5> steadyDrifts{-2 * steadyDriftStep, -steadyDriftStep, 0,
                                             steadyDriftStep, 2 * steadyDriftStep};
// After the last dash: a little later (a fading path's delay), in pieces of this length.
constexpr double afterGuardMs = 30;
constexpr double afterPieceMs = 250;
// How much better (in noise standard deviations of the dot-by-dot fit, plus a tenth of the
// scheduled station's fit) another station's keying must fit before the slot is taken for its.
constexpr double otherFitMargin = 5;

// A steady tone holds one amplitude and phase through keying and silence alike; the station's
// keying leaves its silence empty. The keyed part's mean (100 W) gives the tone's phase; the mean
// over the time the station is silent or nearly so (its gaps, its -20 and -30 dB dashes, after its
// last dash) is projected on it. A steady tone: that projection clearly above the noise and near
// the keyed mean. Tried at the tone found and a little either side, and with a slow drift, since
// a search for keying finds a steady tone's frequency only roughly and a carrier wanders.
bool SteadyTone(const KeyingTemplate& t, const std::vector<Range>& quiet, const SearchAudio& z,
                std::int64_t start, double offsetHz, double baseRateHz, double noise) {
    // Each sample's part: 1 keyed, 2 silent, 0 neither.
    int first = 0, last = 0;
    const auto span = [&](const Range& r) {
        first = std::min(first, r.begin);
        last = std::max(last, r.end);
    };
    for (const Range& r : t.full)
        span(r);
    for (const Range& r : quiet)
        span(r);
    for (const auto& [r, amplitude] : t.weighted)
        span(r);
    std::vector<std::uint8_t> part(std::size_t(last - first), 0);
    const auto mark = [&](const Range& r, std::uint8_t what) {
        for (int n = r.begin; n < r.end; ++n)
            if (z.has(start + n))
                part[std::size_t(n - first)] = what;
    };
    for (const Range& r : quiet)
        mark(r, 2);
    for (const auto& [r, amplitude] : t.weighted)
        if (amplitude < 0.2f) // the -20 and -30 dB dashes: a tenth of the amplitude at most
            mark(r, 2);
    for (const Range& r : t.full)
        mark(r, 1);
    double keyedCount = 0, quietCount = 0;
    for (std::uint8_t p : part) {
        keyedCount += p == 1;
        quietCount += p == 2;
    }
    if (keyedCount == 0 || quietCount == 0)
        return false;

    // The audio turned down by the tone found, once; then each trial's small turn.
    std::vector<std::complex<double>> y(part.size());
    for (std::size_t i = 0; i < part.size(); ++i)
        if (part[i])
            y[i] = std::complex<double>(z.data[start + first + std::int64_t(i) - z.lo]) *
                   std::polar(1.0, -2 * pi * offsetHz * (double(first) + double(i)) / baseRateHz);
    struct Means {
        std::complex<double> keyed, silent;
    };
    const auto meansAt = [&](double hz, double hzPerS) {
        std::complex<double> keyed{}, silent{};
        const double mid = 0.5 * double(part.size());
        // Phase = -2 pi (hz t + hzPerS t^2 / 2), t from the middle: turned sample by sample.
        const double dt = 1 / baseRateHz;
        const double t0 = -mid * dt;
        std::complex<double> turn = std::polar(1.0, -2 * pi * (hz * t0 + 0.5 * hzPerS * t0 * t0));
        std::complex<double> step =
            std::polar(1.0, -2 * pi * (hz * dt + hzPerS * (t0 * dt + 0.5 * dt * dt)));
        const std::complex<double> bend = std::polar(1.0, -2 * pi * hzPerS * dt * dt);
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (part[i] == 1)
                keyed += y[i] * turn;
            else if (part[i] == 2)
                silent += y[i] * turn;
            turn *= step;
            step *= bend;
        }
        return Means{keyed / keyedCount, silent / quietCount};
    };
    // The steady tone's frequency and drift: where one tone fits keyed part and silence together
    // best (the silence spans far longer than the keyed part, and fixes them more closely).
    Means best{};
    double bestPower = -1, bestHz = 0, bestHzPerS = 0;
    const double keyedAtFit = std::norm(meansAt(0, 0).keyed);
    const auto tryAt = [&](double hz, double hzPerS) {
        const Means m = meansAt(hz, hzPerS);
        if (std::norm(m.keyed) < steadyKeyedShare * keyedAtFit)
            return;
        const double power = std::norm(m.keyed * keyedCount + m.silent * quietCount);
        if (power > bestPower) {
            bestPower = power;
            best = m;
            bestHz = hz;
            bestHzPerS = hzPerS;
        }
    };
    for (double hzPerS : steadyDrifts)
        for (double hz = -steadyReachHz; hz <= steadyReachHz + 1e-9; hz += steadyStepHz)
            tryAt(hz, hzPerS);
    // Then closer: over the whole span, a drift a few thousandths off turns the phase a radian.
    const double coarseHz = bestHz, coarseHzPerS = bestHzPerS;
    for (int i = -3; i <= 3; ++i)
        for (int j = -2; j <= 2; ++j)
            tryAt(coarseHz + j * steadyStepHz / 4, coarseHzPerS + i * steadyDriftStep / 6);
    const double keyedAmplitude = std::abs(best.keyed);
    if (keyedAmplitude == 0)
        return false;
    const double along = (best.silent * std::conj(best.keyed)).real() / keyedAmplitude;
    const double silentSigma = std::sqrt(noise / (2 * quietCount)); // of one real part
    return along > steadySigmas * silentSigma && along > steadyToKeyed * keyedAmplitude;
}

} // namespace

bool KeyedOnAndOff(const KeyingTemplate& t, const SearchAudio& z, const SearchAudio& levelled,
                   std::int64_t start, double offsetHz, double baseRateHz, double noise,
                   double levelledNoise, std::int64_t silentUntil) {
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

    return !SteadyTone(t, quiet, z, start, offsetHz, baseRateHz, noise) &&
           !SteadyTone(t, quiet, levelled, start, offsetHz, baseRateHz, levelledNoise);
}

std::vector<double> DotFits(const std::vector<std::vector<KeyingTemplate>>& keyings,
                            const SearchAudio& z, std::int64_t slotIndex, int reach,
                            double offsetHz, double baseRateHz, double noise,
                            std::vector<DotFitAt>* where) {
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
        DotFitAt at{nullptr, 0};
        for (const KeyingTemplate& k : station) {
            const double spread = std::sqrt(double(k.dotSigns.size()));
            const double mean = k.dotSum;             // noise alone: each dot's power 1 on average
            for (int j = 0; j <= 2 * reach; j += 2) { // a dot is some 27 samples: every other start
                double sum = 0;
                for (const auto& [at, sign] : k.dotSigns)
                    sum += sign * dotPower[std::size_t(j + at)];
                if ((sum - mean) / spread > best) {
                    best = (sum - mean) / spread;
                    at = {&k, from + j};
                }
            }
        }
        fits.push_back(best);
        if (where)
            where->push_back(at);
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

BestStation BestStationOf(const std::vector<double>& fits) {
    BestStation best;
    if (fits.empty())
        return best;
    best.beacon = int(std::max_element(fits.begin(), fits.end()) - fits.begin());
    best.fitSigmas = fits[std::size_t(best.beacon)];
    double next = -1e300;
    for (std::size_t b = 0; b < fits.size(); ++b)
        if (int(b) != best.beacon)
            next = std::max(next, fits[b]);
    best.marginSigmas = fits.size() > 1 ? best.fitSigmas - next : 0;
    return best;
}
