// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/beacons.h"

// Holds the tables that the schedule's numbers index directly: BeaconIndexAt's result picks the
// row here, so moving a row would name and place the wrong station in its slots.
const std::array<TBaken, BeaconCount> Beacons = {{
    {"4U1UN", "New York", 40.75, -73.97},
    {"VE8AT", "Eureka, Nunavut", 79.98, -85.95},
    {"W6WX", "Mt. Umunhum", 37.15, -121.9},
    {"KH6WO", "Laie", 21.63, -157.92},
    {"ZL6B", "Masterton", -41.05, 175.6},
    {"VK6RBP", "Rolystone", -32.1, 116.05},
    {"JA2IGY", "Mt. Asama", 34.45, 136.78},
    {"RR9O", "Novosibirsk", 54.98, 82.9},
    {"VR2HK", "Hong Kong", 22.27, 114.18},
    {"4S7B", "Colombo", 6.9, 79.87},
    {"ZS6DN", "Pretoria", -25.9, 28.27},
    {"5Z4B", "Kilifi", -3.62, 39.83},
    {"4X6TU", "Tel Aviv", 32.05, 34.77},
    {"OH2B", "Karkkila", 60.53, 24.1},
    {"CS3B", "Santo da Serra", 32.72, -16.8},
    {"LU4AA", "Buenos Aires", -34.62, -58.35},
    {"OA4B", "Lima", -12.07, -76.95},
    {"YV5B", "Caracas", 10.42, -66.85},
}};

// Same order as BandFrequenciesHz: entry 0 is 14.100 MHz here and 14'100'000 Hz there. A change to
// one needs the other.
const std::array<std::string_view, BandCount> BandLabels = {
    "14.100 MHz", "18.110 MHz", "21.150 MHz", "24.930 MHz", "28.200 MHz"};

// Clip names count from 1, so index 0 gives "w1"; the index is not checked.
std::string IdentificationName(int index) {
    return "w" + std::to_string(index + 1);
}
