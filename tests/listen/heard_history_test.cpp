// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/heard_history.h"

#include "beacons/schedule.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// A cycle boundary: 12:00:00 UTC.
constexpr std::int64_t noon = UtcMsOf(2024, 6, 21, 12, 0, 0);

// The slot of `station` on `band` in the cycle starting at `cycleStart` (UTC and local alike).
constexpr std::int64_t SlotOf(std::int64_t cycleStart, int station, int band) {
    // The modulo wraps the later stations on the higher bands back to the start of the cycle:
    // station 17 on band 4 gives 21 % 18 = 3, so its slot starts 30 s in.
    return cycleStart + (station + band) % 18 * MsPerSlot;
}

// Builds one measured slot for Add. Band comes before station here, whereas SlotOf takes the
// station first; both are plain ints, so swapping them still compiles.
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

// Builds the input of AddCycles. The combined result carries 0 steps, since a combination has no
// step count to check.
CyclesHeard Cycles(std::int64_t slotStart, int band, int station, int cycles, bool heard,
                   double snr = 0, int slotsCombined = -1) {
    CyclesHeard c;
    c.combined = Result(slotStart, band, station, heard, 0, snr);
    c.cycles = cycles;
    // A negative count stands for "as many slots as cycles". An explicit 0 is passed on as 0,
    // which the case with no slot combined relies on.
    c.slotsCombined = slotsCombined < 0 ? cycles : slotsCombined;
    return c;
}

// Makes the stored form of a combination directly, without a history, so that the text functions
// can be tested alone. The counts are narrowed to std::int8_t, as the cell holds them.
CombinedCell Combination(std::int64_t slotStart, int cycles, float snr, bool heard = true) {
    CombinedCell c;
    c.slotStartUtcMs = slotStart;
    c.cycles = std::int8_t(cycles);
    c.slotsCombined = std::int8_t(cycles);
    c.snrDb = snr;
    c.heard = heard;
    return c;
}

// Like Combination, but for a single slot: the cell that the history would hand out, built by hand
// for the text tests.
HeardCell Heard(std::int64_t slotStart, int steps, float snr, bool heard = true) {
    HeardCell c;
    c.slotStartUtcMs = slotStart;
    c.steps = std::int8_t(steps);
    c.snrDb = snr;
    c.heard = heard;
    return c;
}

} // namespace

TEST(HeardHistory, CyclesStartAtWholeThreeMinutesOfUtc) {
    // Holds only if noon is an exact multiple of the cycle length, so cycle numbers count whole
    // three-minute steps from the UTC epoch.
    EXPECT_EQ(CycleOf(noon) * MsPerCycle, noon);
    EXPECT_EQ(CycleOf(noon - 1), CycleOf(noon) - 1);
    EXPECT_EQ(CycleOf(noon + MsPerCycle - 1), CycleOf(noon));
    // Times before the epoch must round down. Plain integer division would round -1 towards zero
    // and put it into cycle 0, together with the first three minutes after the epoch.
    EXPECT_EQ(CycleOf(-1), -1);
}

// Which results make a ring: the latest slot of each station among the 19 before the one on the
// air, and only when heard.
TEST(HeardHistory, HeardInLastCycle) {
    // This is 12:16:10, 70 s into its cycle. The 19 slots before it reach back to 12:13:00, so the
    // window crosses a cycle boundary and cannot be taken from one cycle's cells. It spans 19
    // slots rather than 18 because a station returns after 18: its previous slot still counts
    // while the one just ended awaits its result.
    const std::int64_t onAir = noon + 5 * MsPerCycle + 7 * MsPerSlot; // a slot start
    // The expected value is the number of steps heard, 0 for no ring. A slot heard with 0 steps
    // still gives 1, so that it is not taken for one not heard. Station 9 on band 2 would by the
    // schedule start 110 s into a cycle, which is none of these slots: the start time given
    // decides, not the schedule.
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
    // Each case is asked at the first and at the last millisecond of the slot on the air. The
    // answer must be the same, as the window moves by whole slots and not with the clock.
    for (const auto& c : cases)
        for (std::int64_t now : {onAir, onAir + MsPerSlot - 1}) {
            HeardHistory h;
            h.Add(Result(c.slotStart, 2, 9, c.heard, c.steps));
            const auto rings = h.HeardInLastCycle(2, now);
            // The other 17 stations must stay at 0, so a result filed under a wrong station shows
            // up here.
            for (int s = 0; s < 18; ++s)
                EXPECT_EQ(rings[std::size_t(s)], s == 9 ? c.expected : 0) << c.what << " " << s;
            EXPECT_EQ(h.HeardInLastCycle(1, now), (std::array<int, 18>{})) << c.what;
        }
}

// A station's newer slot decides, heard or not; the one before stands until it comes.
TEST(HeardHistory, NewerSlotOfAStationDecides) {
    // At 12:03:30 the slots 19 and 1 back start at 12:00:20 and 12:03:20: the same place in two
    // successive cycles, both inside the window. That is the one moment when two slots of a
    // station compete.
    const std::int64_t onAir = noon + MsPerCycle + 3 * MsPerSlot;
    HeardHistory h;
    h.Add(Result(onAir - 19 * MsPerSlot, 0, 4, true, 3));
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 3);
    h.Add(Result(onAir - MsPerSlot, 0, 4, false, 0));
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 0);
    h.Add(Result(onAir - MsPerSlot, 0, 4, true, 2)); // the same slot measured again
    EXPECT_EQ(h.HeardInLastCycle(0, onAir)[4], 2);
    // The repeated measurement overwrote the cell of that cycle; the steps are those of the last
    // Add, not the largest or the first.
    EXPECT_EQ(h.Cell(0, 4, CycleOf(onAir - MsPerSlot))->steps, 2);
}

// Follows one station through three cycles, heard twice and then not, to tell apart what was
// measured from what was heard.
TEST(HeardHistory, CellsAndLastHeard) {
    HeardHistory h;
    EXPECT_TRUE(h.Empty());
    EXPECT_FALSE(h.NewestCycle());
    const std::int64_t c0 = noon, c1 = noon + MsPerCycle, c2 = noon + 2 * MsPerCycle;
    h.Add(Result(SlotOf(c0, 5, 1), 1, 5, true, 4, 12.34));
    h.Add(Result(SlotOf(c1, 5, 1), 1, 5, true, 2, 3.0));
    h.Add(Result(SlotOf(c2, 5, 1), 1, 5, false, 0, -4.0));
    h.Add(Result(SlotOf(c2, 6, 1), 1, 6, false, 0, -4.0));
    EXPECT_EQ(h.NewestCycle(), CycleOf(c2));
    // The revision rises by one for each result taken in, those not heard included.
    EXPECT_EQ(h.Revision(), 4u);

    const auto cell = h.Cell(1, 5, CycleOf(c0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->slotStartUtcMs, SlotOf(c0, 5, 1));
    EXPECT_TRUE(cell->heard);
    EXPECT_EQ(cell->steps, 4);
    // The result's SNR is a double and the cell's a float, so the comparison is made with 12.34f
    // and a float's tolerance.
    EXPECT_FLOAT_EQ(cell->snrDb, 12.34f);
    EXPECT_FALSE(h.Cell(1, 6, CycleOf(c0))); // not measured
    EXPECT_FALSE(h.Cell(0, 5, CycleOf(c0))); // another band
    EXPECT_FALSE(h.Cell(1, 5, CycleOf(c0) - 1));

    // LastHeard takes the station first and then the band, the reverse of Cell. It passes over the
    // slot not heard in c2 and goes back to c1.
    const auto last = h.LastHeard(5, 1); // the latest slot heard, not the latest measured
    ASSERT_TRUE(last);
    EXPECT_EQ(last->slotStartUtcMs, SlotOf(c1, 5, 1));
    // Station 6 was measured but not heard, which gives nothing, just like a band without results.
    EXPECT_FALSE(h.LastHeard(6, 1));
    EXPECT_FALSE(h.LastHeard(5, 0));
}

TEST(HeardHistory, ResultsOutOfRangeAreIgnored) {
    HeardHistory h;
    // One step outside each end of the valid ranges, bands 0 to 4 and stations 0 to 17. Only the
    // first pair names its type; the braced ones after it are built as the same type.
    for (auto [band, station] : {std::pair{-1, 0}, {5, 0}, {0, -1}, {0, 18}})
        h.Add(Result(noon, band, station, true, 4));
    EXPECT_TRUE(h.Empty());
    // An ignored result must leave the revision alone, so that it does not look like a change.
    EXPECT_EQ(h.Revision(), 0u);
    // Queries check their ranges too and answer with nothing, or with zeros, instead of reading
    // outside the store.
    EXPECT_FALSE(h.Cell(5, 0, CycleOf(noon)));
    EXPECT_FALSE(h.LastHeard(18, 0));
    EXPECT_EQ(h.HeardInLastCycle(7, noon), (std::array<int, 18>{}));
}

// A day of cycles is held behind the newest; older ones are let go, and older results ignored.
TEST(HeardHistory, HoldsOneDay) {
    HeardHistory h;
    h.Add(Result(SlotOf(noon, 0, 0), 0, 0, true, 1));
    // A day is 480 cycles of three minutes. Both results are for station 0 on band 0, so their
    // cells differ in the cycle alone.
    const std::int64_t dayLater = noon + CyclesPerDay * MsPerCycle;
    h.Add(Result(SlotOf(dayLater, 0, 0), 0, 0, true, 2));
    // The newest cycle and the one 480 before it are held together, which makes 481 cycles. A
    // store with room for just CyclesPerDay would have overwritten the old cell with the new one.
    EXPECT_TRUE(h.Cell(0, 0, CycleOf(noon))); // exactly a day back: still shown
    // Moves the newest cycle on by one, to 481 after noon. This result of another station is what
    // drops station 0's cell: age is counted from the newest cycle of the whole history, not of
    // each station.
    h.Add(Result(SlotOf(dayLater + MsPerCycle, 1, 0), 0, 1, true, 2));
    EXPECT_FALSE(h.Cell(0, 0, CycleOf(noon)));
    h.Add(Result(SlotOf(noon, 2, 0), 0, 2, true, 2));
    EXPECT_FALSE(h.Cell(0, 2, CycleOf(noon)));
    // Three results were taken in; the fourth was too old and left no trace.
    EXPECT_EQ(h.Revision(), 3u);
    // Out of order within the day is fine.
    h.Add(Result(SlotOf(noon + 7 * MsPerCycle, 3, 0), 0, 3, true, 3));
    // The newest cycle is 481 after noon, so this one lies 474 back and is accepted although newer
    // ones came first.
    EXPECT_TRUE(h.Cell(0, 3, CycleOf(noon) + 7));
}

TEST(HeardHistory, PowerOfSteps) {
    // Indexed by the number of steps. Each further step is a tenth of the power before, and 0 and
    // 5 lie just outside the four that have one.
    const char* expected[] = {"", "100 W", "10 W", "1 W", "0.1 W", ""};
    for (int steps = 0; steps <= 5; ++steps)
        EXPECT_EQ(PowerOfSteps(steps), expected[steps]) << steps;
}

TEST(HeardHistory, LastHeardText) {
    const std::int64_t t = noon + 40 * MsPerSlot;
    // The age counts from the slot's start and is rounded down: 10 min 30 s gives 10 min, one
    // millisecond short of an hour gives 59 min, and 23 h 59 min gives 23 h. The SNR is rounded to
    // the nearest whole dB with its sign, so 15.5 becomes +16 and 0.2 becomes +0. A station heard
    // with 0 steps is told as 100 W, like one heard with 1.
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
    const std::int64_t cycle = CycleOf(noon + 3 * MsPerCycle); // 12:09 UTC
    // A measured cell is told with its own start time, cut to the minute: 110 s after 12:09 is
    // 12:10:50, shown as 12:10. Without a cell the time is worked out from station and band: 10 +
    // 4 = 14 slots, or 140 s, gives 12:11, while 17 + 4 wraps to slot 3 and stays at 12:09.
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

// A station's cycles combined are held beside its slot, apart for 3 and for 5 cycles; a later
// combination of the same count replaces the earlier; other counts and places are ignored.
TEST(HeardHistory, CyclesCombined) {
    const std::int64_t slot = SlotOf(noon, 7, 2);
    const std::int64_t cycle = CycleOf(slot);
    const struct {
        const char* what;
        std::vector<CyclesHeard> taken;
        // Three states each: no value when no combination is held, false when one is held but not
        // heard, true when heard.
        std::optional<bool> heard3, heard5; // nothing: none held
        // Compared only where a combination is held; the zeros elsewhere are fillers.
        float snr3, snr5;
        std::optional<int> fewestHeard; // CombinedHeard: the fewest cycles heard
    } cases[] = {
        {"none", {}, {}, {}, 0, 0, {}},
        {"3 heard", {Cycles(slot, 2, 7, 3, true, -28.5)}, true, {}, -28.5f, 0, 3},
        {"5 heard", {Cycles(slot, 2, 7, 5, true, -30.1)}, {}, true, 0, -30.1f, 5},
        {"3 not heard, 5 heard",
         {Cycles(slot, 2, 7, 3, false, -25), Cycles(slot, 2, 7, 5, true, -29)},
         false,
         true,
         -25,
         -29,
         5},
        {"both heard: 3 is told",
         {Cycles(slot, 2, 7, 3, true, -27), Cycles(slot, 2, 7, 5, true, -29)},
         true,
         true,
         -27,
         -29,
         3},
        {"neither heard",
         {Cycles(slot, 2, 7, 3, false, -20), Cycles(slot, 2, 7, 5, false, -21)},
         false,
         false,
         -20,
         -21,
         {}},
        {"a later 3 replaces",
         {Cycles(slot, 2, 7, 3, true, -28), Cycles(slot, 2, 7, 3, false, -22)},
         false,
         {},
         -22,
         0,
         {}},
        {"other counts ignored",
         {Cycles(slot, 2, 7, 1, true), Cycles(slot, 2, 7, 4, true), Cycles(slot, 2, 7, 10, true),
          Cycles(slot, 2, 7, 0, true)},
         {},
         {},
         0,
         0,
         {}},
        {"no slot combined: ignored", {Cycles(slot, 2, 7, 3, true, 0, 0)}, {}, {}, 0, 0, {}},
        {"out of range ignored",
         {Cycles(slot, -1, 7, 3, true), Cycles(slot, 5, 7, 3, true), Cycles(slot, 2, -1, 3, true),
          Cycles(slot, 2, 18, 5, true)},
         {},
         {},
         0,
         0,
         {}},
    };
    for (const auto& c : cases) {
        // A new history for each case, so that no combination is left over from the case before.
        HeardHistory h;
        for (const CyclesHeard& t : c.taken)
            h.AddCycles(t);
        // Naming std::tuple in the first element lets the braced second one be built as the same
        // type. Both counts go through the same checks, which shows that storing one does not
        // disturb the other.
        for (auto [cycles, heard, snr] : {std::tuple{3, c.heard3, c.snr3}, {5, c.heard5, c.snr5}}) {
            const auto got = h.Combined(2, 7, cycle, cycles);
            // Must be an ASSERT: once both agree on having a value, reading *heard below is valid
            // whenever something was found.
            ASSERT_EQ(got.has_value(), heard.has_value()) << c.what << " " << cycles;
            if (!got)
                continue;
            EXPECT_EQ(got->heard, *heard) << c.what << " " << cycles;
            EXPECT_FLOAT_EQ(got->snrDb, snr) << c.what << " " << cycles;
            EXPECT_EQ(got->cycles, cycles) << c.what;
            EXPECT_EQ(got->slotsCombined, cycles) << c.what;
            EXPECT_EQ(got->slotStartUtcMs, slot) << c.what;
        }
        // Looks at the combination of 3 before that of 5 and skips one not heard, so 3 not heard
        // with 5 heard gives 5.
        const auto fewest = h.CombinedHeard(2, 7, cycle);
        ASSERT_EQ(fewest.has_value(), c.fewestHeard.has_value()) << c.what;
        if (fewest) {
            EXPECT_EQ(fewest->cycles, *c.fewestHeard) << c.what;
        }
        // Nothing else is held, and no slot is measured by a combination.
        EXPECT_FALSE(h.Cell(2, 7, cycle)) << c.what;
        // The nearest neighbours in cycle, band and station stay empty, and a count of 4 finds
        // nothing instead of falling back to 3 or 5.
        EXPECT_FALSE(h.Combined(2, 7, cycle + 1, 3)) << c.what;
        EXPECT_FALSE(h.Combined(1, 7, cycle, 3)) << c.what;
        EXPECT_FALSE(h.Combined(2, 6, cycle, 5)) << c.what;
        EXPECT_FALSE(h.Combined(2, 7, cycle, 4)) << c.what;
        EXPECT_FALSE(h.LastHeard(7, 2)) << c.what;
    }
    // Asked out of range: nothing.
    HeardHistory h;
    h.AddCycles(Cycles(slot, 2, 7, 3, true));
    EXPECT_EQ(h.Revision(), 1u);
    for (auto [band, station] : {std::pair{-1, 7}, {5, 7}, {2, -1}, {2, 18}}) {
        EXPECT_FALSE(h.Combined(band, station, cycle, 3));
        EXPECT_FALSE(h.CombinedHeard(band, station, cycle));
    }
    // More slots combined than cycles: no more than the cycles counted.
    h.AddCycles(Cycles(slot, 2, 7, 3, true, 0, 9));
    // A count of 9 is cut to the 3 cycles; the 2 of 5 below is kept, since a combination may lack
    // some of its slots.
    EXPECT_EQ(h.Combined(2, 7, cycle, 3)->slotsCombined, 3);
    h.AddCycles(Cycles(slot, 2, 7, 5, true, 0, 2));
    EXPECT_EQ(h.Combined(2, 7, cycle, 5)->slotsCombined, 2);
}

// The faint rings: a station heard combined at its latest slot among the 19 before the one on the
// air, counted as the rings are.
TEST(HeardHistory, HeardCombinedInLastCycle) {
    // The same moment as for the single-slot rings, 12:16:10, so both kinds are held to the same
    // window from 12:13:00 on.
    const std::int64_t onAir = noon + 5 * MsPerCycle + 7 * MsPerSlot; // a slot start
    const struct {
        const char* what;
        // Slots 19 and 1 back are one cycle apart and so are held side by side. The newer one is
        // judged by itself, by either of its counts, before anything older could be used.
        std::vector<CyclesHeard> taken;
        bool expected;
    } cases[] = {
        {"the slot just ended, 3", {Cycles(onAir - MsPerSlot, 2, 9, 3, true)}, true},
        {"the slot just ended, 5", {Cycles(onAir - MsPerSlot, 2, 9, 5, true)}, true},
        {"19 slots back", {Cycles(onAir - 19 * MsPerSlot, 2, 9, 5, true)}, true},
        {"20 slots back: too old", {Cycles(onAir - 20 * MsPerSlot, 2, 9, 5, true)}, false},
        {"the slot on the air (not yet ended)", {Cycles(onAir, 2, 9, 3, true)}, false},
        {"not heard", {Cycles(onAir - MsPerSlot, 2, 9, 3, false)}, false},
        {"3 not heard, 5 heard",
         {Cycles(onAir - MsPerSlot, 2, 9, 3, false), Cycles(onAir - MsPerSlot, 2, 9, 5, true)},
         true},
        {"3 heard, 5 not heard",
         {Cycles(onAir - MsPerSlot, 2, 9, 3, true), Cycles(onAir - MsPerSlot, 2, 9, 5, false)},
         true},
        {"a newer slot not heard decides",
         {Cycles(onAir - 19 * MsPerSlot, 2, 9, 5, true), Cycles(onAir - MsPerSlot, 2, 9, 3, false),
          Cycles(onAir - MsPerSlot, 2, 9, 5, false)},
         false},
        {"a newer slot heard decides, in either order",
         {Cycles(onAir - MsPerSlot, 2, 9, 5, true), Cycles(onAir - 19 * MsPerSlot, 2, 9, 3, false),
          Cycles(onAir - 19 * MsPerSlot, 2, 9, 5, false)},
         true},
    };
    for (const auto& c : cases)
        for (std::int64_t now : {onAir, onAir + MsPerSlot - 1}) {
            HeardHistory h;
            for (const CyclesHeard& t : c.taken)
                h.AddCycles(t);
            const auto heard = h.HeardCombinedInLastCycle(2, now);
            for (int s = 0; s < 18; ++s)
                EXPECT_EQ(heard[std::size_t(s)], s == 9 && c.expected) << c.what << " " << s;
            EXPECT_EQ(h.HeardCombinedInLastCycle(1, now), (std::array<bool, 18>{})) << c.what;
            EXPECT_EQ(h.HeardCombinedInLastCycle(5, now), (std::array<bool, 18>{})) << c.what;
            // The single-slot rings know nothing of it.
            EXPECT_EQ(h.HeardInLastCycle(2, now), (std::array<int, 18>{})) << c.what;
            // Gives the cell behind the ring, and only a heard one: with 3 not heard and 5 heard
            // it must be the one of 5.
            const auto cell = h.CombinedInLastCycle(2, 9, now);
            EXPECT_EQ(cell.has_value(), c.expected) << c.what;
            if (cell) {
                EXPECT_TRUE(cell->heard) << c.what;
            }
            EXPECT_FALSE(h.CombinedInLastCycle(2, 8, now)) << c.what;
        }
}

// Read back from the logs: a combination as new as the one held or newer replaces it, an older one
// does not; slots and combinations are merged apart.
TEST(HeardHistory, MergeKeepsTheNewestCombination) {
    const std::int64_t slot = SlotOf(noon, 3, 1);
    const std::int64_t cycle = CycleOf(slot);
    HeardHistory held;
    held.Add(Result(slot, 1, 3, false, 0, -26));
    held.AddCycles(Cycles(slot, 1, 3, 3, false, -27));
    held.AddCycles(Cycles(slot, 1, 3, 5, true, -29));
    // Makes a place for the next cycle that holds a combination alone, to show that the merge
    // keeps it without a measured slot.
    held.AddCycles(Cycles(slot + MsPerCycle, 1, 3, 5, true, -31)); // no slot of its own

    HeardHistory logs;
    logs.AddCycles(Cycles(slot, 1, 3, 3, true, -28));               // as new: replaces
    // Starts 10 s earlier, at 12:00:30, but still in the same cycle. It therefore competes for the
    // same place as the held one and loses by its start time.
    logs.AddCycles(Cycles(slot - 10'000, 1, 3, 5, false, -40));     // older: kept out
    logs.AddCycles(Cycles(SlotOf(noon, 4, 1), 1, 4, 5, true, -30)); // a station not held
    logs.Add(Result(SlotOf(noon, 4, 1), 1, 4, false, 0, -24));
    held.Merge(logs);

    EXPECT_FLOAT_EQ(held.Combined(1, 3, cycle, 3)->snrDb, -28);
    EXPECT_TRUE(held.Combined(1, 3, cycle, 3)->heard);
    EXPECT_FLOAT_EQ(held.Combined(1, 3, cycle, 5)->snrDb, -29);
    EXPECT_TRUE(held.Combined(1, 3, cycle, 5)->heard);
    EXPECT_FLOAT_EQ(held.Combined(1, 3, cycle + 1, 5)->snrDb, -31);
    EXPECT_FLOAT_EQ(held.Combined(1, 4, cycle, 5)->snrDb, -30);
    EXPECT_FALSE(held.Combined(1, 4, cycle, 3));
    EXPECT_FLOAT_EQ(held.Cell(1, 3, cycle)->snrDb, -26); // the slot itself untouched
    EXPECT_FLOAT_EQ(held.Cell(1, 4, cycle)->snrDb, -24);
    // The combination in this cycle must not make the slot look measured, not even after a merge.
    EXPECT_FALSE(held.Cell(1, 3, cycle + 1));

    // Merging what is held already changes nothing.
    HeardHistory again = held;
    // Every entry meets one of equal age, the case in which the merge replaces, so the outcome
    // must be the same as before.
    again.Merge(held);
    for (std::int64_t c : {cycle, cycle + 1})
        for (int s : {3, 4})
            for (int n : {3, 5}) {
                const auto a = again.Combined(1, s, c, n), b = held.Combined(1, s, c, n);
                ASSERT_EQ(a.has_value(), b.has_value());
                if (a) {
                    EXPECT_EQ(a->heard, b->heard);
                }
            }
}

// A day of combinations is held behind the newest cycle, as of slots.
TEST(HeardHistory, CombinationsHeldOneDay) {
    HeardHistory h;
    h.AddCycles(Cycles(SlotOf(noon, 0, 0), 0, 0, 3, true));
    const std::int64_t dayLater = noon + CyclesPerDay * MsPerCycle;
    h.Add(Result(SlotOf(dayLater, 0, 0), 0, 0, true, 2));
    EXPECT_TRUE(h.Combined(0, 0, CycleOf(noon), 3));
    // A combination moves the newest cycle on just as a slot does, and what falls out of the day
    // goes with it.
    h.AddCycles(Cycles(SlotOf(dayLater + MsPerCycle, 1, 0), 0, 1, 5, true));
    EXPECT_FALSE(h.Combined(0, 0, CycleOf(noon), 3));
    EXPECT_EQ(h.NewestCycle(), CycleOf(dayLater) + 1);
    const std::uint64_t revision = h.Revision();
    h.AddCycles(Cycles(SlotOf(noon, 2, 0), 0, 2, 3, true)); // older than a day: ignored
    EXPECT_FALSE(h.Combined(0, 2, CycleOf(noon), 3));
    EXPECT_EQ(h.Revision(), revision);
}

// The texts of a combination: the map's tooltip, and after a slot's own in the history.
TEST(HeardHistory, CombinedTexts) {
    const std::int64_t slot = noon + 3 * MsPerCycle + 110'000; // 5Z4B on band 0, 12:10:50
    // Both texts turn cycles into minutes, three for each: 5 cycles are 15 min. The tooltip rounds
    // to whole dB and the history to a tenth, so -26.56 reads -27 in one and -26.6 in the other.
    const struct {
        CombinedCell combined;
        const char* tooltip;
        const char* cell; // after "5Z4B 2024-06-21 12:10 UTC: not heard, -28.0 dB"
    } cases[] = {
        {Combination(slot, 5, -30.12f), "heard within the last 15 min (5 cycles combined), -30 dB",
         "; heard over the last 5 cycles (15 min), -30.1 dB"},
        {Combination(slot, 3, -26.56f), "heard within the last 9 min (3 cycles combined), -27 dB",
         "; heard over the last 3 cycles (9 min), -26.6 dB"},
        {Combination(slot, 3, 1.0f), "heard within the last 9 min (3 cycles combined), +1 dB",
         "; heard over the last 3 cycles (9 min), +1.0 dB"},
        {Combination(slot, 5, -31.0f, false), "", ""},
    };
    const std::int64_t cycle = CycleOf(slot);
    const std::string notHeard = "5Z4B 2024-06-21 12:10 UTC: not heard, -28.0 dB";
    for (const auto& c : cases) {
        EXPECT_EQ(CombinedHeardText(c.combined), c.tooltip);
        // The combination's text is appended as it stands, so it brings its own "; " in front.
        EXPECT_EQ(HistoryCellText(11, 0, cycle, Heard(slot, 0, -28.0f, false), c.combined),
                  notHeard + c.cell);
        // A slot heard, or not measured, tells only its own.
        EXPECT_EQ(HistoryCellText(11, 0, cycle, Heard(slot, 2, 3.0f), c.combined),
                  "5Z4B 2024-06-21 12:10 UTC: heard down to 10 W (2 steps), +3.0 dB");
        EXPECT_EQ(HistoryCellText(11, 0, cycle, std::nullopt, c.combined),
                  "5Z4B 2024-06-21 12:10 UTC: not measured");
    }
    EXPECT_EQ(HistoryCellText(11, 0, cycle, Heard(slot, 0, -28.0f, false), std::nullopt), notHeard);
}
