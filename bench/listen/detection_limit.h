// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the detector's benchmarks compare their curves with: the limit of a detector that knows the
// keying's timing and frequency (non-coherent, Marcum's Q), steady and under slow Rayleigh fading,
// and where a curve crosses a share.

#include "beacons/beacons.h"
#include "beacons/keying.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Marcum's Q1(a, b): the chance that a tone of amplitude a in complex Gaussian noise of unit
// variance per component lands outside radius b. As a Poisson mixture, stable for any size:
// Q1(a, b) = sum_k Pois(k; a^2/2) P(Pois(b^2/2) <= k).
inline double MarcumQ1(double a, double b) {
    const double lambda = a * a / 2;
    const double y = b * b / 2;
    const auto poisson = [](int k, double mean) {
        if (mean == 0)
            return k == 0 ? 1.0 : 0.0;
        return std::exp(k * std::log(mean) - mean - std::lgamma(k + 1.0));
    };
    const int last = int(lambda + y + 12 * std::sqrt(lambda + y) + 40);
    double q = 0, cumulative = 0;
    for (int k = 0; k <= last; ++k) {
        cumulative = std::min(1.0, cumulative + poisson(k, y));
        q += poisson(k, lambda) * cumulative;
    }
    return std::min(q, 1.0);
}

// The 100 W key-down of the network's call signs (call sign and first dash), averaged, in s.
inline double MeanFullPowerSeconds() {
    double total = 0;
    for (const TBaken& b : Beacons)
        for (const KeyedInterval& k : BeaconTransmission(b.CallSign))
            if (k.step == 0)
                total += (k.endMs - k.startMs) / 1000.0;
    return total / BeaconCount;
}

// E/N0 of that part at an SNR in 2500 Hz: the noise density is the noise power in 2500 Hz / 2500.
inline double EnergyOverDensity(double snrDb) {
    return std::pow(10.0, snrDb / 10) * MeanFullPowerSeconds() * 2500;
}

inline double LimitSteady(double snrDb, double pfa) {
    return MarcumQ1(std::sqrt(2 * EnergyOverDensity(snrDb)), std::sqrt(-2 * std::log(pfa)));
}

// The same detector when the 100 W part fades as one Rayleigh draw (slow fading).
inline double LimitRayleigh(double snrDb, double pfa) {
    return std::pow(pfa, 1 / (1 + EnergyOverDensity(snrDb)));
}

// The SNR at which a rising curve reaches `share`, interpolated between points; text.
inline std::string Crossing(const std::vector<double>& snr, const std::vector<double>& share,
                            double level) {
    char text[32];
    if (share.front() >= level) {
        std::snprintf(text, sizeof text, "< %.0f dB", snr.front());
        return text;
    }
    for (std::size_t i = 1; i < snr.size(); ++i)
        if (share[i] >= level) {
            const double f = (level - share[i - 1]) / (share[i] - share[i - 1]);
            std::snprintf(text, sizeof text, "%.1f dB", snr[i - 1] + f * (snr[i] - snr[i - 1]));
            return text;
        }
    std::snprintf(text, sizeof text, "> %.0f dB", snr.back());
    return text;
}

inline double CrossingOf(const std::function<double(double)>& pd, double level) {
    double low = -60, high = 20;
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        (pd(mid) >= level ? high : low) = mid;
    }
    return (low + high) / 2;
}
