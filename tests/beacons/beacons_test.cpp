// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/beacons.h"

#include <gtest/gtest.h>

// Spot-checks the fixed station table, both ends included, and the identification, tone and band
// names that go with it.
TEST(Beacons, TableEndsAndSigns) {
    const struct {
        int index;
        std::string_view call, place;
        double lat, lon;
    } rows[] = {
        {0, "4U1UN", "New York", 40.75, -73.97}, {1, "VE8AT", "Eureka, Nunavut", 79.98, -85.95},
        {4, "ZL6B", "Masterton", -41.05, 175.6}, {15, "LU4AA", "Buenos Aires", -34.62, -58.35},
        {17, "YV5B", "Caracas", 10.42, -66.85},
    };
    for (const auto& r : rows) {
        const TBaken& b = Beacons[std::size_t(r.index)];
        EXPECT_EQ(b.CallSign, r.call);
        EXPECT_EQ(b.Place, r.place);
        // Exact comparison, no tolerance: a coordinate rounded differently from the literal above
        // fails.
        EXPECT_EQ(b.Latitude, r.lat);
        EXPECT_EQ(b.Longitude, r.lon);
    }
}

TEST(Beacons, NamesAndBands) {
    // Indices count from 0 but names from 1, so the last station, 17, is w18.
    EXPECT_EQ(IdentificationName(0), "w1");
    EXPECT_EQ(IdentificationName(9), "w10");
    EXPECT_EQ(IdentificationName(17), "w18");
    EXPECT_EQ(ToneName, "t");
    EXPECT_EQ(BandLabels[0], "14.100 MHz");
    EXPECT_EQ(BandLabels[4], "28.200 MHz");
}
