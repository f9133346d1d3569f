// SPDX-License-Identifier: GPL-3.0-or-later
// Morse keying against the network's timing rules: elements, gaps and durations in dots, and the
// whole transmission of a slot.
#include "beacons/beacons.h"
#include "beacons/keying.h"
#include "beacons/schedule.h"

#include <gtest/gtest.h>

namespace {

struct Counted {
    int elements = 0;
    int dots = 0;
};

Counted count(const std::vector<KeyRun>& runs) {
    Counted c;
    for (const KeyRun& r : runs) {
        c.elements += r.keyDown ? 1 : 0;
        c.dots += r.dots;
    }
    return c;
}

} // namespace

TEST(Keying, CallSignsHaveTheirElementsAndLengths) {
    // Dots counted by hand: elements (dot 1, dash 3), 1 between elements, 3 between letters.
    struct Row {
        const char* call;
        int elements;
        int dots;
    };
    for (const Row& row : {Row{"E", 1, 1}, Row{"e", 1, 1}, Row{"T", 1, 3}, Row{"W6WX", 15, 49},
                           Row{"OH2B", 16, 51}, Row{"4U1UN", 18, 59}, Row{"JA2IGY", 20, 73},
                           Row{"4U1/UN", 18, 59}}) {
        const auto runs = CallSignKeying(row.call);
        EXPECT_EQ(count(runs).elements, row.elements) << row.call;
        EXPECT_EQ(count(runs).dots, row.dots) << row.call;
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(runs.front().keyDown && runs.back().keyDown) << row.call;
        for (std::size_t i = 1; i < runs.size(); ++i)
            EXPECT_NE(runs[i].keyDown, runs[i - 1].keyDown) << row.call << " run " << i;
    }
    EXPECT_TRUE(CallSignKeying("").empty());
}

TEST(Keying, SlotTransmissionIsCallWordSpaceAndFourStepDashes) {
    const auto tx = BeaconTransmission("4U1UN");
    ASSERT_EQ(tx.size(), 18u + 4u);
    EXPECT_EQ(tx.front().startMs, 0);
    EXPECT_EQ(tx[17].endMs, 59 * BeaconDotMs); // the call sign's last element
    for (int step = 0; step < PowerSteps; ++step) {
        const KeyedInterval& dash = tx[std::size_t(18 + step)];
        EXPECT_TRUE(dash.longDash);
        EXPECT_EQ(dash.step, step);
        EXPECT_EQ(dash.endMs - dash.startMs, 1000);
        // A word space after the call sign, a letter space between the dashes.
        EXPECT_EQ(dash.startMs, (59 + 7 + 3 * step) * BeaconDotMs + 1000 * step);
    }
    for (std::size_t i = 0; i < 18; ++i)
        EXPECT_EQ(tx[i].step, 0);
    // Every station's transmission ends within its slot.
    for (const TBaken& b : Beacons)
        EXPECT_LT(BeaconTransmission(b.CallSign).back().endMs, MsPerSlot) << b.CallSign;
}
