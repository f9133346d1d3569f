// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/thresholds.h"

#include <cmath>

// Finds a detection threshold by bisection on the Gamma tail, which is summed as exp(-t) times the
// first k terms of t^i/i!.
double GammaTail(int k, double t) {
    double term = 1, sum = 1;
    for (int i = 1; i < k; ++i) {
        term *= t / i;
        sum += term;
    }
    return std::exp(-t) * sum;
}

double GammaThreshold(int k, double trials, double pfa) {
    double lo = 0, hi = 400;
    // The tail falls as t grows, so lo moves up while the expected false alarms exceed pfa. A
    // threshold beyond 400 comes back as 400.
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (GammaTail(k, mid) * trials > pfa ? lo : hi) = mid;
    }
    return hi;
}
