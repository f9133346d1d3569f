// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The receiver's audio brought down to a narrow complex baseband around the CW pitch, and the
// transforms the detector's stages share. Pure (no Qt).

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include <fftw3.h>

using Complex = std::complex<float>;

// A complex product without the library's care for infinities, which the hot loops do not need.
inline std::complex<double> Times(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// One FFTW plan with its own buffers. Plans are made and destroyed under one lock (FFTW's planner
// is not thread-safe; execution is).
class Fft {
public:
    explicit Fft(int n, int sign = FFTW_FORWARD);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    int Size() const { return n_; }
    Complex* In() { return reinterpret_cast<Complex*>(in_); }
    const Complex* Out() const { return reinterpret_cast<const Complex*>(out_); }
    void Clear();
    void Run() { fftwf_execute(plan_); }

private:
    int n_;
    fftwf_complex* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

// A transform of this size and direction kept for the calling thread: the slot's stages make the
// same few sizes slot after slot, and a plan costs more than its use.
Fft& ThreadFft(int n, int sign = FFTW_FORWARD);

// A good FFT size (factors 2, 3, 5) of at least n.
int FftSizeAtLeast(int n);

// Mixes real audio down by the pitch and decimates it: `factor` input samples per output, each
// output centred on its input sample (no delay), the filter's taps turned by the pitch so that
// only outputs are computed. Flat to about +-250 Hz.
class FirstStage {
public:
    FirstStage(double rateHz, double pitchHz, int factor);
    int HalfSpan() const { return half_; }
    void Push(std::span<const float> samples, std::vector<Complex>& out);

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
    explicit SecondStage(double rateHz);
    int HalfSpan() const { return half_; }
    void Push(const std::vector<Complex>& samples, std::vector<Complex>& out);

private:
    std::vector<float> h_;
    int half_ = 0;
    std::vector<Complex> in_;
    std::int64_t inBase_ = 0;
    std::int64_t next_ = 0;
};
