// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The beacon network: 18 stations in their order of transmission and the five bands in the order
// each station visits them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TBaken {
    std::string_view CallSign;
    std::string_view Place;
    double Latitude;  // degrees, north positive
    double Longitude; // degrees, east positive
};

inline constexpr int BeaconCount = 18;
inline constexpr int BandCount = 5;

extern const std::array<TBaken, BeaconCount> Beacons;
extern const std::array<std::string_view, BandCount> BandLabels;
// The beacons' frequencies in Hz, in band order (as the labels say).
inline constexpr std::array<std::int64_t, BandCount> BandFrequenciesHz = {
    14'100'000, 18'110'000, 21'150'000, 24'930'000, 28'200'000};

// The identification clip of the station at this index: "w" + row number ("w1".."w18").
std::string IdentificationName(int index);
// The tone cue that follows an identification.
inline constexpr std::string_view ToneName = "t";
