// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/baseband.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

namespace {

// Filters and decimates a stream of real audio to complex baseband in two stages, and hands out
// FFTs cached per thread. FirstStage output goes straight into SecondStage, which halves the rate
// again. Both stages carry the input they still need from one Push to the next: inBase_ is the
// absolute index of the first sample kept and next_ counts outputs made, so blocks may be cut
// anywhere but must arrive in order.
constexpr double pi = std::numbers::pi;

// A function-local static is initialised once even when several threads make their first plan
// together.
std::mutex& planMutex() {
    static std::mutex m;
    return m;
}

// Windowed-sinc (Blackman) low-pass of `n` taps (odd), cut-off `cutHz` at `rateHz`, unity gain.
// Its transition is about 5.5 rate / n wide, centred on the cut-off; stop band below -74 dB.
std::vector<double> lowPass(double rateHz, double cutHz, int n) {
    // n must be above 1, as the window divides by n - 1. Dividing by the sum at the end makes the
    // gain at 0 Hz exactly that of a unit filter.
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
    // i is a multiple of eight here, so its parity still tells real from imaginary.
    for (; i < n; ++i)
        sum[i % 2] += a[i] * x[i];
    for (std::size_t l = 0; l < lanes; ++l)
        sum[l % 2] += s[l];
    return sum;
}

// An odd length has a middle tap, which lets an output sit exactly on an input sample: 97.8 gives
// 98, then 99.
int oddAtLeast(double v) {
    const int n = int(std::ceil(v));
    return n % 2 ? n : n + 1;
}

} // namespace

Fft::Fft(int n, int sign) : n_(n) {
    const std::lock_guard lock(planMutex());
    in_ = fftwf_alloc_complex(std::size_t(n));
    out_ = fftwf_alloc_complex(std::size_t(n));
    // FFTW_ESTIMATE picks a plan without timing trials. The buffers hold no defined values yet, so
    // fill or Clear() the input before Run().
    plan_ = fftwf_plan_dft_1d(n, in_, out_, sign, FFTW_ESTIMATE);
}

Fft::~Fft() {
    const std::lock_guard lock(planMutex());
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
}

void Fft::Clear() {
    std::fill_n(In(), n_, Complex{});
}

// Callers on one thread asking for the same size and sign share one set of buffers, so a later
// user overwrites the earlier one's data. The reference must not outlive the thread.
Fft& ThreadFft(int n, int sign) {
    thread_local std::map<std::pair<int, int>, std::unique_ptr<Fft>> kept;
    std::unique_ptr<Fft>& fft = kept[{n, sign}];
    if (!fft)
        fft = std::make_unique<Fft>(n, sign);
    return *fft;
}

// Tries each size upwards until only 2, 3 and 5 divide it: 97 gives 100, as 98 leaves 49 and 99
// leaves 11. n must be positive, since 0 would never leave the division loop.
int FftSizeAtLeast(int n) {
    for (int m = n;; ++m) {
        int r = m;
        for (int f : {2, 3, 5})
            while (r % f == 0)
                r /= f;
        if (r == 1)
            return m;
    }
}

FirstStage::FirstStage(double rateHz, double pitchHz, int factor)
    : factor_(factor), pitchPerSample_(pitchHz / rateHz) {
    // A 450 Hz transition centred on 475 Hz passes up to 250 Hz and stops from 700 Hz. At 8000 Hz
    // this takes 99 taps.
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

void FirstStage::Push(std::span<const float> samples, std::vector<Complex>& out) {
    in_.insert(in_.end(), samples.begin(), samples.end());
    const std::int64_t have = inBase_ + std::int64_t(in_.size());
    const std::size_t n = re_.size();
    // have is one past the newest sample's index, so an output waits until half_ samples after its
    // centre have arrived.
    while (next_ * factor_ + half_ < have) {
        const float* x = in_.data() + (next_ * factor_ - half_ - inBase_);
        const float sr = dotProduct(re_.data(), x, n), si = dotProduct(im_.data(), x, n);
        const std::int64_t at = next_ * factor_;
        // Whole cycles are dropped before the cosine, so the phase stays precise as the sample
        // index grows over a long stream.
        const long double cycles = (long double)(at) * (long double)(pitchPerSample_);
        const double phase = -2 * pi * double(cycles - std::floor(cycles));
        const Complex turn(float(std::cos(phase)), float(std::sin(phase)));
        out.push_back(turn * Complex(sr, si));
        ++next_;
    }
    // The next output's window starts here; anything older is no longer needed.
    const std::int64_t keepFrom = next_ * factor_ - half_;
    if (keepFrom > inBase_) {
        in_.erase(in_.begin(), in_.begin() + (keepFrom - inBase_));
        inBase_ = keepFrom;
    }
}

SecondStage::SecondStage(double rateHz) {
    // The transition is 100 Hz wide at any rate: 1000 Hz input takes 55 taps, passing 200 Hz and
    // stopping from 300 Hz, which folds to -200 Hz at the 500 Hz output.
    const int n = oddAtLeast(5.5 * rateHz / 100);
    const std::vector<double> h = lowPass(rateHz, 250 * rateHz / 1000, n);
    for (double v : h)
        h_.insert(h_.end(), {float(v), float(v)});
    half_ = n / 2;
    in_.assign(std::size_t(half_), Complex{});
    inBase_ = -half_;
}

void SecondStage::Push(const std::vector<Complex>& samples, std::vector<Complex>& out) {
    in_.insert(in_.end(), samples.begin(), samples.end());
    const std::int64_t have = inBase_ + std::int64_t(in_.size());
    // Counts floats, two per tap, to match the interleaved samples.
    const std::size_t n = h_.size();
    while (next_ * 2 + half_ < have) {
        // Taps doubled: one for the real part, one for the imaginary, as they lie in memory.
        const float* x = reinterpret_cast<const float*>(in_.data() + (next_ * 2 - half_ - inBase_));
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
