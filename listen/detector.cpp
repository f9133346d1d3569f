// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/detector.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <stdexcept>

// How a slot is measured
// - The audio is mixed down by the pitch and decimated in two windowed-sinc stages to complex
//   baseband at about 500 Hz, flat over +-200 Hz (the search's +-150 Hz and some noise beside).
// - Coherent matched filter: for each trial start (10 ms steps over +-1 s) the baseband is masked
//   by the station's whole keying, each part weighted by its amplitude (the 100 W call sign and
//   first dash, the weaker dashes less), and transformed with zero padding: every frequency at
//   once. The strongest few starts are then refined sample by sample and between bins, so that
//   little is lost to the steps. Best for a steady carrier.
// - Semi-coherent: the same keying cut into pieces of about 0.3 s key-down, each transformed on
//   its own and the powers summed: what survives fading (20 ms steps).
// - Both are normalised by the slot's noise (median over frequency of its averaged spectrum) and
//   tested against thresholds from their noise distributions and the number of trials, each with
//   half the false-alarm budget. The coherent search counts per trial start the station's
//   independent frequency cells (its 100 W span sets their width), the semi-coherent one every
//   bin. The maximum over a smooth, correlated search still exceeds such a threshold more often
//   than the budget says: measured on noise, about four slots in a thousand are heard.
// - A slot is the scheduled station's only when, at the tone found, its keying fits better than
//   any other station's (a beacon off its schedule keys in the slot now and then).
// - At the offsets found, each part's power is measured against the noise density beside the
//   tone in the slot's silence after the dashes and before the keying.
namespace {

using Complex = std::complex<float>;
constexpr double pi = std::numbers::pi;

// Plans are made and destroyed under one lock: FFTW's planner is not thread-safe, execution is.
std::mutex& planMutex() {
    static std::mutex m;
    return m;
}

class Fft {
public:
    explicit Fft(int n, int sign = FFTW_FORWARD) : n_(n) {
        const std::lock_guard lock(planMutex());
        in_ = fftwf_alloc_complex(std::size_t(n));
        out_ = fftwf_alloc_complex(std::size_t(n));
        plan_ = fftwf_plan_dft_1d(n, in_, out_, sign, FFTW_ESTIMATE);
    }
    ~Fft() {
        const std::lock_guard lock(planMutex());
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int Size() const { return n_; }
    Complex* In() { return reinterpret_cast<Complex*>(in_); }
    const Complex* Out() const { return reinterpret_cast<const Complex*>(out_); }
    void Clear() { std::fill_n(In(), n_, Complex{}); }
    void Run() { fftwf_execute(plan_); }

private:
    int n_;
    fftwf_complex* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

// Windowed-sinc (Blackman) low-pass of `n` taps (odd), cut-off `cutHz` at `rateHz`, unity gain.
// Its transition is about 5.5 rate / n wide, centred on the cut-off; stop band below -74 dB.
std::vector<double> lowPass(double rateHz, double cutHz, int n) {
    std::vector<double> h(static_cast<std::size_t>(n));
    const int mid = n / 2;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double x = 2 * cutHz / rateHz * (i - mid);
        const double sinc = i == mid ? 1.0 : std::sin(pi * x) / (pi * x);
        const double w =
            0.42 - 0.5 * std::cos(2 * pi * i / (n - 1)) + 0.08 * std::cos(4 * pi * i / (n - 1));
        h[std::size_t(i)] = sinc * w;
        sum += h[std::size_t(i)];
    }
    for (double& v : h)
        v /= sum;
    return h;
}

// Sums of products in eight running sums, which the compiler keeps in vector registers.
constexpr std::size_t lanes = 8;

float dotProduct(const float* a, const float* x, std::size_t n) {
    std::array<float, lanes> s{};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l)
            s[l] += a[i + l] * x[i + l];
    float sum = 0;
    for (; i < n; ++i)
        sum += a[i] * x[i];
    for (float v : s)
        sum += v;
    return sum;
}

// The same over interleaved pairs (complex samples): the even and the odd products apart.
std::array<float, 2> pairedDotProduct(const float* a, const float* x, std::size_t n) {
    std::array<float, lanes> s{};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l)
            s[l] += a[i + l] * x[i + l];
    std::array<float, 2> sum{};
    for (; i < n; ++i)
        sum[i % 2] += a[i] * x[i];
    for (std::size_t l = 0; l < lanes; ++l)
        sum[l % 2] += s[l];
    return sum;
}

float largestPower(const Complex* x, int n) {
    std::array<float, lanes> top{};
    const float* v = reinterpret_cast<const float*>(x);
    int i = 0;
    for (; i + int(lanes) <= n; i += int(lanes))
        for (std::size_t l = 0; l < lanes; ++l) {
            const float re = v[2 * (std::size_t(i) + l)], im = v[2 * (std::size_t(i) + l) + 1];
            top[l] = std::max(top[l], re * re + im * im);
        }
    float best = 0;
    for (; i < n; ++i)
        best = std::max(best, std::norm(x[i]));
    for (float t : top)
        best = std::max(best, t);
    return best;
}

int oddAtLeast(double v) {
    const int n = int(std::ceil(v));
    return n % 2 ? n : n + 1;
}

// A good FFT size (factors 2, 3, 5) of at least n.
int fftSizeAtLeast(int n) {
    for (int m = n;; ++m) {
        int r = m;
        for (int f : {2, 3, 5})
            while (r % f == 0)
                r /= f;
        if (r == 1)
            return m;
    }
}

// Gamma(k, 1) upper tail: the chance that k summed unit exponentials exceed t.
double gammaTail(int k, double t) {
    double term = 1, sum = 1;
    for (int i = 1; i < k; ++i) {
        term *= t / i;
        sum += term;
    }
    return std::exp(-t) * sum;
}

// The threshold t at which `trials` independent Gamma(k, 1) statistics all stay below with
// probability 1 - pfa.
double gammaThreshold(int k, double trials, double pfa) {
    double lo = 0, hi = 200;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (gammaTail(k, mid) * trials > pfa ? lo : hi) = mid;
    }
    return hi;
}

struct Range {
    int begin; // samples from the keying start
    int end;
};

// A station's keying at the baseband rate.
struct Template {
    std::vector<Range> full; // the 100 W part: call-sign elements and the first dash
    // The whole keying for the coherent search: each key-down with its amplitude (1 at 100 W, a
    // step of 10 dB less is 1/sqrt(10) of it), and the sum of the amplitudes' squares.
    std::vector<std::pair<Range, float>> weighted;
    double weightedDown = 0;
    int fullSpan = 0; // samples from the keying start to the end of the first dash
    std::vector<std::vector<Range>> pieces; // the 100 W part cut for the semi-coherent sum
    std::vector<int> pieceStart;
    std::array<Range, PowerSteps> dashes{}; // the four long dashes, trimmed at both ends
    // The 100 W part one dot at a time: each dot's start and +1 keyed, -1 silent.
    std::vector<std::pair<int, int>> dotSigns;
    double dotSum = 0; // the signs' sum
    int end = 0;       // end of the last dash
};

Template makeTemplate(std::string_view callSign, double rateHz) {
    const auto at = [rateHz](double ms) { return int(std::lround(ms * rateHz / 1000)); };
    const int trim = at(10);
    Template t;
    const std::vector<KeyedInterval> keyed = BeaconTransmission(callSign);
    int pieceDown = 0;
    const int pieceTarget = at(300), pieceSpanMax = at(560);
    std::vector<Range> piece;
    const auto closePiece = [&] {
        if (piece.empty())
            return;
        const int start = piece.front().begin;
        for (Range& r : piece)
            r = {r.begin - start, r.end - start};
        t.pieces.push_back(piece);
        t.pieceStart.push_back(start);
        piece.clear();
        pieceDown = 0;
    };
    const auto addToPiece = [&](Range r) {
        if (!piece.empty() &&
            (pieceDown >= pieceTarget || r.end - piece.front().begin > pieceSpanMax))
            closePiece();
        piece.push_back(r);
        pieceDown += r.end - r.begin;
    };
    int lastEnd = -1;
    for (const KeyedInterval& k : keyed) {
        const Range r{at(k.startMs), at(k.endMs)};
        lastEnd = r.end;
        const double amplitude = std::pow(10.0, -0.5 * k.step);
        t.weighted.emplace_back(r, float(amplitude));
        t.weightedDown += amplitude * amplitude * (r.end - r.begin);
        if (k.step == 0) {
            t.full.push_back(r);
            t.fullSpan = r.end;
            if (k.longDash) {
                const int half = (r.begin + r.end) / 2;
                addToPiece({r.begin, half});
                addToPiece({half, r.end});
            } else {
                addToPiece(r);
            }
        }
        if (k.longDash)
            t.dashes[std::size_t(k.step)] = {r.begin + trim, r.end - trim};
    }
    closePiece();
    t.end = lastEnd;
    const double dot = BeaconDotMs * rateHz / 1000;
    int previousEnd = 0;
    for (const Range& r : t.full) {
        const auto addDots = [&](int from, int to, int sign) {
            const int count = int(std::lround((to - from) / dot));
            for (int i = 0; i < count; ++i)
                t.dotSigns.emplace_back(from + int(std::lround(i * dot)), sign);
            t.dotSum += sign * count;
        };
        addDots(previousEnd, r.begin, -1);
        addDots(r.begin, r.end, +1);
        previousEnd = r.end;
    }
    return t;
}

// Mixes real audio down by the pitch and decimates it: `factor` input samples per output, each
// output centred on its input sample (no delay), the filter's taps turned by the pitch so that
// only outputs are computed.
class FirstStage {
public:
    FirstStage(double rateHz, double pitchHz, int factor)
        : factor_(factor), pitchPerSample_(pitchHz / rateHz) {
        const int n = oddAtLeast(5.5 * rateHz / 450);
        const std::vector<double> h = lowPass(rateHz, 475, n);
        half_ = n / 2;
        re_.resize(std::size_t(n));
        im_.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            const double phase = -2 * pi * pitchPerSample_ * (i - half_);
            re_[std::size_t(i)] = float(h[std::size_t(i)] * std::cos(phase));
            im_[std::size_t(i)] = float(h[std::size_t(i)] * std::sin(phase));
        }
        in_.assign(std::size_t(half_), 0.0f); // silence before the first sample
        inBase_ = -half_;
    }

    int HalfSpan() const { return half_; }

    void Push(std::span<const float> samples, std::vector<Complex>& out) {
        in_.insert(in_.end(), samples.begin(), samples.end());
        const std::int64_t have = inBase_ + std::int64_t(in_.size());
        const std::size_t n = re_.size();
        while (next_ * factor_ + half_ < have) {
            const float* x = in_.data() + (next_ * factor_ - half_ - inBase_);
            const float sr = dotProduct(re_.data(), x, n), si = dotProduct(im_.data(), x, n);
            const std::int64_t at = next_ * factor_;
            const long double cycles = (long double)(at) * (long double)(pitchPerSample_);
            const double phase = -2 * pi * double(cycles - std::floor(cycles));
            const Complex turn(float(std::cos(phase)), float(std::sin(phase)));
            out.push_back(turn * Complex(sr, si));
            ++next_;
        }
        const std::int64_t keepFrom = next_ * factor_ - half_;
        if (keepFrom > inBase_) {
            in_.erase(in_.begin(), in_.begin() + (keepFrom - inBase_));
            inBase_ = keepFrom;
        }
    }

private:
    int factor_;
    double pitchPerSample_;
    int half_ = 0;
    std::vector<float> re_, im_;
    std::vector<float> in_;
    std::int64_t inBase_ = 0;
    std::int64_t next_ = 0;
};

// Complex baseband decimated by two, flat over +-200 Hz at a ~1000 Hz input rate.
class SecondStage {
public:
    explicit SecondStage(double rateHz) {
        const int n = oddAtLeast(5.5 * rateHz / 100);
        const std::vector<double> h = lowPass(rateHz, 250 * rateHz / 1000, n);
        for (double v : h)
            h_.insert(h_.end(), {float(v), float(v)});
        half_ = n / 2;
        in_.assign(std::size_t(half_), Complex{});
        inBase_ = -half_;
    }

    int HalfSpan() const { return half_; }

    void Push(const std::vector<Complex>& samples, std::vector<Complex>& out) {
        in_.insert(in_.end(), samples.begin(), samples.end());
        const std::int64_t have = inBase_ + std::int64_t(in_.size());
        const std::size_t n = h_.size();
        while (next_ * 2 + half_ < have) {
            // Taps doubled: one for the real part, one for the imaginary, as they lie in memory.
            const float* x =
                reinterpret_cast<const float*>(in_.data() + (next_ * 2 - half_ - inBase_));
            const std::array<float, 2> sum = pairedDotProduct(h_.data(), x, n);
            out.emplace_back(sum[0], sum[1]);
            ++next_;
        }
        const std::int64_t keepFrom = next_ * 2 - half_;
        if (keepFrom > inBase_) {
            in_.erase(in_.begin(), in_.begin() + (keepFrom - inBase_));
            inBase_ = keepFrom;
        }
    }

private:
    std::vector<float> h_;
    int half_ = 0;
    std::vector<Complex> in_;
    std::int64_t inBase_ = 0;
    std::int64_t next_ = 0;
};

constexpr double falseAlarmsPerSlot = 7e-4;
constexpr std::size_t refinedStarts = 3; // strongest coarse starts refined sample by sample
constexpr double dashFalseAlarms = 1e-3;
constexpr int welchSize = 64;
constexpr double noiseBesideHz = 50; // noise density for the SNR: this far either side of the tone
constexpr double flatHz = 200;
// How much better (in noise standard deviations of the dot-by-dot fit, plus a tenth of the
// scheduled station's fit) another station's keying must fit before the slot is taken for its.
constexpr double otherFitMargin = 5;

} // namespace

struct SlotDetector::Impl {
    double rate;
    int band;
    double pitch;
    double firstUtcMs;
    int factor1;
    double baseRate; // the baseband rate
    FirstStage first;
    SecondStage second;
    std::int64_t inputCount = 0;
    std::int64_t validFrom = 0; // first baseband sample not reaching before the audio
    std::vector<Complex> stage1Out;
    std::vector<Complex> baseband;
    std::int64_t basebandBase = 0;
    std::int64_t nextSlotMs = 0;
    std::vector<Template> templates;
    Fft coherent;
    Fft piece;
    Fft welch;
    std::vector<float> pieceSum;
    std::vector<Complex> turn;
    int fitSpan;
    int dotSamples;
    std::vector<float> dotPower;

    Impl(double rateHz, int bandIndex, double pitchHz, double firstMs)
        : rate(rateHz), band(bandIndex), pitch(pitchHz), firstUtcMs(firstMs),
          factor1(std::max(1, int(std::lround(rateHz / 1000)))), baseRate(rateHz / factor1 / 2),
          first(rateHz, pitchHz, factor1), second(rateHz / factor1),
          coherent(fftSizeAtLeast(std::max(int(3.0 * longestSpan(rateHz / factor1 / 2)),
                                           longestEnd(rateHz / factor1 / 2) + 1))),
          piece(512), welch(welchSize), fitSpan(longestSpan(baseRate)),
          dotSamples(int(std::lround(BeaconDotMs * baseRate / 1000))) {
        nextSlotMs = std::int64_t(std::ceil(firstMs / double(MsPerSlot))) * MsPerSlot;
        const double reach = first.HalfSpan() + double(second.HalfSpan()) * factor1;
        validFrom = std::int64_t(std::ceil(reach / (2.0 * factor1)));
        for (const TBaken& b : Beacons)
            templates.push_back(makeTemplate(b.CallSign, baseRate));
    }

    static int longestEnd(double rateHz) {
        int end = 0;
        for (const TBaken& b : Beacons)
            end = std::max(end, makeTemplate(b.CallSign, rateHz).end);
        return end;
    }

    static int longestSpan(double rateHz) {
        int span = 0;
        for (const TBaken& b : Beacons)
            span = std::max(span, makeTemplate(b.CallSign, rateHz).fullSpan);
        return span;
    }

    double basebandIndexAt(double utcMs) const { return (utcMs - firstUtcMs) * baseRate / 1000; }

    SlotResult measure(std::int64_t slotMs);
};

namespace {

struct Region {
    const Complex* data;
    std::int64_t base;   // baseband index of data[0]
    std::int64_t lo, hi; // the usable samples [lo, hi)
    Complex at(std::int64_t k) const { return k >= lo && k < hi ? data[k - base] : Complex{}; }
    bool has(std::int64_t k) const { return k >= lo && k < hi; }
};

// The sum of the baseband over a range, turned down by the tone: its complex amplitude times the
// range's length. `turn[n]` is the tone's conjugate at n samples from the keying start.
Complex sumAt(const Region& z, std::int64_t start, Range r, const std::vector<Complex>& turn,
              int& count) {
    Complex s{};
    count = 0;
    for (int n = r.begin; n < r.end; ++n)
        if (z.has(start + n)) {
            s += z.data[start + n - z.base] * turn[std::size_t(n)];
            ++count;
        }
    return s;
}

double toDb(double snr) {
    return snr > 1e-6 ? 10 * std::log10(snr) : -60.0;
}

} // namespace

SlotResult SlotDetector::Impl::measure(std::int64_t slotMs) {
    SlotResult result;
    result.slotStartUtcMs = slotMs;
    result.band = band;
    const std::int64_t msOfDay = ((slotMs % 86'400'000) + 86'400'000) % 86'400'000;
    result.beacon = BeaconIndexAt(msOfDay, band);
    const Template& t = templates[std::size_t(result.beacon)];

    const double slotAt = basebandIndexAt(double(slotMs));
    const std::int64_t slotK = std::llround(slotAt);
    Region z{baseband.data(), basebandBase,
             std::max({basebandBase, validFrom,
                       std::int64_t(std::floor(basebandIndexAt(double(slotMs) - SearchMs)))}),
             std::min(basebandBase + std::int64_t(baseband.size()),
                      std::int64_t(std::floor(basebandIndexAt(double(slotMs + MsPerSlot) - 100))))};
    if (z.hi - z.lo < welchSize * 8) {
        result.snrDb = -60;
        result.dashDb.fill(-60);
        return result;
    }

    // The slot's noise: averaged spectrum, median over the flat band.
    const int w = welchSize;
    const auto binHz = [&](int k, int n) { return (k < n / 2 ? k : k - n) * baseRate / n; };
    std::vector<double> spectrum(static_cast<std::size_t>(w));
    int blocks = 0;
    for (std::int64_t k = z.lo; k + w <= z.hi; k += w, ++blocks) {
        std::copy_n(z.data + (k - z.base), w, welch.In());
        welch.Run();
        for (int i = 0; i < w; ++i)
            spectrum[std::size_t(i)] += std::norm(welch.Out()[i]);
    }
    std::vector<double> flat;
    for (int i = 0; i < w; ++i)
        if (std::abs(binHz(i, w)) <= flatHz)
            flat.push_back(spectrum[std::size_t(i)] / (double(blocks) * w));
    std::nth_element(flat.begin(), flat.begin() + std::ptrdiff_t(flat.size() / 2), flat.end());
    const double noise = std::max(flat[flat.size() / 2], 1e-30); // per-sample noise variance

    const int jReach = int(std::lround(SearchMs * baseRate / 1000));
    const int coarse = std::max(1, int(std::lround(baseRate / 100)));
    const double searchHz = SearchHz + 2;

    // Coherent search: the whole keying, each part weighted by its amplitude, every 10 ms.
    const int nc = coherent.Size();
    const int kc = int(searchHz * nc / baseRate);
    // The baseband at a start, masked and weighted; returns the sum of the weights' squares.
    const auto maskAt = [&](std::int64_t start) {
        coherent.Clear();
        double down = 0;
        for (const auto& [r, a] : t.weighted)
            for (int n = r.begin; n < r.end; ++n)
                if (z.has(start + n)) {
                    coherent.In()[n] = a * z.data[start + n - z.base];
                    down += double(a) * a;
                }
        return down;
    };
    struct Peak {
        double power = 0; // over the noise
        int j = 0;
    };
    std::vector<Peak> coarsePeaks;
    int coherentTrials = 0;
    for (int j = -jReach; j <= jReach; j += coarse) {
        const double down = maskAt(slotK + j);
        if (down < t.weightedDown / 2)
            continue;
        ++coherentTrials;
        coherent.Run();
        // The bins searched lie at both ends of the transform.
        const Complex* out = coherent.Out();
        const float top = std::max(largestPower(out, kc + 1), largestPower(out + (nc - kc), kc));
        coarsePeaks.push_back({top / (noise * down), j});
    }
    // The strongest starts of the coarse search, each refined sample by sample around it and
    // between frequency bins (a parabola through the amplitudes of the peak's neighbours), so that
    // the keying found loses little to the 10 ms steps and the bin spacing.
    double bestC = 0, bestCd = 0;
    int bestCj = 0, bestCk = 0;
    {
        std::vector<Peak> local;
        for (std::size_t i = 0; i < coarsePeaks.size(); ++i)
            if ((i == 0 || coarsePeaks[i].power >= coarsePeaks[i - 1].power) &&
                (i + 1 == coarsePeaks.size() || coarsePeaks[i].power > coarsePeaks[i + 1].power))
                local.push_back(coarsePeaks[i]);
        const std::size_t keep = std::min<std::size_t>(refinedStarts, local.size());
        std::partial_sort(local.begin(), local.begin() + std::ptrdiff_t(keep), local.end(),
                          [](const Peak& a, const Peak& b) { return a.power > b.power; });
        const int reach = coarse / 2;
        for (std::size_t c = 0; c < keep; ++c)
            for (int j = local[c].j - reach; j <= local[c].j + reach; ++j) {
                const double down = maskAt(slotK + j);
                if (down < t.weightedDown / 2)
                    continue;
                coherent.Run();
                const Complex* out = coherent.Out();
                const auto amplitude = [&](int k) { return std::abs(out[(k + nc) % nc]); };
                int kBest = 0;
                float top = -1;
                for (int k = -kc; k <= kc; ++k)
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
                if (power > bestC) {
                    bestC = power;
                    bestCj = j;
                    bestCk = kBest;
                    bestCd = d;
                }
            }
    }

    // Semi-coherent search.
    const int np = piece.Size();
    const int kp = int(searchHz * np / baseRate);
    pieceSum.assign(std::size_t(2 * kp + 1), 0.0f);
    double bestS = 0;
    int bestSj = 0, bestSk = 0;
    int semiTrials = 0;
    const int pieceCount = int(t.pieces.size());
    for (int j = -jReach; j <= jReach; j += 2 * coarse) {
        const std::int64_t start = slotK + j;
        std::fill(pieceSum.begin(), pieceSum.end(), 0.0f);
        int used = 0;
        for (std::size_t p = 0; p < t.pieces.size(); ++p) {
            const std::int64_t at = start + t.pieceStart[p];
            piece.Clear();
            int down = 0;
            for (const Range& r : t.pieces[p])
                for (int n = r.begin; n < r.end; ++n)
                    if (z.has(at + n)) {
                        piece.In()[n] = z.data[at + n - z.base];
                        ++down;
                    }
            if (down == 0)
                continue;
            ++used;
            piece.Run();
            const float scale = float(1 / (noise * down));
            for (int k = -kp; k <= kp; ++k)
                pieceSum[std::size_t(k + kp)] += std::norm(piece.Out()[(k + np) % np]) * scale;
        }
        if (used < pieceCount)
            continue; // a partial sum has another distribution; the coherent search covers it
        ++semiTrials;
        for (int k = -kp; k <= kp; ++k)
            if (pieceSum[std::size_t(k + kp)] > bestS) {
                bestS = pieceSum[std::size_t(k + kp)];
                bestSj = j;
                bestSk = k;
            }
    }

    // The coherent search's independent trials: per start, the frequency cells of the station's
    // own keying (1 / its 100 W span apart) in the band searched. A station with a short call sign
    // has fewer of them, so a lower threshold.
    const double coherentCells = coherentTrials * 2 * searchHz * t.fullSpan / baseRate;
    const double coherentLimit = std::log(std::max(1.0, coherentCells) / (falseAlarmsPerSlot / 2));
    const double semiLimit =
        semiTrials > 0
            ? gammaThreshold(pieceCount, semiTrials * (2.0 * kp + 1), falseAlarmsPerSlot / 2)
            : 1e300;
    const double coherentMargin = bestC / coherentLimit, semiMargin = bestS / semiLimit;
    bool heard = coherentMargin > 1 || semiMargin > 1;

    // Frequency: the winning transform's peak, between bins by a parabola through its neighbours.
    double offsetHz;
    int bestJ;
    const bool useCoherent = coherentMargin >= semiMargin || semiTrials == 0;
    if (useCoherent) {
        bestJ = bestCj;
        offsetHz = (bestCk + bestCd) * baseRate / nc;
    } else {
        bestJ = bestSj;
        offsetHz = bestSk * baseRate / np;
    }

    // Start: the pieces' summed power at that frequency, sample by sample around the coarse start.
    turn.resize(std::size_t(t.end) + 1);
    for (std::size_t n = 0; n < turn.size(); ++n) {
        const double phase = -2 * pi * offsetHz * double(n) / baseRate;
        turn[n] = Complex(float(std::cos(phase)), float(std::sin(phase)));
    }
    // The pieces' powers at a start: their sum, their key-down samples, and the squares of those.
    struct PieceSums {
        double energy = 0, down = 0, downSq = 0;
    };
    const auto pieceSums = [&](std::int64_t start) {
        PieceSums sums;
        for (std::size_t p = 0; p < t.pieces.size(); ++p) {
            Complex s{};
            int count = 0;
            for (const Range& r : t.pieces[p]) {
                int c = 0;
                s += sumAt(z, start, {r.begin + t.pieceStart[p], r.end + t.pieceStart[p]}, turn, c);
                count += c;
            }
            sums.energy += std::norm(s);
            sums.down += count;
            sums.downSq += double(count) * count;
        }
        return sums;
    };
    {
        double bestE = -1;
        const int reach = useCoherent ? coarse : 2 * coarse;
        int refined = bestJ;
        for (int j = bestJ - reach; j <= bestJ + reach; ++j) {
            const double e = pieceSums(slotK + j).energy;
            if (e > bestE) {
                bestE = e;
                refined = j;
            }
        }
        bestJ = refined;
    }
    const std::int64_t start = slotK + bestJ;

    // The noise density beside the tone, from the silence before the keying and after the dashes.
    const int guard = int(std::lround(0.05 * baseRate));
    std::vector<double> quiet(static_cast<std::size_t>(w));
    int quietBlocks = 0;
    const auto addQuiet = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t k = std::max(from, z.lo); k + w <= std::min(to, z.hi);
             k += w, ++quietBlocks) {
            std::copy_n(z.data + (k - z.base), w, welch.In());
            welch.Run();
            for (int i = 0; i < w; ++i)
                quiet[std::size_t(i)] += std::norm(welch.Out()[i]);
        }
    };
    addQuiet(z.lo, start - guard);
    addQuiet(start + t.end + guard, z.hi);
    double density = noise;
    if (quietBlocks >= 6) {
        double sum = 0;
        int bins = 0;
        for (int i = 0; i < w; ++i) {
            const double f = binHz(i, w);
            if (std::abs(f - offsetHz) <= noiseBesideHz && std::abs(f) <= flatHz) {
                sum += quiet[std::size_t(i)];
                ++bins;
            }
        }
        if (bins > 0)
            density = sum / (double(bins) * quietBlocks * w);
    }
    const double perSnr = baseRate / 2500; // a baseband sample's carrier-to-noise -> SNR in 2500 Hz

    // The 100 W part: the pieces' powers, less the noise they hold.
    const PieceSums full = pieceSums(start);
    const double fullPower =
        full.downSq > 0 ? (full.energy - density * full.down) / full.downSq : 0;
    result.snrDb = toDb(fullPower / density * perSnr);

    // Each dash: its own power, and its own test against the noise (few trials, low threshold).
    const double dashLimit = std::log(PowerSteps / dashFalseAlarms);
    std::array<bool, PowerSteps> dashHeard{};
    for (int d = 0; d < PowerSteps; ++d) {
        int count = 0;
        const Complex s = sumAt(z, start, t.dashes[std::size_t(d)], turn, count);
        if (count == 0) {
            result.dashDb[std::size_t(d)] = -60;
            continue;
        }
        const double power = (std::norm(s) - density * count) / (double(count) * count);
        result.dashDb[std::size_t(d)] = toDb(power / density * perSnr);
        dashHeard[std::size_t(d)] = std::norm(s) / (density * count) > dashLimit;
    }

    // Another station keying in the slot (a beacon off its schedule) fits its own keying better
    // than the scheduled station's. At the tone found, each station's 100 W part is fitted over
    // the whole start search, one dot at a time (power where it keys less power where it does not,
    // so that fading does not matter); the slot is another station's when that fits clearly
    // better than the scheduled station's keying.
    if (heard) {
        const int dot = dotSamples;
        const std::int64_t from = slotK - jReach;
        const int length = 2 * jReach + fitSpan + dot;
        dotPower.assign(std::size_t(length), 0.0f);
        std::complex<double> run{};
        std::vector<std::complex<double>> y(std::size_t(length) + std::size_t(dot));
        for (int n = 0; n < length + dot; ++n) {
            const double phase = -2 * pi * offsetHz * n / baseRate;
            y[std::size_t(n)] = std::complex<double>(z.at(from + n)) * std::polar(1.0, phase);
        }
        for (int n = 0; n < dot; ++n)
            run += y[std::size_t(n)];
        for (int n = 0; n < length; ++n) {
            dotPower[std::size_t(n)] = float(std::norm(run) / (noise * dot));
            run += y[std::size_t(n + dot)] - y[std::size_t(n)];
        }
        double scheduledFit = -1e300, otherFit = -1e300;
        for (int b = 0; b < BeaconCount; ++b) {
            const Template& k = templates[std::size_t(b)];
            const double spread = std::sqrt(double(k.dotSigns.size()));
            const double mean = k.dotSum; // noise alone: each dot's power 1 on average
            double best = -1e300;
            for (int j = 0; j <= 2 * jReach; ++j) {
                double sum = 0;
                for (const auto& [at, sign] : k.dotSigns)
                    sum += sign * dotPower[std::size_t(j + at)];
                best = std::max(best, (sum - mean) / spread);
            }
            double& fit = b == result.beacon ? scheduledFit : otherFit;
            fit = std::max(fit, best);
        }
        if (otherFit > scheduledFit + otherFitMargin + 0.1 * std::abs(scheduledFit))
            heard = false;
    }

    result.heard = heard;
    if (heard)
        while (result.steps < PowerSteps && dashHeard[std::size_t(result.steps)])
            ++result.steps;
    result.offsetHz = offsetHz;
    result.offsetMs = (double(start) - slotAt) / baseRate * 1000;
    return result;
}

SlotDetector::SlotDetector(double sampleRateHz, int band, double pitchHz, double firstSampleUtcMs) {
    if (const std::string problem = DetectorSettingsProblem(sampleRateHz, band, pitchHz);
        !problem.empty())
        throw std::invalid_argument(problem);
    impl_ = std::make_unique<Impl>(sampleRateHz, band, pitchHz, firstSampleUtcMs);
}

SlotDetector::~SlotDetector() = default;

std::vector<SlotResult> SlotDetector::Feed(std::span<const float> samples) {
    Impl& d = *impl_;
    std::vector<SlotResult> results;
    // In pieces of a second or so, so that the first stage's input stays small.
    const std::size_t chunk = std::size_t(d.rate);
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::span<const float> part =
            samples.subspan(at, std::min(chunk, samples.size() - at));
        d.stage1Out.clear();
        d.first.Push(part, d.stage1Out);
        d.second.Push(d.stage1Out, d.baseband);
        d.inputCount += std::int64_t(part.size());
        const double reachedMs = d.firstUtcMs + double(d.inputCount) * 1000 / d.rate;
        while (reachedMs + 0.5 * 1000 / d.rate >= double(d.nextSlotMs + MsPerSlot)) {
            results.push_back(d.measure(d.nextSlotMs));
            d.nextSlotMs += MsPerSlot;
            // Keep what the next slot's search reaches back to.
            const std::int64_t keepFrom =
                std::int64_t(std::floor(d.basebandIndexAt(double(d.nextSlotMs) - SearchMs))) - 2;
            if (keepFrom > d.basebandBase) {
                const std::int64_t drop = std::min<std::int64_t>(keepFrom - d.basebandBase,
                                                                 std::int64_t(d.baseband.size()));
                d.baseband.erase(d.baseband.begin(), d.baseband.begin() + drop);
                d.basebandBase += drop;
            }
        }
    }
    return results;
}

SlotResult MeasureSlot(std::span<const float> audio, double sampleRateHz, double audioStartUtcMs,
                       std::int64_t slotStartUtcMs, int band, double pitchHz) {
    // Start the stream no earlier than the search reaches, so that the first slot whole is this
    // one.
    const double from = std::max(audioStartUtcMs, double(slotStartUtcMs) - SearchMs);
    const auto skip =
        std::size_t(std::max(0.0, std::floor((from - audioStartUtcMs) * sampleRateHz / 1000)));
    SlotDetector detector(sampleRateHz, band, pitchHz,
                          audioStartUtcMs + double(skip) * 1000 / sampleRateHz);
    const double endMs = double(slotStartUtcMs + MsPerSlot);
    const auto until = std::size_t(std::min<double>(
        double(audio.size()), std::ceil((endMs - audioStartUtcMs) * sampleRateHz / 1000) + 1));
    if (skip >= until)
        throw std::invalid_argument("the audio does not cover the slot");
    for (const SlotResult& r : detector.Feed(audio.subspan(skip, until - skip)))
        if (r.slotStartUtcMs == slotStartUtcMs)
            return r;
    throw std::invalid_argument("the audio does not cover the slot");
}

std::string DetectorSettingsProblem(double sampleRateHz, int band, double pitchHz) {
    if (!(sampleRateHz >= MinSampleRateHz && sampleRateHz <= MaxSampleRateHz))
        return "sample rate out of range 8000..48000 Hz";
    if (band < 0 || band >= BandCount)
        return "band out of range";
    if (!(pitchHz >= MinPitchHz && pitchHz <= MaxPitchHz) || pitchHz + 400 > sampleRateHz / 2)
        return "pitch out of range 300..3000 Hz (and 400 Hz below half the sample rate)";
    return {};
}
