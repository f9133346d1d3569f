// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/station_texts.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"

namespace {

// Builds one-line texts from a time of day: StationOnBandText works out the station itself, while
// MarkerText takes the index it is given and uses the time only for the countdown.
constexpr std::string_view dash = " \u2014 ";

} // namespace

std::string StationOnBandText(int band, std::int64_t localMsOfDay) {
    const TBaken& b = Beacons[std::size_t(BeaconIndexAt(localMsOfDay, band))];
    return std::string(b.CallSign).append(dash).append(b.Place);
}

std::string MarkerText(int beaconIndex, std::int64_t localMsOfDay) {
    // At 27,400 ms the second in the slot is 7, which leaves 3.
    const int left = SecondsPerSlot - SecondInSlot(localMsOfDay);
    return std::string(Beacons[std::size_t(beaconIndex)].CallSign)
        .append(dash)
        .append(std::to_string(left))
        .append(" s left in its slot");
}
