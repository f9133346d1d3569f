// SPDX-License-Identifier: GPL-3.0-or-later
// The detector on what real station audio holds besides the beacon: a few slots of each, with wide
// margins. The shares near the limits are the benchmark's (bench/listen/real_audio_bench).

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "listen/detector.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One minute past a whole three minutes, so this is the seventh slot of its cycle.
constexpr std::int64_t slotStart = 1797343800000; // 2026-12-15T14:10:00Z
constexpr int band = 0;
constexpr double leadMs = 3000; // audio before the slot: a receiver's filter and AGC settle

// Renders the lead and one whole slot, 13 s or 156000 samples at 12 kHz, and measures that slot.
// The audio does not depend on `slot`, which only tells the detector what time it is and so which
// station to look for.
SlotResult measure(const Settings& settings, const std::vector<Station>& stations,
                   std::int64_t slot = slotStart) {
    BeaconSignal signal(settings);
    // Stations key relative to the slot's start, which lies leadMs into the audio; their own
    // offsetMs comes on top.
    for (const Station& s : stations)
        signal.AddStation(leadMs, s);
    const std::vector<float> audio =
        signal.Render(std::size_t(double(settings.sampleRate) * (leadMs / 1000 + 10)));
    // The first sample's time must be the slot's start less the same lead, or the measured offsets
    // would shift by the difference.
    return MeasureSlot(audio, settings.sampleRate, double(slot) - leadMs, slot, band,
                       settings.pitchHz);
}

// Takes the call sign due at slotStart, so it fits only measurements of that default slot. The
// offsets are those the tests expect to read back.
Station scheduled(double snrDb, double offsetHz = 37.5, double offsetMs = 180) {
    return {ScheduledCallSign(slotStart, band), snrDb, offsetHz, offsetMs};
}

// One kind of disturbance, applied by `add` to settings that are otherwise the defaults. The
// sample rate can be set for each, as 8 kHz is below for one case.
struct Impairment {
    std::string name;
    std::function<void(Impairments&)> add;
    int sampleRate = 12000;
};

TEST(RealAudio, NothingButTheBandIsNeverABeacon) {
    const std::vector<Impairment> cases = {
        {"carrier -20 dB",
         [](Impairments& i) {
             // A carrier's first two values are its distance from the pitch in Hz and its level in
             // dB; 0 Hz puts it right where a beacon would be.
             i.carriers.push_back({60, -20});
         }},
        {"carrier +20 dB at the pitch",
         [](Impairments& i) {
             i.carriers.push_back({0, 20});
         }},
        {"drifting, swelling carrier",
         [](Impairments& i) {
             i.carriers.push_back({-80, -5, 0.05, 10, 8});
         }},
        {"hum comb, a line at the pitch",
         [](Impairments& i) {
             i.hum.push_back({50, -5, 10});
             i.bandPass.push_back({300, 2700, 8});
         }},
        {"other CW 80 Hz away",
         [](Impairments& i) {
             i.otherCw.push_back({80, -10, 22, 500});
         }},
        {"static crashes +40 dB",
         [](Impairments& i) {
             i.crashes.push_back({0.5, 40, 20});
         }},
        {"200 Hz CW filter",
         [](Impairments& i) {
             i.bandPass.push_back({600, 800, 8});
         }},
        {"noise 10 dB lower from 0.3 s before",
         [](Impairments& i) {
             // The lead lasts 3000 ms, so the level changes 2700 ms into the audio: nearly all of
             // the audio before the slot has another noise level than the slot itself.
             i.noiseSteps.push_back({leadMs - 300, -10});
         }},
        {"noise 20 dB higher from 0.3 s before",
         [](Impairments& i) {
             i.noiseSteps.push_back({leadMs - 300, 20});
         }},
        // Hum lines fill every frequency of a short spectrum: the bursts still read as bursts.
        {"hum comb with static crashes +25 dB, 8 kHz",
         [](Impairments& i) {
             i.hum.push_back({50, -5, 10});
             i.crashes.push_back({0.5, 25, 20});
         },
         8000},
        {"hum comb with static crashes +25 dB",
         [](Impairments& i) {
             i.hum.push_back({50, -5, 10});
             i.crashes.push_back({0.5, 25, 20});
         }},
    };
    // Seeds run on through cases and repeats, 300 to 332 here. A case inserted in the middle gives
    // those after it other noise, so new ones disturb least at the end.
    std::uint64_t seed = 300;
    for (const Impairment& c : cases)
        for (int repeat = 0; repeat < 3; ++repeat) {
            // The message is built before the seed is raised below, so it names the one this run
            // uses.
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            Settings settings;
            settings.sampleRate = c.sampleRate;
            settings.seed = seed++;
            c.add(settings.impairments);
            const SlotResult r = measure(settings, {});
            // Without this check, audio refused as silent or clipping would pass as "not heard"
            // though nothing had been measured.
            EXPECT_EQ(r.audioProblem, SlotAudioProblem::None);
            EXPECT_FALSE(r.heard);
            EXPECT_EQ(r.steps, 0);
        }
}

TEST(RealAudio, StationFoundThroughWhatTheBandHolds) {
    struct Case {
        std::string name;
        double snrDb;
        std::function<void(Impairments&)> add;
        int steps; // at least
    };
    const std::vector<Case> cases = {
        {"beside a 0 dB carrier 70 Hz away", -10,
         [](Impairments& i) {
             // Carriers are placed from the pitch and the station keys at 37.5 Hz, so this one is
             // at 107.5 Hz to be 70 Hz from the station.
             i.carriers.push_back({37.5 + 70, 0});
         },
         1},
        {"through static crashes +30 dB", -10,
         [](Impairments& i) {
             i.crashes.push_back({0.5, 30, 20});
         },
         1},
        {"+20 dB through a receiver's AGC", 20,
         [](Impairments& i) {
             i.bandPass.push_back({300, 2700, 8});
             i.agc.push_back({});
         },
         4},
        {"behind a 250 Hz CW filter", -10,
         [](Impairments& i) {
             i.bandPass.push_back({610, 860, 8});
         },
         1},
    };
    std::uint64_t seed = 400;
    for (const Case& c : cases)
        for (int repeat = 0; repeat < 2; ++repeat) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            Settings settings;
            settings.seed = seed++;
            c.add(settings.impairments);
            const SlotResult r = measure(settings, {scheduled(c.snrDb)});
            EXPECT_TRUE(r.heard);
            EXPECT_NEAR(r.snrDb, c.snrDb, 2);
            EXPECT_NEAR(r.offsetHz, 37.5, 1);
            EXPECT_NEAR(r.offsetMs, 180, 10);
            // A lower bound only: noise may let a weaker step through or hide it. The station at
            // +20 dB must show all four.
            EXPECT_GE(r.steps, c.steps);
        }
}

TEST(RealAudio, SilentOrClippingAudioIsNotMeasured) {
    struct Case {
        std::string name;
        std::function<void(Settings&)> set;
        SlotAudioProblem problem;
    };
    const std::vector<Case> cases = {
        {"receiver off",
         [](Settings& s) {
             // Silences run from one time to another in ms of the audio; an end of 1e300 lies
             // beyond any audio rendered.
             s.impairments.silences.push_back({0, 1e300});
         },
         SlotAudioProblem::Silent},
        {"noise, then the cable out 0.3 s before the slot",
         [](Settings& s) {
             s.impairments.silences.push_back({leadMs - 300, 1e300});
         },
         SlotAudioProblem::Silent},
        {"audio gone for most of the slot",
         [](Settings& s) {
             // From 4000 to 12000 ms of the audio, which is 8 of the slot's 10 seconds.
             s.impairments.silences.push_back({leadMs + 1000, leadMs + 9000});
         },
         SlotAudioProblem::Silent},
        {"an input clipping", [](Settings& s) { s.impairments.clipLevel = 2; },
         SlotAudioProblem::Clipping},
    };
    std::uint64_t seed = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.seed = seed++;
        c.set(settings);
        // A station at 0 dB is keying, so not hearing it follows from the audio's fault and not
        // from an empty band.
        const SlotResult r = measure(settings, {scheduled(0)});
        EXPECT_EQ(r.audioProblem, c.problem);
        EXPECT_FALSE(r.heard);
        EXPECT_STRNE(AudioProblemText(r.audioProblem), "");
    }
    // A short gap in the audio leaves the slot measured.
    Settings settings;
    settings.seed = seed;
    // 0.3 s of silence, from 8.5 to 8.8 s into the slot. The seed has moved on past the cases
    // above.
    settings.impairments.silences.push_back({leadMs + 8500, leadMs + 8800});
    EXPECT_EQ(measure(settings, {scheduled(0)}).audioProblem, SlotAudioProblem::None);
}

// The Hawaii station keys KH6RS today; the table (and so the log) keeps KH6WO.
TEST(RealAudio, HawaiiHeardUnderEitherSign) {
    // A slot of band 0 whose station is KH6WO.
    std::int64_t slot = slotStart;
    // Goes on slot by slot until the schedule reaches the station, within one cycle of 18 slots.
    // It ends only while the table holds KH6WO.
    while (ScheduledCallSign(slot, band) != "KH6WO")
        slot += 10000;
    for (const char* sign : {"KH6WO", "KH6RS"}) {
        SCOPED_TRACE(sign);
        Settings settings;
        settings.seed = 600;
        // The sign is given directly instead of through scheduled(), which would name the station
        // of slotStart; the slot found above is passed along for the same reason.
        const SlotResult r = measure(settings, {{sign, -10, -20, 100}}, slot);
        EXPECT_TRUE(r.heard);
        EXPECT_EQ(std::string(Beacons[std::size_t(r.beacon)].CallSign), "KH6WO");
        EXPECT_NEAR(r.snrDb, -10, 1.5);
    }
}

} // namespace
