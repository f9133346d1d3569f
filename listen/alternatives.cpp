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
// At the learned offsets (the narrow search's), a little more: the search for the steady tone's
// frequency and drift turns the silence's noise along the keyed phase, so that a station's own
// silence reaches three standard deviations in some three slots in a hundred, while a steady tone
// or other CW just that strong at the learned tone is rare.
constexpr double learnedSteadySigmas = 3.35;
// The steady tone is looked for where the keyed part fits at least this share as well as at the
// tone found (further off, the keyed mean is noise), this far either side of it, at these drifts.
constexpr double steadyKeyedShare = 0.85;
constexpr double steadyReachHz = 1;
constexpr double steadyStepHz = 0.1;
constexpr double steadyDriftStep = 0.015; // Hz per second
constexpr std::size_t steadyBlock = 16;   // samples summed at one turn
constexpr std::array<double, 5> steadyDrifts{-2 * steadyDriftStep, -steadyDriftStep, 0,
                                             steadyDriftStep, 2 * steadyDriftStep};
// Mains hum comes as a comb of lines every 50, 60, 100 or 120 Hz. A tone one spacing from a steady
// line this strong (its power over the whole slot at one of a few tones, in noise units: noise
// alone reaches it a few times in a thousand fits) sits on such a comb itself, and its steady-tone
// test asks for less: a hum line too weak to show in the silence on its own still lifts a fit of
// noise over the threshold.
constexpr std::array<double, 4> humSpacings{50, 60, 100, 120};
constexpr double combReachHz = 200;     // the flat band, either side of the pitch
constexpr double combLineReachHz = 0.3; // either side of a spacing: the mains' own wander
constexpr double combLineStepHz = 0.03;
constexpr double combLinePower = 10;
constexpr double combSteadySigmas = 1.5;
constexpr double combSteadyToKeyed = 0.12;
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
                std::int64_t start, double offsetHz, double baseRateHz, double noise, bool onComb,
                bool atLearned) {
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
    {
        const std::complex<double> step = std::polar(1.0, -2 * pi * offsetHz / baseRateHz);
        std::complex<double> turn =
            std::polar(1.0, -2 * pi * offsetHz * double(first) / baseRateHz);
        for (std::size_t i = 0; i < part.size(); ++i, turn = Times(turn, step))
            if (part[i])
                y[i] = Times(std::complex<double>(z.data[start + first + std::int64_t(i) - z.lo]),
                             turn);
    }
    struct Means {
        std::complex<double> keyed, silent;
    };
    // The trials' turns change little within a short block: each block's samples are summed once
    // with their first two moments about its middle, and a trial turns the block by its phase
    // there, its slope and curvature (exact to a small fraction of a percent).
    struct Moments {
        std::complex<double> m0, m1, m2;
    };
    const std::size_t blockCount = (part.size() + steadyBlock - 1) / steadyBlock;
    std::vector<std::array<Moments, 2>> blocks(blockCount);
    for (std::size_t b = 0; b < blockCount; ++b) {
        const double centre = double(b * steadyBlock) + 0.5 * (steadyBlock - 1);
        for (std::size_t i = b * steadyBlock; i < std::min(part.size(), (b + 1) * steadyBlock); ++i)
            if (part[i]) {
                Moments& m = blocks[b][part[i] - 1];
                const double u = double(i) - centre;
                m.m0 += y[i];
                m.m1 += y[i] * u;
                m.m2 += y[i] * (u * u);
            }
    }
    const auto meansAt = [&](double hz, double hzPerS) {
        std::complex<double> keyed{}, silent{};
        const double mid = 0.5 * double(part.size());
        // Phase = -2 pi (hz t + hzPerS t^2 / 2), t from the middle, at each block's middle; its
        // slope per sample there, which moves by the drift from block to block.
        const double dt = 1 / baseRateHz;
        const double blockDt = steadyBlock * dt;
        const double t0 = (0.5 * (steadyBlock - 1) - mid) * dt;
        std::complex<double> turn = std::polar(1.0, -2 * pi * (hz * t0 + 0.5 * hzPerS * t0 * t0));
        std::complex<double> step = std::polar(
            1.0, -2 * pi * (hz * blockDt + hzPerS * (t0 * blockDt + 0.5 * blockDt * blockDt)));
        const std::complex<double> bend = std::polar(1.0, -2 * pi * hzPerS * blockDt * blockDt);
        double slope = -2 * pi * (hz + hzPerS * t0) * dt;
        const double slopeStep = -2 * pi * hzPerS * blockDt * dt;
        for (const std::array<Moments, 2>& b : blocks) {
            const auto turned = [&](const Moments& m) {
                return Times(m.m0 + std::complex<double>(0, slope) * m.m1 -
                                 (0.5 * slope * slope) * m.m2,
                             turn);
            };
            keyed += turned(b[0]);
            silent += turned(b[1]);
            turn = Times(turn, step);
            step = Times(step, bend);
            slope += slopeStep;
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
    const double sigmas =
        onComb ? combSteadySigmas : (atLearned ? learnedSteadySigmas : steadySigmas);
    return along > sigmas * silentSigma &&
           along > (onComb ? combSteadyToKeyed : steadyToKeyed) * keyedAmplitude;
}

// True when a steady line stands one hum spacing from the tone, over the whole of the audio.
bool OnHumComb(const SearchAudio& z, double offsetHz, double baseRateHz, double noise) {
    const std::int64_t n = z.hi - z.lo;
    double valid = 0;
    for (std::int64_t k = 0; k < n; ++k)
        valid += z.valid[k];
    if (valid == 0)
        return false;
    const std::size_t blockCount = std::size_t(n + std::int64_t(steadyBlock) - 1) / steadyBlock;
    std::vector<std::array<std::complex<double>, 2>> blocks(blockCount);
    for (double spacing : humSpacings)
        for (int side : {-1, 1}) {
            const double hz = offsetHz + side * spacing;
            if (std::abs(hz) > combReachHz)
                continue;
            // Turned down by the line's tone, summed in short blocks with their first moment
            // about each block's middle; then each small trial's turn block by block.
            std::fill(blocks.begin(), blocks.end(), std::array<std::complex<double>, 2>{});
            const std::complex<double> step = std::polar(1.0, -2 * pi * hz / baseRateHz);
            std::complex<double> turn = 1;
            for (std::int64_t k = 0; k < n; ++k, turn = Times(turn, step)) {
                const std::size_t b = std::size_t(k) / steadyBlock;
                const std::complex<double> y = Times(std::complex<double>(z.data[k]), turn);
                blocks[b][0] += y;
                blocks[b][1] +=
                    y * (double(k % std::int64_t(steadyBlock)) - 0.5 * double(steadyBlock - 1));
            }
            for (double d = -combLineReachHz; d <= combLineReachHz + 1e-9; d += combLineStepHz) {
                const double slope = -2 * pi * d / baseRateHz;
                const std::complex<double> blockStep = std::polar(1.0, slope * steadyBlock);
                std::complex<double> at = std::polar(1.0, slope * 0.5 * (steadyBlock - 1));
                std::complex<double> sum{};
                for (const auto& b : blocks) {
                    sum += Times(b[0] + std::complex<double>(0, slope) * b[1], at);
                    at = Times(at, blockStep);
                }
                if (std::norm(sum) / (noise * valid) > combLinePower)
                    return true;
            }
        }
    return false;
}

} // namespace

bool KeyedOnAndOff(const KeyingTemplate& t, const SearchAudio& z, const SearchAudio& levelled,
                   std::int64_t start, double offsetHz, double baseRateHz, double noise,
                   double levelledNoise, std::int64_t silentUntil, bool atLearned) {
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

    const bool onComb = OnHumComb(z, offsetHz, baseRateHz, noise);
    return !SteadyTone(t, quiet, z, start, offsetHz, baseRateHz, noise, onComb, atLearned) &&
           !SteadyTone(t, quiet, levelled, start, offsetHz, baseRateHz, levelledNoise, onComb,
                       atLearned);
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
    const std::complex<double> step = std::polar(1.0, -2 * pi * offsetHz / baseRateHz);
    std::complex<double> turn = 1;
    for (int n = 0; n < length + dot; ++n, turn = Times(turn, step))
        y[std::size_t(n)] = Times(std::complex<double>(z.at(from + n)), turn);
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
