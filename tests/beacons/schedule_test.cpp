// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "fake_clock.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The schedule as a product of the day's fraction, in extended precision.
int fractionRule(std::int64_t localMs, int band) {
    const double t = double(localMs) / 86400000.0;
    const long double p = (long double)t * 24 * 60 * 6 - band;
    const long long s = (long long)std::floor(p);
    return int(((s % 18) + 18) % 18);
}
} // namespace

TEST(Schedule, StationOnTheAir) {
    const struct {
        std::int64_t localMs;
        int band, index;
        std::string_view call;
    } cases[] = {
        {MsOfDay(0, 0, 0), 0, 0, "4U1UN"},       {MsOfDay(0, 0, 9, 999), 0, 0, "4U1UN"},
        {MsOfDay(0, 0, 10), 0, 1, "VE8AT"},      {MsOfDay(0, 0, 10), 1, 0, "4U1UN"},
        {MsOfDay(0, 2, 59, 999), 0, 17, "YV5B"}, {MsOfDay(0, 3, 0), 0, 0, "4U1UN"},
        {MsOfDay(12, 34, 56), 0, 11, "5Z4B"},    {MsOfDay(12, 34, 56), 2, 9, "4S7B"},
        {MsOfDay(23, 59, 55), 0, 17, "YV5B"},    {MsOfDay(0, 0, 5), 1, 17, "YV5B"},
        {MsOfDay(0, 0, 5), 4, 14, "CS3B"},       {MsOfDay(0, 0, 35), 4, 17, "YV5B"},
    };
    for (const auto& c : cases) {
        const int index = BeaconIndexAt(c.localMs, c.band);
        EXPECT_EQ(index, c.index) << c.localMs << " band " << c.band;
        EXPECT_EQ(Beacons[std::size_t(index)].CallSign, c.call);
    }
}

// Every slot boundary of a day on every band: the new slot from its first millisecond, the old
// one until then, always in 0..17, and the same as the fraction rule wherever that rule is exact.
TEST(Schedule, EverySlotBoundaryOfADay) {
    int fractionRuleLate = 0;
    for (int band = 0; band < BandCount; ++band)
        for (std::int64_t slot = 0; slot < 8640; ++slot) {
            const std::int64_t boundary = slot * MsPerSlot;
            const int expected = int(((slot - band) % 18 + 18) % 18);
            ASSERT_EQ(BeaconIndexAt(boundary, band), expected) << slot << " band " << band;
            ASSERT_EQ(BeaconIndexAt(boundary + 1, band), expected);
            ASSERT_EQ(BeaconIndexAt(boundary + 9999, band), expected);
            ASSERT_EQ(fractionRule(boundary + 1, band), expected);
            ASSERT_EQ(fractionRule(boundary + 9999, band), expected);
            fractionRuleLate += fractionRule(boundary, band) != expected;
        }
    // The fraction rule counts the old slot at many exact boundaries; whole milliseconds never do.
    EXPECT_GT(fractionRuleLate, 0);
}

TEST(Placement, MarkerOnTheStation) {
    const struct {
        int index, left, top;
    } cases[] = {{0, 181, 131}, {4, 619, 317}, {3, 33, 175}, {17, 193, 200}};
    for (const auto& c : cases) {
        const TBaken& b = Beacons[std::size_t(c.index)];
        const MarkerPoint p = MarkerPosition(b.Latitude, b.Longitude, 0, 25, 632, 409, 10, 10);
        EXPECT_EQ(p.left, c.left) << b.CallSign;
        EXPECT_EQ(p.top, c.top) << b.CallSign;
    }
    // Not clamped, and truncated toward zero: 180 W on a map at x 0 puts the marker at -5.
    EXPECT_EQ(MarkerPosition(0, -180, 0, 0, 100, 100, 10, 10).left, -5);
    EXPECT_EQ(MarkerPosition(0, -180.5, 0, 0, 360, 100, 10, 10).left, -5);
}
