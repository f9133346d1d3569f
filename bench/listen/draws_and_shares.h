// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the detector's benchmarks share: a seeded draw that gives the same slots on every run, and
// the upper bound of a share seen in n tries.

#include <cmath>
#include <cstdint>

inline std::uint64_t Mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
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
