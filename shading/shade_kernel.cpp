#include "shading/shade_kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

constexpr std::uint32_t NoRank = std::numeric_limits<std::uint32_t>::max();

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
            ((((static_cast<long double>(c) / 2.5L) - 180.0L) + sun.SiderealAngle) * Pi) /
                180.0L -
            sun.RightAscension;
        cosH[c] = cosl(H);
    }

    // On one row x is a monotonic function of cos H, so the columns whose x is below a limit
    // are a run of this order: its first ones when x rises with cos H, its last ones otherwise.
    // A NaN (only from a non-finite sun) gives a NaN x, which is below nothing: no rank.
    std::vector<std::uint32_t> order;
    order.reserve(w);
    for (std::size_t c = 0; c < w; ++c)
        if (!std::isnan(cosH[c]))
            order.push_back(std::uint32_t(c));
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return cosH[a] < cosH[b]; });
    const std::size_t n = order.size();
    std::vector<std::uint32_t> rankRising(w, NoRank), rankFalling(w, NoRank);
    for (std::size_t i = 0; i < n; ++i) {
        rankRising[order[i]] = std::uint32_t(i);
        rankFalling[order[i]] = std::uint32_t(n - 1 - i);
    }

    for (int r = 0; r < height; ++r) {
        const long double phi = ((90.0L - static_cast<long double>(r) / 2.5L) * Pi) / 180.0L;
        const long double a = sun.CosDeclination * cosl(phi);
        const long double b = sun.SinDeclination * sinl(phi);
        const auto x = [&](std::size_t i) { return cosH[order[i]] * a + b; };

        // How many columns lie below `limit`, found with the rule's own arithmetic.
        const bool rising = !(a < 0.0L);
        const auto countBelow = [&](long double limit) {
            if (rising)
                return firstHolding(n, [&](std::size_t i) { return !(x(i) < limit); });
            return n - firstHolding(n, [&](std::size_t i) { return x(i) < limit; });
        };
        const std::size_t dark = countBelow(limits.belowHorizon);
        const std::size_t night = countBelow(limits.night); // never more than dark
        if (dark == 0)
            continue;

        const std::uint32_t* rank = rising ? rankRising.data() : rankFalling.data();
        std::uint8_t* px = top + std::ptrdiff_t(r) * bytesPerLine;
        for (std::size_t c = 0; c < w; ++c, px += 3) {
            const std::uint32_t k = rank[c];
            if (k < dark) {
                px[2] >>= 1;
                if (k < night) {
                    px[0] >>= 1;
                    px[1] >>= 1;
                }
            }
        }
    }
}
