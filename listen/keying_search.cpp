// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/keying_search.h"

#include "listen/thresholds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// - Coherent: for each trial start (10 ms steps) the audio is masked by the station's whole keying,
//   each part weighted by its amplitude, and transformed with zero padding: every tone at once. The
//   strongest starts are then refined sample by sample and between bins. Its independent trials
//   per start are the station's own frequency cells (1 / its 100 W span apart).
// - Semi-coherent: the 100 W part cut into pieces, each transformed on its own and the powers
//   summed (20 ms steps); every bin counts as a trial.
// The maximum over a smooth, correlated search exceeds such a threshold somewhat more often than
// the budget says; the benchmark measures the share of noise-only slots heard.
namespace {

constexpr double pi = std::numbers::pi;
constexpr std::size_t refinedPerTone = 2; // strongest coarse starts refined, per tone kept

struct Peak {
    double power; // over the noise, or over the threshold once merged
    int j;        // start, from the slot index
    int k;        // bin
    bool coherent;
    double hz = 0;
};

// Keeps the strongest peaks at tones at least `apart` bins from each other.
void keepApart(std::vector<Peak>& peaks, double apartHz, std::size_t count) {
    std::sort(peaks.begin(), peaks.end(),
              [](const Peak& a, const Peak& b) { return a.power > b.power; });
    std::vector<Peak> kept;
    for (const Peak& p : peaks) {
        bool near = false;
        for (const Peak& q : kept)
            near = near || std::abs(p.hz - q.hz) < apartHz;
        if (!near)
            kept.push_back(p);
        if (kept.size() == count)
            break;
    }
    peaks = std::move(kept);
}

// Keeps at most `count` peaks at tones apart, the strongest: a new peak near a kept one takes its
// place when stronger; one apart from all takes the weakest's place when the list is full.
void keepStrongest(std::vector<Peak>& kept, const Peak& p, double apartHz, std::size_t count) {
    for (Peak& q : kept)
        if (std::abs(p.hz - q.hz) < apartHz) {
            if (p.power > q.power)
                q = p;
            return;
        }
    if (kept.size() < count) {
        kept.push_back(p);
        return;
    }
    Peak& weakest = *std::min_element(
        kept.begin(), kept.end(), [](const Peak& a, const Peak& b) { return a.power < b.power; });
    if (p.power > weakest.power)
        weakest = p;
}

} // namespace

struct KeyingSearch::Impl {
    Fft coherent;
    Fft piece;
    std::vector<float> pieceSum;
    std::vector<float> power;
    std::vector<int> usable;
    std::vector<Complex> turned;
    explicit Impl(int n) : coherent(n), piece(512) {}
};

KeyingSearch::KeyingSearch(int coherentSize) : impl_(std::make_unique<Impl>(coherentSize)) {}
KeyingSearch::~KeyingSearch() = default;

Complex SumAt(const SearchAudio& z, std::int64_t start, Range r, double offsetHz, double baseRateHz,
              int& count) {
    std::complex<double> s{};
    count = 0;
    const std::complex<double> step = std::polar(1.0, -2 * pi * offsetHz / baseRateHz);
    std::complex<double> turn = std::polar(1.0, -2 * pi * offsetHz * r.begin / baseRateHz);
    for (int n = r.begin; n < r.end; ++n, turn = Times(turn, step))
        if (z.has(start + n)) {
            s += Times(std::complex<double>(z.data[start + n - z.lo]), turn);
            ++count;
        }
    return Complex(float(s.real()), float(s.imag()));
}

PiecePower PiecesAt(const KeyingTemplate& t, const SearchAudio& z, std::int64_t start,
                    double offsetHz, double baseRateHz) {
    PiecePower sums;
    for (std::size_t p = 0; p < t.pieces.size(); ++p) {
        Complex s{};
        int count = 0;
        for (const Range& r : t.pieces[p]) {
            int c = 0;
            s += SumAt(z, start, {r.begin + t.pieceStart[p], r.end + t.pieceStart[p]}, offsetHz,
                       baseRateHz, c);
            count += c;
        }
        sums.energy += std::norm(s);
        sums.down += count;
        sums.downSq += double(count) * count;
    }
    return sums;
}

std::vector<KeyingFit> KeyingSearch::Search(const KeyingTemplate& t, const SearchAudio& z,
                                            const SearchSpace& s, double apartHz,
                                            std::size_t count) {
    // Tones about another centre: the audio turned down by it, searched about 0.
    if (s.centreHz != 0) {
        std::vector<Complex>& turned = impl_->turned;
        turned.resize(std::size_t(z.hi - z.lo));
        for (std::int64_t k = z.lo; k < z.hi; ++k)
            turned[std::size_t(k - z.lo)] =
                z.data[k - z.lo] *
                std::polar(1.0f,
                           float(-2 * pi * std::fmod(s.centreHz * double(k) / s.baseRateHz, 1.0)));
        SearchSpace about = s;
        about.centreHz = 0;
        std::vector<KeyingFit> fits =
            Search(t, SearchAudio{turned.data(), z.valid, z.lo, z.hi}, about, apartHz, count);
        for (KeyingFit& f : fits)
            f.offsetHz += s.centreHz;
        return fits;
    }
    const double coherentShare = std::clamp(s.coherentShare, 0.01, 0.99);
    Fft& coherent = impl_->coherent;
    Fft& piece = impl_->piece;
    const double rate = s.baseRateHz;
    const double noise = s.noise;
    const int coarse = std::max(1, int(std::lround(rate / 100)));
    const int nc = coherent.Size();
    const int kc = int(s.searchHz * nc / rate);
    const auto hzOf = [&](double k, int n) { return k * rate / n; };

    // The audio is zero where it is not usable, so a range is copied as it is, and its usable
    // samples counted from a running count.
    const std::int64_t length = z.hi - z.lo;
    std::vector<int>& usable = impl_->usable;
    usable.assign(std::size_t(length) + 1, 0);
    for (std::int64_t k = 0; k < length; ++k)
        usable[std::size_t(k + 1)] = usable[std::size_t(k)] + (z.valid[k] ? 1 : 0);
    // Copies audio from `start` over range r into `in` (r's own indices), zero outside the audio;
    // returns the usable samples.
    const auto copyRange = [&](Complex* in, std::int64_t start, Range r, float scale) {
        const int from = int(std::clamp<std::int64_t>(z.lo - start, r.begin, r.end));
        const int to = int(std::clamp<std::int64_t>(z.hi - start, from, r.end));
        std::fill(in + r.begin, in + from, Complex{});
        const Complex* x = z.data + (start - z.lo);
        for (int n = from; n < to; ++n)
            in[n] = scale * x[n];
        std::fill(in + to, in + r.end, Complex{});
        return from < to ? usable[std::size_t(start - z.lo + to)] -
                               usable[std::size_t(start - z.lo + from)]
                         : 0;
    };
    // Only the keyed samples are ever written, so the rest of the input stays zero.
    coherent.Clear();
    const auto maskAt = [&](std::int64_t start) {
        double down = 0;
        for (const auto& [r, a] : t.weighted)
            down += double(a) * a * copyRange(coherent.In(), start, r, a);
        return down;
    };
    // The threshold follows from the trials made; while they are made, the most there can be
    // sets which peaks are worth keeping.
    const auto limitOf = [&](int trials) {
        const double cells = trials * 2 * s.searchHz * t.fullSpan / rate;
        return std::log(std::max(1.0, cells) / (s.falseAlarms * coherentShare));
    };
    const double mostLimit = limitOf(2 * s.reach / coarse + 1);
    int coherentTrials = 0;

    // Per start, the strongest bins at tones apart; then the strongest of those over all starts.
    std::vector<Peak> coarsePeaks;
    std::vector<float>& power = impl_->power;
    for (int j = -s.reach; j <= s.reach; j += coarse) {
        const double down = maskAt(s.slotIndex + j);
        if (down < t.weightedDown / 2)
            continue;
        ++coherentTrials;
        coherent.Run();
        const Complex* out = coherent.Out();
        // Only peaks that may come near the threshold, and the strongest.
        // The bins searched lie at both ends of the transform: negative tones at its end.
        // The strongest's value in the same pass (its place only when needed).
        power.resize(std::size_t(2 * kc + 3));
        float* p = power.data();
        float topValue = 0;
        const auto note = [&](int k) {
            const float v = std::norm(out[k]);
            *p++ = v;
            topValue = std::max(topValue, v);
        };
        note(nc - kc - 1);
        topValue = 0; // the first and last bins are neighbours only
        for (int k = nc - kc; k < nc; ++k)
            note(k);
        for (int k = 0; k <= kc; ++k)
            note(k);
        *p = std::norm(out[kc + 1]);
        const float keepAbove = float(0.3 * mostLimit * noise * down);
        std::vector<Peak> here;
        if (topValue < keepAbove) { // nothing near the threshold: the strongest only
            const auto top = std::find(power.begin() + 1, power.end() - 1, topValue);
            const int k = int(top - power.begin()) - kc - 1;
            here.push_back({*top / (noise * down), j, k, true, hzOf(k, nc)});
        } else {
            for (int k = -kc; k <= kc; ++k) {
                const float* v = &power[std::size_t(k + kc + 1)];
                if (v[0] >= keepAbove && v[0] >= v[-1] && v[0] > v[1])
                    keepStrongest(here, {v[0] / (noise * down), j, k, true, hzOf(k, nc)}, apartHz,
                                  count);
            }
        }
        coarsePeaks.insert(coarsePeaks.end(), here.begin(), here.end());
    }
    const double coherentLimit = limitOf(coherentTrials);
    // Per tone, the strongest starts; each refined sample by sample, and between bins by a
    // parabola through the amplitudes of the peak's neighbours.
    std::vector<Peak> tones = coarsePeaks;
    keepApart(tones, apartHz, count);
    std::vector<Peak> fits;
    for (const Peak& tone : tones) {
        std::vector<Peak> starts;
        for (const Peak& p : coarsePeaks)
            if (std::abs(p.hz - tone.hz) < apartHz / 2)
                starts.push_back(p);
        std::sort(starts.begin(), starts.end(),
                  [](const Peak& a, const Peak& b) { return a.power > b.power; });
        starts.resize(std::min(starts.size(), refinedPerTone));
        Peak best = tone;
        const int reach = coarse / 2;
        for (const Peak& p : starts)
            for (int j = p.j - reach; j <= p.j + reach; ++j) {
                const double down = maskAt(s.slotIndex + j);
                if (down < t.weightedDown / 2)
                    continue;
                coherent.Run();
                const Complex* out = coherent.Out();
                const auto amplitude = [&](int k) { return std::abs(out[(k + nc) % nc]); };
                int kBest = p.k;
                float top = -1;
                for (int k = std::max(-kc, p.k - 3); k <= std::min(kc, p.k + 3); ++k)
                    if (const float v = std::norm(out[(k + nc) % nc]); v > top) {
                        top = v;
                        kBest = k;
                    }
                const double a = amplitude(kBest - 1), b = amplitude(kBest),
                             e = amplitude(kBest + 1);
                const double curve = a - 2 * b + e;
                const double d = curve < 0 ? std::clamp(0.5 * (a - e) / curve, -0.5, 0.5) : 0;
                const double peak = b - 0.25 * (a - e) * d;
                const double power = peak * peak / (noise * down);
                if (power > best.power)
                    best = {power, j, kBest, true, hzOf(kBest + d, nc)};
            }
        best.power /= coherentLimit;
        fits.push_back(best);
    }

    // Semi-coherent search.
    const int np = piece.Size();
    const int kp = int(s.searchHz * np / rate);
    std::vector<float>& pieceSum = impl_->pieceSum;
    pieceSum.assign(std::size_t(2 * kp + 1), 0.0f);
    piece.Clear(); // each piece's samples are cleared again after its transform
    std::vector<Peak> semiPeaks;
    int semiTrials = 0;
    const int pieceCount = int(t.pieces.size());
    if (s.semiMap) {
        *s.semiMap = {-s.reach, 2 * coarse, 2 * kp + 1, rate / np, pieceCount, {}};
        s.semiMap->values.reserve(std::size_t((2 * s.reach / (2 * coarse) + 1) * (2 * kp + 1)));
    }
    for (int j = -s.reach; j <= s.reach; j += 2 * coarse) {
        const std::int64_t start = s.slotIndex + j;
        std::fill(pieceSum.begin(), pieceSum.end(), 0.0f);
        int used = 0;
        for (std::size_t p = 0; p < t.pieces.size(); ++p) {
            const std::int64_t at = start + t.pieceStart[p];
            int down = 0;
            Complex* in = piece.In();
            for (const Range& r : t.pieces[p])
                down += copyRange(in, at, r, 1.0f);
            const auto clearPiece = [&] {
                for (const Range& r : t.pieces[p])
                    std::fill(in + r.begin, in + r.end, Complex{});
            };
            if (down == 0)
                continue;
            ++used;
            piece.Run();
            clearPiece();
            const float scale = float(1 / (noise * down));
            const Complex* out = piece.Out();
            float* sum = pieceSum.data();
            for (int k = np - kp; k < np; ++k)
                *sum++ += std::norm(out[k]) * scale;
            for (int k = 0; k <= kp; ++k)
                *sum++ += std::norm(out[k]) * scale;
        }
        if (s.semiMap)
            s.semiMap->values.insert(s.semiMap->values.end(),
                                     used < pieceCount ? pieceSum.size() : 0, -1.0f);
        if (used < pieceCount)
            continue; // a partial sum has another distribution; the coherent search covers it
        if (s.semiMap)
            s.semiMap->values.insert(s.semiMap->values.end(), pieceSum.begin(), pieceSum.end());
        ++semiTrials;
        const float top = *std::max_element(pieceSum.begin(), pieceSum.end());
        const float keepAbove = std::min(top, float(pieceCount) * 2.0f);
        std::vector<Peak> here;
        for (int k = -kp; k <= kp; ++k) {
            const float v = pieceSum[std::size_t(k + kp)];
            if (v >= keepAbove && (k == -kp || v >= pieceSum[std::size_t(k + kp - 1)]) &&
                (k == kp || v > pieceSum[std::size_t(k + kp + 1)]))
                here.push_back({v, j, k, false, hzOf(k, np)});
        }
        keepApart(here, apartHz, count);
        semiPeaks.insert(semiPeaks.end(), here.begin(), here.end());
    }
    if (semiTrials > 0) {
        const double semiLimit = GammaThreshold(pieceCount, semiTrials * (2.0 * kp + 1),
                                                s.falseAlarms * (1 - coherentShare));
        keepApart(semiPeaks, apartHz, count);
        for (Peak& p : semiPeaks) {
            p.power /= semiLimit;
            fits.push_back(p);
        }
    }

    // The two searches' fits merged by tone, each tone at its larger margin.
    keepApart(fits, apartHz, count);
    std::vector<KeyingFit> result;
    for (const Peak& p : fits) {
        KeyingFit f;
        f.margin = p.power;
        f.coherent = p.coherent;
        f.offsetHz = p.hz;
        // The start: the pieces' summed power at that tone, sample by sample around the coarse one.
        double bestE = -1;
        const int reach = p.coherent ? coarse : 2 * coarse;
        std::int64_t refined = s.slotIndex + p.j;
        for (int j = p.j - reach; j <= p.j + reach; ++j) {
            const double e = PiecesAt(t, z, s.slotIndex + j, p.hz, rate).energy;
            if (e > bestE) {
                bestE = e;
                refined = s.slotIndex + j;
            }
        }
        f.start = refined;
        result.push_back(f);
    }
    return result;
}
