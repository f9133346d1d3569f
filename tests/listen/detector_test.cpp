// SPDX-License-Identifier: GPL-3.0-or-later
// The detector on synthesised slots with fixed seeds: found, measured and counted where the signal
// is well above what it needs, and not found where the scheduled station is not keying. The
// margins are wide: the figures near the limits are the benchmark's.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "listen/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t slotStart = 1797343800000; // 2026-12-15T14:10:00Z
constexpr int band = 0;
constexpr double pitch = 700;

// One slot with a second of the slot before it, as the detector searches it; stations key from
// the slot start.
std::vector<float> slotWithLeadIn(const Settings& settings, const std::vector<Station>& stations) {
    BeaconSignal signal(settings);
    for (const Station& s : stations)
        signal.AddStation(1000, s);
    return signal.Render(std::size_t(settings.sampleRate) * 11);
}

SlotResult measure(const Settings& settings, const std::vector<Station>& stations) {
    return MeasureSlot(slotWithLeadIn(settings, stations), settings.sampleRate,
                       double(slotStart - 1000), slotStart, band, settings.pitchHz);
}

Station scheduled(double snrDb, double offsetHz = 37.5, double offsetMs = 180) {
    return {ScheduledCallSign(slotStart, band), snrDb, offsetHz, offsetMs};
}

TEST(Detector, ScheduledStationFoundWithItsPowerSteps) {
    // Each dash 10 dB below the last: at +10 dB the 0.1 W dash is at -20 dB and still heard; at
    // 0 dB it is at -30 dB, where it is heard now and then only, and at -10 dB so is the 1 W dash.
    struct Case {
        double snrDb;
        int steps;
        double offsetHz;
        double offsetMs;
    };
    std::uint64_t seed = 1;
    for (const Case& c : {Case{10, 4, 37.5, 180}, Case{0, 3, -120, -640}, Case{-10, 2, 95, 870}}) {
        SCOPED_TRACE(c.snrDb);
        Settings settings;
        settings.seed = seed++;
        const SlotResult r = measure(settings, {scheduled(c.snrDb, c.offsetHz, c.offsetMs)});
        EXPECT_TRUE(r.heard);
        EXPECT_GE(r.steps, c.steps);
        EXPECT_LE(r.steps, c.steps + (c.steps < PowerSteps));
        EXPECT_EQ(r.slotStartUtcMs, slotStart);
        EXPECT_EQ(r.band, band);
        EXPECT_EQ(Beacons[std::size_t(r.beacon)].CallSign, ScheduledCallSign(slotStart, band));
        EXPECT_NEAR(r.offsetHz, c.offsetHz, 0.5);
        EXPECT_NEAR(r.offsetMs, c.offsetMs, 6);
    }
}

TEST(Detector, SnrMeasuredWithinOneDecibel) {
    for (double snr : {-10.0, 10.0})
        for (std::uint64_t seed : {11, 12, 13}) {
            SCOPED_TRACE(testing::Message() << snr << " dB, seed " << seed);
            Settings settings;
            settings.seed = seed;
            const SlotResult r = measure(settings, {scheduled(snr)});
            EXPECT_NEAR(r.snrDb, snr, 1);
            EXPECT_NEAR(r.dashDb[0], snr, 1);
            if (snr > 0) { // a dash at -20 dB is measured within a few dB only
                EXPECT_NEAR(r.dashDb[1], snr - 10, 1);
            }
        }
}

TEST(Detector, NoiseAloneNotHeard) {
    for (int rate : {8000, 12000, 48000})
        for (std::uint64_t seed : {21, 22, 23}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, seed " << seed);
            Settings settings;
            settings.sampleRate = rate;
            settings.seed = seed;
            const SlotResult r = measure(settings, {});
            EXPECT_FALSE(r.heard);
            EXPECT_EQ(r.steps, 0);
            EXPECT_LT(r.snrDb, -20) << "what noise alone measures at the best fit";
        }
}

TEST(Detector, AnotherStationKeyingIsNotTheScheduledOne) {
    // A beacon off its schedule, strong, where the scheduled station is silent: every other call
    // sign in turn, keyed at the slot start on the pitch.
    const std::string expected = ScheduledCallSign(slotStart, band);
    std::uint64_t seed = 100;
    for (const TBaken& b : Beacons) {
        if (b.CallSign == expected)
            continue;
        SCOPED_TRACE(std::string(b.CallSign));
        Settings settings;
        settings.seed = seed++;
        const SlotResult r = measure(settings, {{std::string(b.CallSign), 0, 0, 0}});
        EXPECT_FALSE(r.heard);
        EXPECT_EQ(Beacons[std::size_t(r.beacon)].CallSign, expected);
    }
}

TEST(Detector, SampleRatesAndFading) {
    struct Case {
        int rate;
        Fading fading;
        double snrDb;
    };
    std::uint64_t seed = 40;
    for (const Case& c : {Case{8000, Fading::Steady, -10}, Case{11025, Fading::Steady, -10},
                          Case{44100, Fading::Steady, -10}, Case{48000, Fading::Steady, -10},
                          Case{12000, Fading::Moderate, 0}, Case{12000, Fading::Poor, 0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << FadingName(c.fading));
        Settings settings;
        settings.sampleRate = c.rate;
        settings.fading = c.fading;
        settings.seed = seed++;
        const SlotResult r = measure(settings, {scheduled(c.snrDb, -60, -250)});
        EXPECT_TRUE(r.heard);
        EXPECT_NEAR(r.offsetHz, -60, 2);
        EXPECT_NEAR(r.offsetMs, -250, 10);
    }
}

// About learned offsets (the tone 37.5 Hz from the pitch, the keying 180 ms late): a station at
// them and one 1.5 Hz off (beyond the core, within the whole narrow search) are found; a steady
// carrier sitting at them, or noise alone, is not heard.
TEST(Detector, NarrowSearchAboutLearnedOffsets) {
    NarrowSearch narrow;
    narrow.on = true;
    narrow.offsetHz = 37.5;
    narrow.offsetMs = 180;
    struct Case {
        const char* name;
        double stationDb, stationHz; // no station below -90 dB
        double carrierDb;            // no carrier below -90 dB
    };
    std::uint64_t seed = 300;
    for (const Case& c :
         {Case{"at the learned tone", -22, 37.5, -99}, Case{"1.5 Hz off it", -22, 39, -99},
          Case{"a strong carrier there", -99, 0, -5}, Case{"a weak carrier there", -99, 0, -20},
          Case{"noise alone", -99, 0, -99}}) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.seed = seed++;
        if (c.carrierDb > -90)
            settings.impairments.carriers.push_back({.offsetHz = 37.5, .snrDb = c.carrierDb});
        std::vector<Station> stations;
        if (c.stationDb > -90)
            stations.push_back(scheduled(c.stationDb, c.stationHz, 180));
        SlotDetector detector(settings.sampleRate, band, pitch, double(slotStart - 1000));
        detector.SetNarrowSearch(narrow);
        std::vector<SlotResult> results = detector.Feed(slotWithLeadIn(settings, stations));
        for (const SlotResult& r : detector.Finish())
            results.push_back(r);
        ASSERT_EQ(results.size(), 1u);
        const SlotResult& r = results.front();
        EXPECT_EQ(r.heard, c.stationDb > -90);
        if (r.heard) {
            EXPECT_NEAR(r.offsetHz, c.stationHz, 0.5);
            EXPECT_NEAR(r.offsetMs, 180, 15);
        }
    }
}

TEST(Detector, StreamGivesEachWholeSlotInOrder) {
    // The stream starts 3.25 s before a slot boundary (and a fraction of a millisecond): that
    // first part is no whole slot. The scheduled station of each slot keys at these strengths.
    const double firstSampleMs = double(slotStart) - 3250.4;
    const std::vector<double> snrs = {0, -99, -10, 10};
    Settings settings;
    settings.seed = 7;
    BeaconSignal signal(settings);
    for (std::size_t i = 0; i < snrs.size(); ++i) {
        const std::int64_t slot = slotStart + std::int64_t(i) * 10000;
        if (snrs[i] > -90)
            signal.AddStation(double(slot) - firstSampleMs,
                              {ScheduledCallSign(slot, band), snrs[i], 20, 100});
    }
    const std::vector<float> audio =
        signal.Render(std::size_t((3.25 + 10 * snrs.size() + 2.5) * 12000));
    SlotDetector detector(12000, band, pitch, firstSampleMs);
    std::vector<SlotResult> results;
    for (std::size_t at = 0; at < audio.size(); at += 7777) {
        const std::span<const float> part(audio.data() + at,
                                          std::min<std::size_t>(7777, audio.size() - at));
        for (const SlotResult& r : detector.Feed(part))
            results.push_back(r);
    }
    ASSERT_EQ(results.size(), snrs.size());
    for (std::size_t i = 0; i < snrs.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int64_t slot = slotStart + std::int64_t(i) * 10000;
        EXPECT_EQ(results[i].slotStartUtcMs, slot);
        EXPECT_EQ(Beacons[std::size_t(results[i].beacon)].CallSign, ScheduledCallSign(slot, band));
        EXPECT_EQ(results[i].heard, snrs[i] > -90);
        if (results[i].heard) {
            EXPECT_NEAR(results[i].snrDb, snrs[i], 1.5);
            EXPECT_NEAR(results[i].offsetMs, 100, 6);
        }
    }
}

TEST(Detector, DetectorsOnSeveralThreadsAgree) {
    Settings settings;
    settings.seed = 5;
    const std::vector<float> audio = slotWithLeadIn(settings, {scheduled(-5)});
    const auto run = [&] {
        return MeasureSlot(audio, 12000, double(slotStart - 1000), slotStart, band, pitch);
    };
    const SlotResult alone = run();
    SlotResult a, b;
    std::thread ta([&] { a = run(); });
    std::thread tb([&] { b = run(); });
    ta.join();
    tb.join();
    for (const SlotResult& r : {a, b}) {
        EXPECT_TRUE(r.heard);
        EXPECT_EQ(r.snrDb, alone.snrDb);
        EXPECT_EQ(r.offsetHz, alone.offsetHz);
        EXPECT_EQ(r.offsetMs, alone.offsetMs);
    }
}

TEST(Detector, SettingsOutOfRangeRefused) {
    struct Case {
        double rate;
        int band;
        double pitch;
    };
    for (const Case& c :
         {Case{7999, 0, 700}, Case{48001, 0, 700}, Case{12000, -1, 700}, Case{12000, 5, 700},
          Case{12000, 0, 299}, Case{12000, 0, 3001}, Case{12000, 0, std::nan("")}}) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, band " << c.band << ", pitch " << c.pitch);
        EXPECT_FALSE(DetectorSettingsProblem(c.rate, c.band, c.pitch).empty());
        EXPECT_THROW(SlotDetector(c.rate, c.band, c.pitch, 0), std::invalid_argument);
    }
    EXPECT_EQ(DetectorSettingsProblem(8000, 4, 3000), "");
    const std::vector<float> tooShort(12000 * 5);
    EXPECT_THROW(MeasureSlot(tooShort, 12000, double(slotStart), slotStart, band, pitch),
                 std::invalid_argument);
}

} // namespace

// Audio later than the usual search: found by a window moved by the delay (and the drift), or by a
// wider search; the offset stays the keying's from the nominal slot start.
TEST(Detector, LateAudioFoundInItsWindow) {
    struct Case {
        const char* name;
        double lateMs;
        SearchWindow window;
        bool heard;
    };
    const std::vector<Case> cases = {
        {"2.5 s late, usual search", 2500, {}, false},
        {"2.5 s late, searched +-5 s", 2500, {0, 0, 0, 5000}, true},
        {"4.6 s late, searched +-5 s", 4600, {0, 0, 0, 5000}, true},
        {"1.2 s early, searched +-5 s", -1200, {0, 0, 0, 5000}, true},
        {"2.5 s late, at 2.2 s", 2500, {2200, 0, 0, 1000}, true},
        {"2.5 s late, at 1.2 s", 2500, {1200, 0, 0, 1000}, false},
        // 2000 ms at the anchor an hour before, 0.5 s more since.
        {"2.5 s late, drifting to it",
         2500,
         {2000, 500 / 3.6, double(slotStart - 3600000), 1000},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.seed = 21;
        BeaconSignal signal(settings);
        signal.AddStation(6000 + c.lateMs, scheduled(-5, 37.5, 0));
        const std::vector<float> audio = signal.Render(std::size_t(settings.sampleRate) * 22);
        const SlotResult r = MeasureSlot(audio, settings.sampleRate, double(slotStart - 6000),
                                         slotStart, band, settings.pitchHz, c.window);
        EXPECT_EQ(r.slotStartUtcMs, slotStart);
        EXPECT_EQ(r.heard, c.heard);
        if (c.heard) {
            EXPECT_NEAR(r.offsetMs, c.lateMs, 10);
            EXPECT_NEAR(r.snrDb, -5, 1.5);
        }
    }
}

// A stream's window changed between slots: each slot measured in the window set when it became
// whole, once, in order.
TEST(Detector, StreamFollowsItsWindow) {
    Settings settings;
    settings.seed = 22;
    BeaconSignal signal(settings);
    for (int i = 0; i < 4; ++i)
        signal.AddStation(i * 10000.0 + 3000,
                          {ScheduledCallSign(slotStart + i * 10000, band), 0, -20, 0});
    const std::vector<float> audio = signal.Render(std::size_t(settings.sampleRate) * 50);
    SlotDetector detector(settings.sampleRate, band, settings.pitchHz, double(slotStart));
    detector.SetWindow({0, 0, 0, 5000});
    std::vector<SlotResult> results;
    for (std::size_t at = 0; at < audio.size(); at += 6000) {
        const std::span<const float> part(audio.data() + at,
                                          std::min<std::size_t>(6000, audio.size() - at));
        for (const SlotResult& r : detector.Feed(part)) {
            results.push_back(r);
            if (r.heard)
                detector.SetWindow({r.offsetMs, 0, double(r.slotStartUtcMs), 1000});
        }
    }
    ASSERT_GE(results.size(), 3u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].slotStartUtcMs, slotStart + std::int64_t(i) * 10000);
        EXPECT_TRUE(results[i].heard);
        EXPECT_NEAR(results[i].offsetMs, 3000, 10);
    }
    EXPECT_NEAR(detector.Window().delayMs, 3000, 10);
    EXPECT_EQ(detector.Window().reachMs, SearchMs);
}
