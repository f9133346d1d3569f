// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the detector's benchmarks share: a seeded draw that gives the same slots on every run, the
// upper bound of a share seen in n tries, the calling thread's CPU time and a goal's verdict.

#include <cmath>
#include <cstdint>
#include <ctime>

inline std::uint64_t Mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform draws from a seed: the same sequence on every run.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : state_(seed) {}
    double Uniform() { return double(Mix(state_++) >> 11) * 0x1.0p-53; } // [0, 1)
    double Symmetric(double half) { return (2 * Uniform() - 1) * half; }
    double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    double Sign() { return Uniform() < 0.5 ? -1 : 1; }

private:
    std::uint64_t state_;
};

inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

inline const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// The share p at which k or fewer of n would be seen only 5 % of the time (one-sided, exact).
inline double UpperBound(int k, int n) {
    const auto atMost = [&](double p) {
        double sum = 0;
        for (int i = 0; i <= k; ++i)
            sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) +
                            i * std::log(p) + (n - i) * std::log1p(-p));
        return sum;
    };
    double low = 0, high = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (atMost(mid) > 0.05 ? low : high) = mid;
    }
    return high;
}
