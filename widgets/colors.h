// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours as 32-bit values: red in the lowest byte, green in the next, blue in the third. A value
// with the top bit set names a system colour by the index in its lowest byte; ColorToRGB turns it
// into the colour the desktop currently uses for it.

#include <cstdint>

class QColor;
class QPalette;

using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlue = 0xFF0000;

inline constexpr TColor SystemColorFlag = 0x80000000;
inline constexpr TColor clWindowText = SystemColorFlag | 8;
inline constexpr TColor clBtnFace = SystemColorFlag | 15;
inline constexpr TColor clBtnShadow = SystemColorFlag | 16;
inline constexpr TColor clBtnHighlight = SystemColorFlag | 20;

constexpr TColor RGBColor(int red, int green, int blue) {
    return TColor(red & 0xFF) | TColor(green & 0xFF) << 8 | TColor(blue & 0xFF) << 16;
}
constexpr int RedOf(TColor c) {
    return int(c & 0xFF);
}
constexpr int GreenOf(TColor c) {
    return int(c >> 8 & 0xFF);
}
constexpr int BlueOf(TColor c) {
    return int(c >> 16 & 0xFF);
}
constexpr bool IsSystemColor(TColor c) {
    return (c & SystemColorFlag) != 0;
}

// System colours come from `palette`: button face is Button, button shadow Dark, button
// highlight Light, window text WindowText; an unknown index gives black. Ordinary colours pass
// through unchanged.
TColor ColorToRGB(TColor color, const QPalette& palette);
// The same with the application's palette.
TColor ColorToRGB(TColor color);

QColor ToQColor(TColor rgb);
TColor FromQColor(const QColor& color);
