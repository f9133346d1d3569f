// SPDX-License-Identifier: GPL-3.0-or-later
// The delay listening works with: found from strong slots, or set by the user; told when it
// changes enough.

#include "listen/audio_delay.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t firstSlot = 1797343800000;

SlotResult heardAt(int i, double offsetMs) {
    SlotResult r;
    r.slotStartUtcMs = firstSlot + i * 10'000;
    r.heard = true;
    r.snrDb = 0;
    r.offsetMs = offsetMs;
    return r;
}

} // namespace

TEST(AudioDelay, FoundOrSetAndToldWhenItChanges) {
    AudioDelay delay;
    EXPECT_EQ(delay.Window().reachMs, MaxSearchMs) << "searched widely at first";
    const std::optional<AudioDelayState> first = delay.Tell();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->found);
    EXPECT_FALSE(delay.Tell().has_value()) << "nothing new";

    for (int i = 0; i < DelayTracker::LockAgreeing; ++i)
        delay.Add(heardAt(i, 1500 + 10 * i));
    const std::optional<AudioDelayState> found = delay.Tell();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->found);
    EXPECT_FALSE(found->fixedMs.has_value());
    EXPECT_NEAR(found->delayMs, 1510, 15);
    EXPECT_NEAR(delay.Window().delayMs, 1510, 15);
    EXPECT_EQ(delay.Window().reachMs, SearchMs);
    // Moved by less than a step: not told again.
    delay.Add(heardAt(3, 1530));
    EXPECT_FALSE(delay.Tell().has_value());

    // Set by the user: searched around it, the slots change nothing.
    delay.Set(1800);
    EXPECT_EQ(delay.Window().delayMs, 1800);
    EXPECT_EQ(delay.Window().reachMs, SearchMs);
    for (int i = 4; i < 10; ++i)
        delay.Add(heardAt(i, 500));
    const std::optional<AudioDelayState> set = delay.Tell();
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->fixedMs, 1800);
    EXPECT_TRUE(set->found);
    EXPECT_EQ(set->delayMs, 1800);
    EXPECT_EQ(delay.Window().delayMs, 1800);

    // Found again, afresh; and searched again once the source changed.
    delay.Set(std::nullopt);
    EXPECT_EQ(delay.Window().reachMs, MaxSearchMs);
    for (int i = 10; i < 13; ++i)
        delay.Add(heardAt(i, 700));
    EXPECT_TRUE(delay.Now().found);
    EXPECT_NEAR(delay.Now().delayMs, 700, 1);
    delay.Reset();
    EXPECT_FALSE(delay.Now().found);
    EXPECT_EQ(delay.Window().reachMs, MaxSearchMs);
}
