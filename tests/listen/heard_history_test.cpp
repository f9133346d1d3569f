// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/heard_history.h"

#include "beacons/schedule.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

namespace {

// A cycle boundary: 12:00:00 UTC.
constexpr std::int64_t noon = UtcMsOf(2024, 6, 21, 12, 0, 0);

// The slot of `station` on `band` in the cycle starting at `cycleStart` (UTC and local alike).
constexpr std::int64_t SlotOf(std::int64_t cycleStart, int station, int band) {
    // The sum wraps within the 18 slots before it is scaled: station 17 on band 4 gives 21 % 18 =
    // 3, which is 30 s into the cycle.
    return cycleStart + (station + band) % 18 * MsPerSlot;
}

// Slot start and station are taken as given, with no check against the schedule, so a test can put
// a station in a slot that is not its own.
SlotResult Result(std::int64_t slotStart, int band, int station, bool heard, int steps,
                  double snr = 0) {
    SlotResult r;
    r.slotStartUtcMs = slotStart;
    r.band = band;
    r.beacon = station;
    r.heard = heard;
    r.steps = steps;
    r.snrDb = snr;
    return r;
}

HeardCell Heard(std::int64_t slotStart, int steps, float snr, bool heard = true) {
    HeardCell c;
    c.slotStartUtcMs = slotStart;
    c.steps = std::int8_t(steps);
    c.snrDb = snr;
    c.heard = heard;
    return c;
}

} // namespace

// The millisecond before a boundary belongs to the previous cycle, below zero too: -1 must give
// -1, where plain integer division would truncate to 0.
TEST(HeardHistory, CyclesStartAtWholeThreeMinutesOfUtc) {
    EXPECT_EQ(CycleOf(noon) * MsPerCycle, noon);
    EXPECT_EQ(CycleOf(noon - 1), CycleOf(noon) - 1);
    EXPECT_EQ(CycleOf(noon + MsPerCycle - 1), CycleOf(noon));
    EXPECT_EQ(CycleOf(-1), -1);
}

// Which results make a ring: the latest slot of each station among the 19 before the one on the
// air, and only when heard.
TEST(HeardHistory, HeardInLastCycle) {
    // 12:16:10 UTC. The slots that count start from 190 s to 10 s before it, both included, which
    // is one slot more than the 18 of a cycle.
    const std::int64_t onAir = noon + 5 * MsPerCycle + 7 * MsPerSlot; // a slot start
    const struct {
        const char* what;
        std::int64_t slotStart;
        bool heard;
        int steps;
        int expected;
    } cases[] = {
        {"the slot just ended", onAir - MsPerSlot, true, 4, 4},
        {"19 slots back", onAir - 19 * MsPerSlot, true, 2, 2},
        {"20 slots back: too old", onAir - 20 * MsPerSlot, true, 2, 0},
        {"the slot on the air (not yet ended)", onAir, true, 3, 0},
        {"heard at 100 W only", onAir - 5 * MsPerSlot, true, 1, 1},
        {"heard, steps not counted", onAir - 5 * MsPerSlot, true, 0, 1},
        {"not heard", onAir - 5 * MsPerSlot, false, 0, 0},
    };
    // The first and the last millisecond of the slot on the air must give the same rings: the
    // window moves by whole slots.
    for (const auto& c : cases)
        for (std::int64_t now : {onAir, onAir + MsPerSlot - 1}) {
            HeardHistory h;
            h.Add(Result(c.slotStart, 2, 9, c.heard, c.steps));
            // A ring is 0 when nothing counts and at least 1 when heard, so a heard result with 0
            // steps still reads 1.
            const auto rings = h.HeardInLastCycle(2, now);
            for (int s = 0; s < 18; ++s)
                EXPECT_EQ(rings[std::size_t(s)], s == 9 ? c.expected : 0) << c.what << " " << s;
            EXPECT_EQ(h.HeardInLastCycle(1, now), (std::array<int, 18>{})) << c.what;
        }
}

// A station's newer slot decides, heard or not; the one before stands until it comes.
TEST(HeardHistory, NewerSlotOfAStationDecides) {
    const std::int64_t onAir = noon + MsPerCycle + 3 * MsPerSlot;
    HeardHistory h;
    // 19 slots back and 1 slot back are 18 apart, so station 4 has two slots in the window, at
    // 12:00:20 and 12:03:20, held in the cells of two cycles.
    h.Add(Result(onAir - 19 * MsPerSlot, 0, 4, true, 3));
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 3);
    // The older heard slot is still inside the window here; the unheard one must hide it.
    h.Add(Result(onAir - MsPerSlot, 0, 4, false, 0));
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 0);
    h.Add(Result(onAir - MsPerSlot, 0, 4, true, 2)); // the same slot measured again
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 2);
    EXPECT_EQ(h.Cell(0, 4, CycleOf(onAir - MsPerSlot))->steps, 2);
}

TEST(HeardHistory, CellsAndLastHeard) {
    // Mind the argument order: Result and Cell take the band first, LastHeard the station first,
    // and swapped numbers still compile.
    HeardHistory h;
    EXPECT_TRUE(h.Empty());
    EXPECT_FALSE(h.NewestCycle());
    const std::int64_t c0 = noon, c1 = noon + MsPerCycle, c2 = noon + 2 * MsPerCycle;
    h.Add(Result(SlotOf(c0, 5, 1), 1, 5, true, 4, 12.34));
    h.Add(Result(SlotOf(c1, 5, 1), 1, 5, true, 2, 3.0));
    h.Add(Result(SlotOf(c2, 5, 1), 1, 5, false, 0, -4.0));
    h.Add(Result(SlotOf(c2, 6, 1), 1, 6, false, 0, -4.0));
    EXPECT_EQ(h.NewestCycle(), CycleOf(c2));
    EXPECT_EQ(h.Revision(), 4u);

    const auto cell = h.Cell(1, 5, CycleOf(c0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->slotStartUtcMs, SlotOf(c0, 5, 1));
    EXPECT_TRUE(cell->heard);
    EXPECT_EQ(cell->steps, 4);
    EXPECT_FLOAT_EQ(cell->snrDb, 12.34f);
    EXPECT_FALSE(h.Cell(1, 6, CycleOf(c0))); // not measured
    EXPECT_FALSE(h.Cell(0, 5, CycleOf(c0))); // another band
    EXPECT_FALSE(h.Cell(1, 5, CycleOf(c0) - 1));

    const auto last = h.LastHeard(5, 1); // the latest slot heard, not the latest measured
    ASSERT_TRUE(last);
    EXPECT_EQ(last->slotStartUtcMs, SlotOf(c1, 5, 1));
    EXPECT_FALSE(h.LastHeard(6, 1));
    EXPECT_FALSE(h.LastHeard(5, 0));
}

TEST(HeardHistory, ResultsOutOfRangeAreIgnored) {
    HeardHistory h;
    // Each pair is one step outside bands 0 to 4 or stations 0 to 17. Such a result must leave no
    // trace, not even in the revision, and lookups out of range give an empty answer.
    for (auto [band, station] : {std::pair{-1, 0}, {5, 0}, {0, -1}, {0, 18}})
        h.Add(Result(noon, band, station, true, 4));
    EXPECT_TRUE(h.Empty());
    EXPECT_EQ(h.Revision(), 0u);
    EXPECT_FALSE(h.Cell(5, 0, CycleOf(noon)));
    EXPECT_FALSE(h.LastHeard(18, 0));
    EXPECT_EQ(h.HeardInLastCycle(7, noon), (std::array<int, 18>{}));
}

// A day of cycles is held behind the newest; older ones are let go, and older results ignored.
TEST(HeardHistory, HoldsOneDay) {
    HeardHistory h;
    h.Add(Result(SlotOf(noon, 0, 0), 0, 0, true, 1));
    const std::int64_t dayLater = noon + CyclesPerDay * MsPerCycle;
    h.Add(Result(SlotOf(dayLater, 0, 0), 0, 0, true, 2));
    EXPECT_TRUE(h.Cell(0, 0, CycleOf(noon))); // exactly a day back: still shown
    // The newest cycle moves one on, which puts noon CyclesPerDay + 1 cycles back, one more than
    // is held.
    h.Add(Result(SlotOf(dayLater + MsPerCycle, 1, 0), 0, 1, true, 2));
    EXPECT_FALSE(h.Cell(0, 0, CycleOf(noon)));
    h.Add(Result(SlotOf(noon, 2, 0), 0, 2, true, 2));
    EXPECT_FALSE(h.Cell(0, 2, CycleOf(noon)));
    // Three of the four results so far were kept; the one too old when it came does not count.
    EXPECT_EQ(h.Revision(), 3u);
    // Out of order within the day is fine.
    h.Add(Result(SlotOf(noon + 7 * MsPerCycle, 3, 0), 0, 3, true, 3));
    EXPECT_TRUE(h.Cell(0, 3, CycleOf(noon) + 7));
}

TEST(HeardHistory, PowerOfSteps) {
    // Each step is a tenth of the power before it. 0 and 5 lie outside the four steps and give
    // empty text.
    const char* expected[] = {"", "100 W", "10 W", "1 W", "0.1 W", ""};
    for (int steps = 0; steps <= 5; ++steps)
        EXPECT_EQ(PowerOfSteps(steps), expected[steps]) << steps;
}

TEST(HeardHistory, LastHeardText) {
    // The age runs from the slot start. Minutes and hours are cut, not rounded: 10 min 30 s reads
    // 10 min, and 1 ms short of an hour reads 59 min. Decibels are rounded: 15.5 gives +16. A
    // heard cell with 0 steps reads as 100 W.
    const std::int64_t t = noon + 40 * MsPerSlot;
    const struct {
        HeardCell cell;
        std::int64_t now;
        const char* text;
    } cases[] = {
        {Heard(t, 4, 6.2f), t + 10'000, "heard just now down to 0.1 W, +6 dB"},
        {Heard(t, 3, 6.4f), t + 10 * 60'000 + 30'000, "heard 10 min ago down to 1 W, +6 dB"},
        {Heard(t, 2, 15.5f), t + 60'000, "heard 1 min ago down to 10 W, +16 dB"},
        {Heard(t, 1, -2.6f), t + 60 * 60'000 - 1, "heard 59 min ago down to 100 W, -3 dB"},
        {Heard(t, 2, 0.2f), t + 60 * 60'000, "heard 1 h ago down to 10 W, +0 dB"},
        {Heard(t, 0, 3.0f), t + 23 * 3'600'000 + 59 * 60'000,
         "heard 23 h ago down to 100 W, +3 dB"},
        {Heard(t, 4, 30.0f), t - 5'000,
         "heard just now down to 0.1 W, +30 dB"}, // clock stepped back
        {Heard(t, 0, -3.0f, false), t + 60'000, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastHeardText(c.cell, c.now), c.text);
}

TEST(HeardHistory, HistoryCellText) {
    // Times are cut to the minute: station 11 on band 0 starts 110 s into the cycle, at 12:10:50,
    // and reads 12:10. With no cell the start comes from the schedule: station 10 on band 4 has
    // slot 14, so 12:11:20 reads 12:11.
    const std::int64_t cycle = CycleOf(noon + 3 * MsPerCycle); // 12:09 UTC
    const struct {
        int station, band;
        std::optional<HeardCell> cell;
        const char* text;
    } cases[] = {
        {0, 0, Heard(noon + 3 * MsPerCycle, 3, 6.04f),
         "4U1UN 2024-06-21 12:09 UTC: heard down to 1 W (3 steps), +6.0 dB"},
        {0, 0, Heard(noon + 3 * MsPerCycle, 1, 2.0f),
         "4U1UN 2024-06-21 12:09 UTC: heard down to 100 W (1 step), +2.0 dB"},
        {11, 0, Heard(noon + 3 * MsPerCycle + 110'000, 0, -3.24f, false),
         "5Z4B 2024-06-21 12:10 UTC: not heard, -3.2 dB"},
        // Not measured: the time is the station's slot on that band in that cycle.
        {0, 4, std::nullopt, "4U1UN 2024-06-21 12:09 UTC: not measured"},
        {17, 4, std::nullopt, "YV5B 2024-06-21 12:09 UTC: not measured"},
        {10, 4, std::nullopt, "ZS6DN 2024-06-21 12:11 UTC: not measured"},
        {18, 0, std::nullopt, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryCellText(c.station, c.band, cycle, c.cell), c.text);
}
