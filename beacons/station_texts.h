// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts for a glance at the schedule: who is on a band now, and how long the marked station
// has left. Pure; UTF-8.

#include <cstdint>
#include <string>

// Call sign and place of the station on band b at this local time: "W6WX — Mt. Umunhum".
std::string StationOnBandText(int band, std::int64_t localMsOfDay);

// Call sign of the station at this index and the whole seconds its slot has left at this local
// time, as the status bar counts them (10 at the slot's first moment, 1 in its last second).
std::string MarkerText(int beaconIndex, std::int64_t localMsOfDay);
