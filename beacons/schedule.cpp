// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/schedule.h"

#include "beacons/beacons.h"

int BeaconIndexAt(std::int64_t localMsOfDay, int band) {
    // 8640 slots a day is a whole number of 18-slot cycles, so the count may restart at midnight;
    // in the first slots of a day a band's count is negative and continues yesterday's cycle.
    const std::int64_t slot = localMsOfDay / MsPerSlot - band;
    return int(((slot % BeaconCount) + BeaconCount) % BeaconCount);
}

MarkerPoint MarkerPosition(double latitude, double longitude, int left, int top, int width,
                           int height, int markWidth, int markHeight) {
    const long double x = (180.0L + longitude) / 360.0L * width + left - (markWidth / 2);
    const long double y = (90.0L - latitude) / 180.0L * height + top - (markHeight / 2);
    return {int(x), int(y)};
}
