// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/shade_kernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr long double NightAltitude = -0.3L;

// The smallest x with asinl(x) >= altitude. asinl does not decrease, so asinl(x) < altitude
// exactly when x is below it; sinl only gives the neighbourhood, the walk settles the last ulps.
long double lowestXNotBelow(long double altitude) {
    // Read through a volatile: folded at build time, sinl and asinl would be the compiler's
    // correctly rounded ones, and the limit must be this library's.
    const volatile long double start = altitude;
    long double x = sinl(start);
    if (asinl(x) >= altitude) {
        for (long double lower = nextafterl(x, -2.0L); asinl(lower) >= altitude;
             lower = nextafterl(lower, -2.0L))
            x = lower;
    } else {
        do
            x = nextafterl(x, 2.0L);
        while (asinl(x) < altitude);
    }
    return x;
}

// The first index in [0, n) at which `holds` becomes true, for a predicate that stays true once
// it is; n when it never holds.
template <class Predicate> std::size_t firstHolding(std::size_t n, Predicate holds) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (holds(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

} // namespace

const AltitudeLimits& AltitudeLimitsOnX() {
    static const AltitudeLimits limits{lowestXNotBelow(0.0L), lowestXNotBelow(NightAltitude)};
    return limits;
}

void ShadeMap(std::uint8_t* top, std::ptrdiff_t bytesPerLine, int width, int height,
              const SunPosition& sun) {
    if (width <= 0 || height <= 0)
        return;
    const AltitudeLimits& limits = AltitudeLimitsOnX();
    const std::size_t w = std::size_t(width);

    // The hour angle depends on the column alone; each is computed exactly as the rule does.
    std::vector<long double> cosH(w);
    for (std::size_t c = 0; c < w; ++c) {
        const long double H =
            ((((static_cast<long double>(c) / 2.5L) - 180.0L) + sun.SiderealAngle) * Pi) / 180.0L -
            sun.RightAscension;
        cosH[c] = cosl(H);
    }

    // On one row x = cos H * a + b is a monotonic function of cos H, rounding included (it never
    // reverses an order), so the columns whose x is below a limit are the first ones of this order
    // when x rises with cos H, and the last ones otherwise. A NaN (only from a non-finite sun)
    // gives a NaN x, which is below nothing: left out.
    std::vector<std::uint32_t> rising;
    rising.reserve(w);
    for (std::size_t c = 0; c < w; ++c)
        if (!std::isnan(cosH[c]))
            rising.push_back(std::uint32_t(c));
    std::sort(rising.begin(), rising.end(),
              [&](std::uint32_t a, std::uint32_t b) { return cosH[a] < cosH[b]; });
    const std::vector<std::uint32_t> falling(rising.rbegin(), rising.rend());
    const std::size_t n = rising.size();

    for (int r = 0; r < height; ++r) {
        const long double phi = ((90.0L - static_cast<long double>(r) / 2.5L) * Pi) / 180.0L;
        const long double a = sun.CosDeclination * cosl(phi);
        const long double b = sun.SinDeclination * sinl(phi);
        const auto x = [&](std::size_t i) { return cosH[rising[i]] * a + b; };

        // How many columns lie below `limit`, found with the rule's own arithmetic.
        const bool xRises = !(a < 0.0L);
        const auto countBelow = [&](long double limit) {
            if (xRises)
                return firstHolding(n, [&](std::size_t i) { return !(x(i) < limit); });
            return n - firstHolding(n, [&](std::size_t i) { return x(i) < limit; });
        };
        const std::size_t dark = countBelow(limits.belowHorizon);
        const std::size_t night = countBelow(limits.night); // never more than dark

        // Only the darkened pixels are visited.
        const std::uint32_t* darkest = xRises ? rising.data() : falling.data();
        std::uint8_t* const row = top + std::ptrdiff_t(r) * bytesPerLine;
        for (std::size_t i = 0; i < night; ++i) {
            std::uint8_t* px = row + 3 * std::size_t(darkest[i]);
            px[0] >>= 1;
            px[1] >>= 1;
            px[2] >>= 1;
        }
        for (std::size_t i = night; i < dark; ++i)
            row[3 * std::size_t(darkest[i]) + 2] >>= 1;
    }
}
