// SPDX-License-Identifier: GPL-3.0-or-later
// Which band each slot is listened to on while hopping, and when a retuned receiver counts.

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "rig/band_hop.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t day = 86'400'000;
// 2026-12-15 00:00 UTC, a day's start; slot 0 of the day is a multiple of five slots and cycles.
constexpr std::int64_t midnight = 20'802 * day;

int stationHeard(HopPattern pattern, std::int64_t slotStart) {
    return BeaconIndexAt(((slotStart % day) + day) % day, HopBand(pattern, slotStart));
}

} // namespace

TEST(BandHop, FollowingAStationHearsItOnEveryBandInTurn) {
    // Five slots in a row, band 0 up to band 4, are one station; the next five another. Also
    // across midnight, where the schedule's count starts again.
    for (const std::int64_t first : {midnight + 35 * MsPerSlot, midnight - 5 * MsPerSlot}) {
        const int station = stationHeard(HopPattern::FollowStation, first);
        for (int i = 0; i < BandCount; ++i) {
            const std::int64_t slot = first + i * MsPerSlot;
            EXPECT_EQ(HopBand(HopPattern::FollowStation, slot), i) << slot;
            EXPECT_EQ(stationHeard(HopPattern::FollowStation, slot), station) << slot;
        }
        EXPECT_EQ(HopBand(HopPattern::FollowStation, first + 5 * MsPerSlot), 0);
        EXPECT_NE(stationHeard(HopPattern::FollowStation, first + 5 * MsPerSlot), station);
    }
}

TEST(BandHop, OneBandPerCycle) {
    constexpr std::int64_t cycle = BeaconCount * MsPerSlot;
    // Every slot of a cycle on one band, the next cycle one band up, after band 4 band 0 again,
    // and on through midnight.
    for (std::int64_t c = -7; c < 7; ++c) {
        const std::int64_t start = midnight + c * cycle;
        const int band = HopBand(HopPattern::BandPerCycle, start);
        EXPECT_EQ(band, int(((c % BandCount) + BandCount) % BandCount)) << c;
        for (int s = 0; s < BeaconCount; ++s)
            EXPECT_EQ(HopBand(HopPattern::BandPerCycle, start + s * MsPerSlot), band) << c << s;
        // So every station is heard on this band once in the cycle.
        EXPECT_EQ(stationHeard(HopPattern::BandPerCycle, start + MsPerSlot),
                  (stationHeard(HopPattern::BandPerCycle, start) + 1) % BeaconCount);
    }
}

TEST(BandHop, NextSlotToTune) {
    const std::int64_t s = midnight + 123 * MsPerSlot;
    const struct {
        std::int64_t now, slot;
    } cases[] = {
        {s - MsPerSlot + 1, s},
        {s - HopLeadMs - 1, s},
        {s - HopLeadMs, s}, // the lead starts now: still this one
        {s - HopLeadMs + 1, s + MsPerSlot},
        {s, s + MsPerSlot},
        {-HopLeadMs - 1, 0},
        {-HopLeadMs + 1, MsPerSlot},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextHopSlot(c.now), c.slot) << c.now - s;
}

TEST(BandHop, ReachedInTime) {
    const std::int64_t s = midnight + 7 * MsPerSlot;
    const struct {
        int band;
        std::optional<std::int64_t> hz;
        std::int64_t at;
        bool measured;
    } cases[] = {
        {0, 14'100'000, s - 250, true},
        {4, 28'200'000, s + HopLateMs, true},
        {4, 28'200'000, s + HopLateMs + 1, false}, // late
        {2, 21'151'500, s - 200, true},            // a receiver a little off the beacon frequency
        {2, 14'100'000, s - 200, false},           // still on the band before
        {1, std::nullopt, s - 200, false},         // refused, no answer, no server
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReachedInTime(c.band, c.hz, c.at, s), c.measured) << c.band << " " << c.at - s;
}

TEST(BandHop, PatternNames) {
    for (HopPattern p : {HopPattern::Off, HopPattern::FollowStation, HopPattern::BandPerCycle})
        EXPECT_EQ(HopPatternNamed(HopPatternName(p)), p);
    EXPECT_EQ(HopPatternNamed("Station"), HopPattern::Off);
    EXPECT_EQ(HopPatternNamed(""), HopPattern::Off);
}
