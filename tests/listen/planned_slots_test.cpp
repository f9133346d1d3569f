// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring the slots a hopping receiver was tuned for: each on its own band, only those planned,
// also when the plan comes a little after the slot started, and nothing across a gap.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "listen/planned_slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr std::int64_t firstSlot = 1797343800000; // 2026-12-15T14:10:00Z
constexpr int rate = 12000;
constexpr std::size_t blockSamples = 1234; // about a tenth of a second

std::int64_t slotAt(int i) {
    return firstSlot + i * std::int64_t(10000);
}

// Audio from 1.5 s before the first slot through `slots` slots, in which slot i's station on
// band `bandOf(i)` keys at +10 dB, as a receiver retuned for each slot hears it.
std::vector<float> hoppingAudio(int slots, int (*bandOf)(int)) {
    Settings settings;
    settings.seed = 11;
    BeaconSignal signal(settings);
    for (int i = 0; i < slots; ++i)
        signal.AddStation(1500 + i * 10000.0,
                          {ScheduledCallSign(slotAt(i), bandOf(i)), 10, -40, 60});
    return signal.Render(std::size_t(rate) * std::size_t(1.5 + 10 * slots + 0.5));
}

int stepUp(int i) {
    return i % BandCount;
}

struct Feeder {
    PlannedSlots planned{rate, 700, 200};
    std::vector<SlotResult> results;
    // Feeds audio[from, to) in blocks, the audio's first sample at `startMs`, plus `skipMs`.
    void feed(const std::vector<float>& audio, std::size_t from, std::size_t to, double skipMs = 0) {
        const double startMs = double(firstSlot) - 1500 + skipMs;
        for (std::size_t at = from; at < to; at += blockSamples) {
            const std::size_t n = std::min(blockSamples, to - at);
            for (const SlotResult& r : planned.Feed({audio.data() + at, n},
                                                    startMs + double(at) * 1000 / rate))
                results.push_back(r);
        }
    }
    std::optional<SlotResult> resultFor(int slot) const {
        for (const SlotResult& r : results)
            if (r.slotStartUtcMs == slotAt(slot))
                return r;
        return std::nullopt;
    }
};

std::size_t sampleAt(int slot, double msAfter) {
    return std::size_t((1500 + slot * 10000.0 + msAfter) * rate / 1000);
}

} // namespace

TEST(PlannedSlots, EachPlannedSlotOnItsOwnBand) {
    const std::vector<float> audio = hoppingAudio(5, stepUp);
    Feeder f;
    // Planned as the receiver is read back, a few hundred ms ahead; slot 2 was not reached in
    // time, so not planned. Its station keys all the same: it is not measured.
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t planAt = sampleAt(i, -280);
        f.feed(audio, at, planAt);
        at = planAt;
        if (i != 2)
            f.planned.Plan(slotAt(i), stepUp(i));
    }
    f.feed(audio, at, audio.size());
    ASSERT_EQ(f.results.size(), 4u);
    for (int i : {0, 1, 3, 4}) {
        SCOPED_TRACE(i);
        const std::optional<SlotResult> r = f.resultFor(i);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->band, stepUp(i));
        EXPECT_EQ(Beacons[std::size_t(r->beacon)].CallSign, ScheduledCallSign(slotAt(i), stepUp(i)));
        EXPECT_TRUE(r->heard);
        EXPECT_NEAR(r->snrDb, 10, 1.5);
        EXPECT_NEAR(r->offsetMs, 60, 6);
    }
    EXPECT_FALSE(f.resultFor(2));
    EXPECT_EQ(f.planned.Pending(), 0u);
}

TEST(PlannedSlots, PlanThatComesLateAndGaps) {
    const std::vector<float> audio = hoppingAudio(3, stepUp);
    struct Case {
        const char* what;
        double planAfterMs; // when slot 1's plan comes, after its start in the audio
        double gapMs;       // audio missing from slot 1's fifth second on
        bool measured;
    };
    for (const Case& c : {Case{"on time", -300, 0, true}, Case{"late, audio kept", 900, 0, true},
                          Case{"too late", 2500, 0, false}, Case{"gap", -300, 800, false},
                          Case{"short stray", -300, 15, true}}) {
        SCOPED_TRACE(c.what);
        Feeder f;
        const std::size_t planAt = sampleAt(1, c.planAfterMs), gapAt = sampleAt(1, 5000);
        f.feed(audio, 0, std::min(planAt, gapAt));
        f.planned.Plan(slotAt(1), 1);
        f.planned.Plan(slotAt(2), 2); // after the gap: whole again
        if (planAt < gapAt) {
            f.feed(audio, planAt, gapAt);
            f.feed(audio, gapAt, audio.size(), c.gapMs);
        } else {
            f.feed(audio, gapAt, audio.size());
        }
        EXPECT_EQ(f.resultFor(1).has_value(), c.measured);
        const std::optional<SlotResult> next = f.resultFor(2);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->heard);
        EXPECT_EQ(next->band, 2);
    }
}

TEST(PlannedSlots, SettingsOutOfRangeRefused) {
    EXPECT_THROW(PlannedSlots(rate, 5900, 200), std::invalid_argument);
}
