// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver's offsets learned from the slots themselves, and a station's slots of several
// cycles combined, on generated audio through the real detector: a quiet hour teaches the
// receiver's tone error and delay, a retuned receiver is found again at once, and a station too
// weak for any one slot is heard over five cycles.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/cycle_combiner.h"
#include "listen/detector.h"
#include "listen/offset_learner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t start = 1797343800000; // 2026-12-15T14:10:00Z
constexpr std::int64_t cycleMs = MsPerSlot * BeaconCount;
constexpr int rate = 8000;

struct Slot {
    SlotResult result;
    SlotFitMaps maps;
    bool learned = false; // the learner, once this slot taught it
};

// A stream of `slots` slots of `band` from `start`, every station at `snrDb` at the receiver's
// offsets as `offsetsAt(slot index)` gives them, measured by one detector; the detector searches
// about what `learner` learned, when one is given, and teaches it each slot.
template <typename Offsets>
std::vector<Slot> stream(int band, int slots, double snrDb, Offsets offsetsAt,
                         OffsetLearner* learner, std::uint64_t seed) {
    Settings settings;
    settings.sampleRate = rate;
    settings.seed = seed;
    BeaconSignal signal(settings);
    for (int i = 0; i < slots; ++i) {
        const std::pair<double, double> at = offsetsAt(i);
        signal.AddStation(i * 10000.0, {ScheduledCallSign(start + i * MsPerSlot, band), snrDb,
                                        at.first, at.second});
    }
    SlotDetector detector(rate, band, 700, double(start));
    detector.KeepFitMaps(true);
    std::vector<Slot> out;
    for (int second = 0; second < slots * 10 + 2; ++second) {
        const std::vector<SlotResult> results = detector.Feed(signal.Render(rate));
        const std::vector<SlotFitMaps> maps = detector.TakeFitMaps();
        for (const SlotResult& r : results)
            for (const SlotFitMaps& m : maps)
                if (m.Wide().slotStartUtcMs == r.slotStartUtcMs) {
                    if (learner)
                        learner->Add(m.Wide(), r);
                    out.push_back({r, m, learner && learner->Learned()});
                }
        if (learner)
            detector.SetNarrowSearch(learner->Narrow());
    }
    return out;
}

TEST(OffsetLearner, QuietHourTeachesTheReceiversOffsets) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an hour of audio on one thread: run in the plain and address-checked builds";
#endif
    // Every station at -27 dB: now and then one slot alone hears one. Learned within the first
    // five minutes, and kept.
    constexpr double hz = -42.5, ms = 230;
    OffsetLearner learner;
    const std::vector<Slot> slots = stream(
        3, 360, -27,
        [&](int) {
            return std::pair{hz, ms};
        },
        &learner, 11);
    ASSERT_GE(slots.size(), 358u);
    EXPECT_TRUE(learner.Learned());
    EXPECT_NEAR(learner.OffsetHz(), hz, 2);
    EXPECT_NEAR(learner.OffsetMs(), ms, 30);
    EXPECT_EQ(learner.SlotsInSum(), OffsetLearner::SlotsSummed);
    for (std::size_t i = 30; i < slots.size(); ++i)
        EXPECT_TRUE(slots[i].learned) << i;
}

TEST(OffsetLearner, RetunedReceiverFoundAgain) {
    // Learned at -15 dB, then the receiver is retuned: the tone moves 40 Hz. The wide search
    // finds the next slot at once, and the narrow search follows within a few slots.
    constexpr int retuneAt = 18;
    const auto offsets = [](int i) { return std::pair{i < retuneAt ? 20.0 : 60.0, 120.0}; };
    OffsetLearner learner;
    const std::vector<Slot> slots = stream(0, retuneAt + 12, -15, offsets, &learner, 12);
    ASSERT_EQ(slots.size(), std::size_t(retuneAt + 12));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(slots[i].result.heard);
        EXPECT_NEAR(slots[i].result.offsetHz, offsets(int(i)).first, 2);
        // From the second slot after the retune, measured about the new offsets.
        if (i >= retuneAt + 2) {
            EXPECT_NEAR(slots[i].maps.signs.front().near.firstHz +
                            slots[i].maps.signs.front().near.bins / 2 *
                                slots[i].maps.signs.front().near.hzStep,
                        60, 2);
        }
    }
    EXPECT_TRUE(learner.Learned());
    EXPECT_NEAR(learner.OffsetHz(), 60, 1);
    EXPECT_NEAR(learner.OffsetMs(), 120, 20);
}

// A made-up wide map (+-1 s, +-150 Hz) whose noise is flat: every cell at its mean.
FitMap flatMap() {
    FitMap map;
    map.rows = 101;
    map.bins = 301;
    map.firstMs = -1000;
    map.firstHz = -150;
    map.pieces = 25;
    map.keyedSamples = 1000;
    map.values.assign(std::size_t(map.rows * map.bins), float(map.pieces));
    return map;
}

// Maps made up, the sum's noise flat: a peak 3 deviations up in one cell of each slot's map,
// for 120 slots at one cell and then at another. The sum holds at least the last SlotsSummed
// slots and never more than those and one block filling, its memory bounded; once whole blocks
// of the second cell's slots fill it, the first cell has left.
TEST(OffsetLearner, WholeBlocksLeaveTheSum) {
    FitMap map = flatMap();
    const auto peakAt = [&](int row, int bin) {
        map.values = flatMap().values;
        map.values[std::size_t(row * map.bins + bin)] = float(map.pieces + 3 * 5);
    };
    constexpr int moveAt = 120;
    OffsetLearner learner;
    std::size_t mostBytes = 0;
    for (int i = 0; i < 2 * moveAt; ++i) {
        SCOPED_TRACE(i);
        if (i == 0 || i == moveAt)
            i == 0 ? peakAt(50, 100) : peakAt(60, 220);
        learner.Add(map, SlotResult{});
        EXPECT_GE(learner.SlotsInSum(), std::min(i + 1, OffsetLearner::SlotsSummed));
        EXPECT_LT(learner.SlotsInSum(), OffsetLearner::SlotsSummed + OffsetLearner::BlockSlots);
        mostBytes = std::max(mostBytes, learner.MemoryBytes());
        if (i >= 10 && i < moveAt) {
            EXPECT_TRUE(learner.Learned());
            EXPECT_NEAR(learner.OffsetHz(), -50, 0.5);
            EXPECT_NEAR(learner.OffsetMs(), 0, 10);
        }
    }
    EXPECT_TRUE(learner.Learned());
    EXPECT_NEAR(learner.OffsetHz(), 70, 0.5);
    EXPECT_NEAR(learner.OffsetMs(), 200, 10);
    // The peak of the second cell's slots alone.
    OffsetLearner fresh;
    for (int i = 0; i < learner.SlotsInSum(); ++i)
        fresh.Add(map, SlotResult{});
    EXPECT_NEAR(learner.PeakZ(), fresh.PeakZ(), 1e-3);
    EXPECT_LE(mostBytes, std::size_t(2) << 20);
}

// Slots cut while the delay was searched widely, about no delay, then about the delay found: the
// keying just beyond the first maps' edge fitted there in part, and is not what is learned.
TEST(OffsetLearner, CentreMovedAtOnceStartsAfresh) {
    FitMap map = flatMap();
    const auto peakAt = [&](double centreMs, int row) {
        map.centreMs = centreMs;
        map.values = flatMap().values;
        map.values[std::size_t(row * map.bins + 170)] = float(map.pieces + 8 * 5);
    };
    OffsetLearner learner;
    peakAt(0, 100); // +1000 ms: the edge
    for (int i = 0; i < 4; ++i)
        learner.Add(map, SlotResult{});
    ASSERT_TRUE(learner.Learned());
    EXPECT_NEAR(learner.OffsetMs(), 1000, 10);
    // The delay found, 1570 ms; then drifting 3 ms a slot, which is followed and kept.
    for (int i = 0; i < 3; ++i) {
        peakAt(1570 + 3 * i, 53);
        learner.Add(map, SlotResult{});
    }
    EXPECT_EQ(learner.SlotsInSum(), 3);
    EXPECT_TRUE(learner.Learned());
    EXPECT_NEAR(learner.OffsetMs(), 60, 10);
    EXPECT_NEAR(learner.OffsetHz(), 20, 0.5);
}

// After a retune the slots kept from before hold nothing at the new tone: the sum there is of the
// slots since, and says so.
TEST(CycleCombiner, SlotsFromBeforeARetuneAreNotCounted) {
    constexpr std::int64_t cycle = 180'000;
    const auto mapAt = [](std::int64_t slotMs) {
        SlotFitMaps maps;
        maps.signs.resize(1);
        maps.signs[0].wide = flatMap();
        maps.signs[0].wide.slotStartUtcMs = slotMs;
        return maps;
    };
    const NarrowSearch before{.on = true, .offsetHz = 30, .offsetMs = 50};
    const NarrowSearch after{.on = true, .offsetHz = -10, .offsetMs = 50};
    CycleCombiner combiner;
    const std::int64_t first = 1797343800000;
    for (int c = 0; c < 4; ++c)
        combiner.Add(mapAt(first + c * cycle), before);
    combiner.Add(mapAt(first + 4 * cycle), after);
    SlotResult slot;
    slot.slotStartUtcMs = first + 4 * cycle;
    int slots = -1;
    combiner.Combined(slot, 5, after, &slots);
    EXPECT_EQ(slots, 1);
    combiner.Combined(slot, 5, before, &slots);
    EXPECT_EQ(slots, 0) << "nothing of this slot was kept at the old tone";
}

// One slot of `band` at `slotMs` alone (the station at `snrDb`, or nobody below -90 dB), measured
// about the receiver's offsets as if learned; keyed as `sign` when given.
Slot oneSlot(int band, std::int64_t slotMs, double snrDb, const NarrowSearch& narrow,
             std::uint64_t seed, std::string sign = {}) {
    Settings settings;
    settings.sampleRate = rate;
    settings.seed = seed;
    BeaconSignal signal(settings);
    if (snrDb > -90)
        signal.AddStation(1000, {sign.empty() ? ScheduledCallSign(slotMs, band) : sign, snrDb,
                                 narrow.offsetHz, narrow.offsetMs});
    SlotDetector detector(rate, band, 700, double(slotMs) - 1000);
    detector.SetNarrowSearch(narrow);
    detector.KeepFitMaps(true);
    std::vector<SlotResult> results = detector.Feed(signal.Render(rate * 11));
    std::vector<SlotFitMaps> maps = detector.TakeFitMaps();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(maps.size(), 1u);
    if (results.size() != 1 || maps.size() != 1)
        return {};
    return {results[0], maps[0]};
}

NarrowSearch learned() {
    NarrowSearch narrow;
    narrow.on = true;
    narrow.offsetHz = 33;
    narrow.offsetMs = 150;
    return narrow;
}

TEST(CycleCombiner, StationTooWeakForOneSlotHeardOverFiveCycles) {
    const NarrowSearch narrow = learned();
    constexpr int stations = 8;
    int single = 0, combined = 0, combinedThree = 0, noiseCombined = 0;
    for (int s = 0; s < stations; ++s) {
        const int band = s % BandCount;
        const std::int64_t last = start + (s + 20) * cycleMs + s * MsPerSlot;
        CycleCombiner withStation, noiseOnly;
        Slot newest, newestNoise;
        for (int c = 4; c >= 0; --c) {
            const std::int64_t at = last - c * cycleMs;
            newest = oneSlot(band, at, -30, narrow, 100 + s * 10 + c);
            newestNoise = oneSlot(band, at, -99, narrow, 200 + s * 10 + c);
            withStation.Add(newest.maps, narrow);
            noiseOnly.Add(newestNoise.maps, narrow);
            single += newest.result.heard;
        }
        const SlotResult r = withStation.Combined(newest.result, 5, narrow);
        const bool here = r.heard && std::abs(r.offsetHz - narrow.offsetHz) < 3 &&
                          std::abs(r.offsetMs - narrow.offsetMs) < 60;
        combined += here;
        combinedThree += withStation.Combined(newest.result, 3, narrow).heard;
        noiseCombined += noiseOnly.Combined(newestNoise.result, 5, narrow).heard;
        EXPECT_EQ(r.slotStartUtcMs, newest.result.slotStartUtcMs);
        EXPECT_EQ(r.beacon, newest.result.beacon);
        EXPECT_EQ(r.steps, 0);
        int slotsFive = 0, slotsThree = 0;
        withStation.Combined(newest.result, 5, narrow, &slotsFive);
        withStation.Combined(newest.result, 3, narrow, &slotsThree);
        EXPECT_EQ(slotsFive, 5);
        EXPECT_EQ(slotsThree, 3);
    }
    // About one slot in ten heard alone; most stations heard combined.
    EXPECT_LE(single, 10) << "of " << 5 * stations;
    EXPECT_GE(combined, stations / 2);
    EXPECT_GE(combined * 5, 2 * single);
    EXPECT_GE(combined, combinedThree);
    EXPECT_EQ(noiseCombined, 0);
}

// Hawaii's beacon keys KH6RS today, the table's KH6WO no more: its cycles are combined all the
// same.
TEST(CycleCombiner, HawaiisNewSignCombinedToo) {
    const NarrowSearch narrow = learned();
    int heard = 0, tried = 0;
    for (int band = 0; band < 3; ++band) {
        std::int64_t last = start + 30 * cycleMs;
        while (ScheduledCallSign(last, band) != "KH6WO")
            last += MsPerSlot;
        CycleCombiner combiner;
        Slot newest;
        for (int c = 4; c >= 0; --c) {
            newest = oneSlot(band, last - c * cycleMs, -28, narrow, 300 + band * 10 + c, "KH6RS");
            ASSERT_EQ(newest.maps.signs.size(), 2u);
            combiner.Add(newest.maps, narrow);
        }
        ++tried;
        heard += combiner.Combined(newest.result, 5, narrow).heard;
    }
    EXPECT_EQ(heard, tried);
}

} // namespace
