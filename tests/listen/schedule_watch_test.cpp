// SPDX-License-Identifier: GPL-3.0-or-later
// The schedule watch: from the station fitting each slot best, a clock a whole slot or more off
// and a beacon off its schedule; nothing said on noise and other signals, nor on a few slots.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/delay_tracker.h"
#include "listen/detector.h"
#include "listen/schedule_watch.h"
#include "listen/slot_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t start = 1797343800000; // 2026-12-15T14:10:00Z, a cycle's start
constexpr int band = 3;

int scheduledAt(std::int64_t utcMs, int on = band) {
    return BeaconIndexAt(utcMs % 86'400'000, on);
}
int index(std::string_view callSign) {
    for (int b = 0; b < BeaconCount; ++b)
        if (Beacons[std::size_t(b)].CallSign == callSign)
            return b;
    return -1;
}

// Slot i of the band: nothing fitting clearly, or `heard` fitting as given (the scheduled one
// heard, when it is the one scheduled).
SlotResult slot(int i, int heard = -1, double fit = 120, double margin = 30, int on = band) {
    SlotResult r;
    r.slotStartUtcMs = start + std::int64_t(i) * MsPerSlot;
    r.band = on;
    r.beacon = scheduledAt(r.slotStartUtcMs, on);
    if (heard >= 0) {
        r.heard = heard == r.beacon;
        r.bestStation = {heard, fit, margin};
    }
    return r;
}
// The station scheduled `k` slots after slot i.
int dueLater(int i, int k, int on = band) {
    return scheduledAt(start + std::int64_t(i + k) * MsPerSlot, on);
}

// One band's slots: a receiver on the band below, with the clock right, hears the same.
const std::string behind10 = "the clock seems 10 s behind: the stations heard are those due 10 s "
                             "later (or the receiver is on 21.150 MHz)";
const std::string ahead20 = "the clock seems 20 s ahead: the stations heard are those due 20 s "
                            "earlier";

TEST(ScheduleWatch, TableOfSlots) {
    const int offBeacon = index("4U1UN");
    const int host = index("W6WX");
    const int hostAt = [&] { // the first slot of W6WX on the band
        int i = 0;
        while (scheduledAt(start + i * MsPerSlot) != host)
            ++i;
        return i;
    }();
    struct Case {
        const char* name;
        int slots;
        std::function<SlotResult(int)> make;
        int firstSaid; // -1: never
        int lastSaid;  // the last slot after which it is still said
        std::string said;
        int clockSlots;
    };
    const Case cases[] = {
        {"the stations of the next slot: behind", 30, [](int i) { return slot(i, dueLater(i, 1)); },
         3, 29, behind10, 1},
        {"of two slots before: ahead", 30, [](int i) { return slot(i, dueLater(i, -2)); }, 3, 29,
         ahead20, -2},
        {"the next slot's on two bands", 30,
         [](int i) {
             const int on = i % 2 ? 1 : band;
             return slot(i, dueLater(i, 1, on), 120, 30, on);
         },
         3, 29, "the clock seems 10 s behind: the stations heard are those due 10 s later", 1},
        {"every other slot empty", 30,
         [](int i) { return i % 2 ? slot(i) : slot(i, dueLater(i, 1)); }, 6, 29, behind10, 1},
        {"fits not confident", 30, [](int i) { return slot(i, dueLater(i, 1), 20, 30); }, -1, 0, "",
         0},
        {"fits not clear", 30, [](int i) { return slot(i, dueLater(i, 1), 120, 5); }, -1, 0, "", 0},
        {"as scheduled", 60, [](int i) { return slot(i, scheduledAt(slot(i).slotStartUtcMs)); }, -1,
         0, "", 0},
        {"shifts that do not agree", 60, [](int i) { return slot(i, dueLater(i, i % 3 + 1)); }, -1,
         0, "", 0},
        {"half a cycle off: no clock, no beacon", 90, [](int i) { return slot(i, dueLater(i, 9)); },
         -1, 0, "", 0},
        {"three shifted among many heard as scheduled", 60,
         [](int i) {
             return i % 10 == 0 ? slot(i, dueLater(i, 1))
                                : slot(i, scheduledAt(slot(i).slotStartUtcMs));
         },
         -1, 0, "", 0},
        {"not measured", 30,
         [](int i) {
             SlotResult r = slot(i, dueLater(i, 1));
             r.audioProblem = SlotAudioProblem::Unusable;
             return r;
         },
         -1, 0, "", 0},
        // Set right after 10 slots: said while those slots are two thirds of the slots that tell.
        {"clock set right", 40,
         [](int i) {
             return i < 10 ? slot(i, dueLater(i, 1)) : slot(i, scheduledAt(slot(i).slotStartUtcMs));
         },
         3, 14, behind10, 0},
        // Then nothing fits: forgotten a quarter of an hour after the last slot that told.
        {"evidence stops", 110, [](int i) { return i < 10 ? slot(i, dueLater(i, 1)) : slot(i); }, 3,
         95, behind10, 0},
        // One beacon keys in another's slot every cycle, the others as scheduled.
        {"a beacon off its schedule", 120,
         [&](int i) {
             return (i - hostAt) % BeaconCount == 0 ? slot(i, offBeacon)
                                                    : slot(i, scheduledAt(slot(i).slotStartUtcMs));
         },
         hostAt + 2 * BeaconCount, 119,
         "4U1UN is heard in the slots of W6WX: that beacon seems off "
         "its schedule",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleWatch watch;
        for (int i = 0; i < c.slots; ++i) {
            watch.Add(c.make(i));
            const bool said = c.firstSaid >= 0 && i >= c.firstSaid && i <= c.lastSaid;
            ASSERT_EQ(watch.Said(),
                      said ? std::vector<std::string>{c.said} : std::vector<std::string>{})
                << "after slot " << i;
        }
        EXPECT_EQ(watch.ClockSlotsBehind(), c.clockSlots);
        watch.Reset();
        EXPECT_TRUE(watch.Said().empty());
    }
}

// The detector names the station keying in a slot: the scheduled one, or another in its place
// (steady or fading), clearly enough for the watch to take it.
TEST(ScheduleWatch, DetectorNamesTheStationKeying) {
    const std::int64_t slotMs = start + 4 * MsPerSlot;
    const int scheduled = scheduledAt(slotMs);
    struct Case {
        int keying; // in the slot
        double snrDb;
        Fading fading;
    };
    const Case cases[] = {
        {scheduled, -5, Fading::Steady},
        {(scheduled + 1) % BeaconCount, -5, Fading::Steady},
        {(scheduled + 7) % BeaconCount, 0, Fading::Moderate},
        {index("4U1UN") == scheduled ? index("W6WX") : index("4U1UN"), -8, Fading::Steady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Beacons[std::size_t(c.keying)].CallSign) + " at " +
                     std::to_string(c.snrDb) + " dB " + FadingName(c.fading));
        Settings settings;
        settings.seed = 12;
        settings.fading = c.fading;
        const std::vector<float> audio = SlotAudio(
            settings, {{std::string(Beacons[std::size_t(c.keying)].CallSign), c.snrDb, 30, 80}});
        const SlotResult r =
            MeasureSlot(audio, settings.sampleRate, double(slotMs), slotMs, band, settings.pitchHz);
        EXPECT_EQ(r.beacon, scheduled);
        EXPECT_EQ(r.heard, c.keying == scheduled);
        EXPECT_EQ(r.bestStation.beacon, c.keying);
        EXPECT_GE(r.bestStation.fitSigmas, ScheduleWatch::ConfidentSigmas);
        EXPECT_GE(r.bestStation.marginSigmas, ScheduleWatch::ClearSigmas);
    }
}

// Noise alone, and noise with a carrier, other CW, hum or static: a detector (in the delay
// tracker's window, searching widely while nothing is heard) never finds another station
// confidently and clearly, not even by half the margins, and the watch says nothing.
TEST(ScheduleWatch, NothingSaidOnNoiseAndOtherSignals) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "single-threaded and long: run in the plain and address-checked builds";
#endif
    struct Case {
        const char* name;
        Impairments impairments;
    };
    const Case cases[] = {
        {"noise", {}},
        {"a carrier and other CW",
         {.carriers = {{-60, 10, 0.01, 3, 30}}, .otherCw = {{40, 0, 22, 0}, {-110, 5, 30, 500}}}},
        {"hum and static", {.hum = {{50, -5, 10}}, .crashes = {{0.5, 25, 15}}}},
    };
    constexpr int slots = 2 * BeaconCount;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.sampleRate = 8000;
        settings.seed = 11;
        settings.impairments = c.impairments;
        BeaconSignal signal(settings);
        SlotDetector detector(8000, band, settings.pitchHz, double(start));
        DelayTracker delay;
        ScheduleWatch watch;
        int measured = 0;
        for (int second = 0; second < slots * SecondsPerSlot + 6; ++second)
            for (const SlotResult& r : detector.Feed(signal.Render(8000))) {
                delay.Add(r);
                detector.SetWindow(delay.Window());
                watch.Add(r);
                measured += r.audioProblem == SlotAudioProblem::None;
                const BestStation& b = r.bestStation;
                // (Hum and static together fit every station's keying alike: confident, not
                // clear.)
                EXPECT_FALSE(b.beacon >= 0 && b.beacon != r.beacon &&
                             b.fitSigmas >= ScheduleWatch::ConfidentSigmas / 2 &&
                             b.marginSigmas >= ScheduleWatch::ClearSigmas / 2)
                    << FormatUtcInstant(r.slotStartUtcMs) << " " << b.beacon << " " << b.fitSigmas
                    << " " << b.marginSigmas;
                EXPECT_TRUE(watch.Said().empty()) << FormatUtcInstant(r.slotStartUtcMs);
            }
        EXPECT_GE(measured, slots - 2);
    }
}

} // namespace
