// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading_rule/shading_rule.h"

#include <algorithm>
#include <cmath>

// Darkens map pixels in place where the sun is below the horizon, so shading twice darkens twice.
// At 2.5 pixels a degree, row 225 is the equator and column 450 is longitude 0.
void ReferenceShadeRow(std::uint8_t* row, int r, int width, const SunPosition& sun) {
    const long double phi = ((90.0L - static_cast<long double>(r) / 2.5L) * Pi) / 180.0L;
    const long double sinPhi = sinl(phi);
    const long double cosPhi = cosl(phi);
    for (int c = 0; c < width; ++c) {
        std::uint8_t* px = row + 3 * std::ptrdiff_t(c);
        const long double H =
            ((((static_cast<long double>(c) / 2.5L) - 180.0L) + sun.SiderealAngle) * Pi) / 180.0L -
            sun.RightAscension;
        long double x = cosl(H) * (sun.CosDeclination * cosPhi) + sun.SinDeclination * sinPhi;
        // Rounding can carry the sine just past -1, where asinl gives NaN; both comparisons below
        // would then be false and leave a night pixel bright.
        x = std::clamp(x, -1.0L, 1.0L);
        const long double altitude = asinl(x);
        if (altitude < 0.0L)
            px[2] >>= 1;
        // In radians, about 17.2 degrees below the horizon; from there up to 0 only red is halved.
        if (altitude < -0.3L) {
            px[0] >>= 1;
            px[1] >>= 1;
        }
    }
}

void ReferenceShadeMap(std::uint8_t* top, std::ptrdiff_t bytesPerLine, int width, int height,
                       const SunPosition& sun) {
    for (int r = 0; r < height; ++r)
        ReferenceShadeRow(top + std::ptrdiff_t(r) * bytesPerLine, r, width, sun);
}
