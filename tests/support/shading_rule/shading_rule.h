// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shading rule written out plainly, pixel by pixel: one cosl of the hour angle and one asinl
// per pixel, in the rule's order of operations. The kernel must match it bit for bit.

#include "shading/sun_position.h"

#include <cstddef>
#include <cstdint>

// Shades row `r` (3-byte pixels, blue, green, red) of a map `width` pixels wide.
void ReferenceShadeRow(std::uint8_t* row, int r, int width, const SunPosition& sun);
// Shades a whole map laid out as ShadeMap takes it.
void ReferenceShadeMap(std::uint8_t* top, std::ptrdiff_t bytesPerLine, int width, int height,
                       const SunPosition& sun);
