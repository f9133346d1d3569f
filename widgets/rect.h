// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rectangles as the status bar measures them. Pure: no Qt.

// Left, Top, Right, Bottom; Right and Bottom are exclusive.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    bool operator==(const TRect&) const = default;
    // False for a rectangle without area, inverted ones included.
    bool HasArea() const { return Right > Left && Bottom > Top; }
};
