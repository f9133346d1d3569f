// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/gamma_sums.h"

#include <algorithm>
#include <cmath>

double GammaSumZ(double sum, double k) {
    const double v = 1 / (9 * k);
    // A negative sum counts as 0, which sets the floor: with k = 1, v is 1/9 and the result about
    // -2.67.
    return (std::cbrt(std::max(sum, 0.0) / k) - (1 - v)) / std::sqrt(v);
}

double NormalThreshold(double trials, double pfa) {
    double lo = 0, hi = 40;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (std::max(trials, 1.0) * 0.5 * std::erfc(mid / std::sqrt(2.0)) > pfa ? lo : hi) = mid;
    }
    return hi;
}
