// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a status bar back as pixels.

#include "widgets/colors.h"

#include <QImage>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdlib>

// What the widget shows, one image pixel per logical pixel.
inline QImage Shot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline TColor PixelAt(const QImage& image, int x, int y) {
    return FromQColor(QColor(image.pixel(x, y)));
}

inline int CountOf(const QImage& image, const QRect& area, TColor c) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += PixelAt(image, x, y) == c;
    return count;
}

// True when every pixel of `area` has colour `c`; so for an empty area.
inline bool AllOf(const QImage& image, const QRect& area, TColor c) {
    return CountOf(image, area, c) == area.width() * area.height();
}

inline int Distance(TColor a, TColor b) {
    return std::abs(RedOf(a) - RedOf(b)) + std::abs(GreenOf(a) - GreenOf(b)) +
           std::abs(BlueOf(a) - BlueOf(b));
}

// The pixel of `area` that stands out most from `background`: the colour of text drawn there.
inline TColor Ink(const QImage& image, const QRect& area, TColor background) {
    TColor ink = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Distance(PixelAt(image, x, y), background) > Distance(ink, background))
                ink = PixelAt(image, x, y);
    return ink;
}

// Columns of `area` holding at least one pixel other than `background`.
inline QRect InkColumns(const QImage& image, const QRect& area, TColor background) {
    int left = INT_MAX, right = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (PixelAt(image, x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return left > right ? QRect() : QRect(left, area.top(), right - left + 1, area.height());
}
