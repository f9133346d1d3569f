// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The percent rule's table, shared by the rule's test and the bar's: a position within a range,
// and the whole percent of the range it has reached.

#include <climits>

struct PercentCase {
    int position, min, max, percent;
};

inline constexpr PercentCase PercentCases[] = {
    {0, 0, 9, 0},
    {1, 0, 9, 11},
    {2, 0, 9, 22},
    {3, 0, 9, 33},
    {4, 0, 9, 44},
    {5, 0, 9, 55},
    {6, 0, 9, 66},
    {7, 0, 9, 77},
    {8, 0, 9, 88},
    {9, 0, 9, 100},
    {0, -50, 50, 50},
    {-49, -50, 50, 1},
    {999, 0, 1000, 99},
    {10, 0, 1000, 1},
    {9, 0, 1000, 0},
    // Wider than 32 bits in between.
    {30'000'000, 0, 40'000'000, 75},
    {INT_MAX, INT_MIN, INT_MAX, 100},
    {0, INT_MIN, INT_MAX, 50},
    {INT_MIN, INT_MIN, INT_MAX, 0},
    // An empty or inverted range (a bar refuses one).
    {5, 5, 5, 0},
    {3, 10, 0, 0},
};
