// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Darkens a world map for twilight and night. Pure: rows of bytes and a SunPosition.

#include "shading/sun_position.h"

#include <cstddef>
#include <cstdint>

// Shades, in place, a map of `height` rows of `width` 3-byte pixels (blue, green, red), row r
// starting at top + r * bytesPerLine. The geometry is fixed whatever the size: 2.5 pixels per
// degree, column c at longitude c / 2.5 - 180, row r at latitude 90 - r / 2.5, no half-pixel
// offset. Where the sun's altitude is below 0 the red byte is halved, below -0.3 rad all three.
// The result equals, bit for bit, the per-pixel rule: x = cos H * (cos dec * cos lat) +
// sin dec * sin lat, altitude = asinl of x clamped to [-1, 1], strict comparisons.
void ShadeMap(std::uint8_t* top, std::ptrdiff_t bytesPerLine, int width, int height,
              const SunPosition& sun);

// The altitude limits as limits on x, exact for this C library's asinl: asinl(clamp(x, -1, 1))
// is below 0 exactly when x < belowHorizon, and below -0.3 exactly when x < night.
struct AltitudeLimits {
    long double belowHorizon;
    long double night;
};
const AltitudeLimits& AltitudeLimitsOnX();
