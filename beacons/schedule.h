// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which station is on the air, and where its marker goes on the map. Pure arithmetic.

#include <cstdint>

// Each station holds a band for one slot.
inline constexpr int SecondsPerSlot = 10;
inline constexpr std::int64_t MsPerSlot = SecondsPerSlot * 1000;

// a / b rounded down, for b > 0: whole slots, cycles or minutes before an instant, also one before
// 1970.
inline constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

// Index 0..17 of the station transmitting on band b at this local time. Counted from whole
// milliseconds since local midnight, so a reading exactly on a slot boundary is in the new slot.
int BeaconIndexAt(std::int64_t localMsOfDay, int band);

struct MarkerPoint {
    int left;
    int top;
};

// Top-left corner of a marker of the given size whose centre falls on (latitude, longitude) of an
// equirectangular world map stretched over the rectangle (left, top, width, height). Not clamped.
MarkerPoint MarkerPosition(double latitude, double longitude, int left, int top, int width,
                           int height, int markWidth, int markHeight);
