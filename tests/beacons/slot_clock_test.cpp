// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/slot_clock.h"

#include "fake_clock.h"

#include <gtest/gtest.h>
#include <set>

TEST(SlotClock, Caption) {
    EXPECT_EQ(FormatUtcCaption(MsOfDay(9, 5, 7), ":"), "9:05:07 UTC");
    EXPECT_EQ(FormatUtcCaption(MsOfDay(23, 59, 59, 999), ":"), "23:59:59 UTC");
    EXPECT_EQ(FormatUtcCaption(0, ":"), "0:00:00 UTC");
    EXPECT_EQ(FormatUtcCaption(MsOfDay(9, 5, 7), "."), "9.05.07 UTC");
}

TEST(SlotClock, TimeSeparatorOfLocaleFormats) {
    const struct {
        std::string_view format, separator;
    } cases[] = {{"HH:mm:ss", ":"}, {"H.mm.ss", "."},   {"h:mm:ss AP t", ":"}, {"HH 'h' mm", ":"},
                 {"ss", ":"},       {"H:mm:ss t", ":"}, {"HH.mm.ss t", "."}};
    for (const auto& c : cases)
        EXPECT_EQ(TimeSeparatorOf(c.format), c.separator) << c.format;
}

TEST(SlotClock, SecondInSlot) {
    EXPECT_EQ(SecondInSlot(MsOfDay(12, 34, 56, 500)), 6);
    EXPECT_EQ(SecondInSlot(MsOfDay(12, 35, 0, 200)), 0);
    EXPECT_EQ(SecondInSlot(MsOfDay(12, 35, 0)), 0);
    EXPECT_EQ(SecondInSlot(MsOfDay(12, 34, 59, 999)), 9);
    EXPECT_EQ(SecondInSlot(MsOfDay(23, 59, 59, 999)), 9);
}

TEST(TickPhase, WaitUntilTheNextBoundary) {
    const struct {
        std::int64_t now;
        bool markVisible;
        int wait;
    } cases[] = {
        {MsOfDay(1, 0, 0, 4), false, 500},   // hid the marker on time: show it at half past
        {MsOfDay(1, 0, 0, 504), true, 500},  // showed it on time: hide it at the next second
        {MsOfDay(1, 0, 0, 300), false, 204}, // a late tick catches up
        {MsOfDay(1, 0, 0, 999), true, 5},    {MsOfDay(1, 0, 0, 2), true, 2},
        {MsOfDay(1, 0, 0, 700), false, 804}, // wrong half of the second: wait for the right one
    };
    for (const auto& c : cases)
        EXPECT_EQ(MsUntilNextTick(c.now, c.markVisible), c.wait) << c.now;
}

// Driven by its own waits from any start, the tick settles onto the boundaries within a second
// and from then on sees every second once, just after it begins.
TEST(TickPhase, EverySecondSeenOnceAtItsStart) {
    for (std::int64_t start :
         {MsOfDay(0, 0, 0, 0), MsOfDay(0, 0, 0, 4), MsOfDay(7, 3, 9, 503), MsOfDay(7, 3, 9, 777)}) {
        std::int64_t now = start;
        bool visible = true;
        std::set<std::int64_t> seconds;
        for (int tick = 0; tick < 400; ++tick) {
            now += MsUntilNextTick(now, visible);
            visible = !visible;
            if (visible)
                continue;
            ASSERT_EQ(now % 1000, TickLateMs);
            ASSERT_TRUE(seconds.insert(now / 1000).second) << "second seen twice";
        }
        EXPECT_EQ(*seconds.rbegin() - *seconds.begin() + 1, std::int64_t(seconds.size()))
            << "a second was missed";
    }
}
