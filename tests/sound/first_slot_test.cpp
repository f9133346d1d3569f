// SPDX-License-Identifier: GPL-3.0-or-later
// The first slot start after the program is started, as a user meets it: the real program,
// started on a private X server a few seconds before a slot boundary, plays to a null sink whose
// monitor is recorded from before the start. The recording holds the identification of the
// station on the air from that boundary on the first band, then the tone cue, and nothing before.
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "platform/clock.h"
#include "sound_recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

namespace {

// How long before a slot boundary the program is started, in milliseconds.
class FirstSlotAfterStart : public testing::TestWithParam<int> {};

// The recording ends this long after the boundary: the longest identification (4.35 s), the
// tick that starts the tone (up to 0.5 s later) and the tone's four dashes (4.48 s) are heard by
// then, and the next slot's identification is not yet.
constexpr Ms heardBy{9800};

} // namespace

TEST_P(FirstSlotAfterStart, CallSignThenTone) {
    const Ms before{GetParam()};
    Recorder recorder;
    ASSERT_TRUE(recorder.started());
    const Steady::time_point recordingStart = Steady::now();

    // The first boundary that leaves time to start the program ahead of it.
    const ClockReading now = SystemClock().Now();
    const Steady::time_point steadyNow = Steady::now();
    std::int64_t boundary = (now.localMsOfDay / MsPerSlot + 1) * MsPerSlot;
    while (boundary - now.localMsOfDay < before.count() + 100)
        boundary += MsPerSlot;
    const Steady::time_point boundaryAt = steadyNow + Ms(boundary - now.localMsOfDay);
    const int station = BeaconIndexAt(boundary % MsPerDay, 0);
    const std::string callSign(Beacons[std::size_t(station)].CallSign);

    std::this_thread::sleep_until(boundaryAt - before);
    // In the folder of the built map; no session bus, no receiver (see tests/app/e2e_test.sh);
    // why a clip was refused goes to the test's output. Ended by `timeout` once heard.
    const auto runFor = std::chrono::ceil<std::chrono::seconds>(before + heardBy + 500ms);
    ChildProcess program({ON_X_SERVER, "env", "-C", MAP_FOLDER,
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                          "HALVARO_RIGCTLD=127.0.0.1:1", "QT_LOGGING_RULES=halvaro.sound=true",
                          "timeout", "-k", "5", std::to_string(runFor.count()), HALVARO_PROGRAM});
    ASSERT_TRUE(program.started());
    std::this_thread::sleep_until(boundaryAt + heardBy);
    const std::vector<Sound> sounds = SoundsIn(recorder.stop());
    EXPECT_EQ(program.wait(), 124) << "the program did not run until it was stopped";

    const HeardMorse heard = MorseHeardIn(sounds);
    EXPECT_EQ(heard.text, callSign) << "the identification of the first slot start";
    ExpectToneCue(sounds, heard.end);
    ASSERT_FALSE(sounds.empty());
    // Its first element within the tick that starts the slot: a few milliseconds after the
    // boundary, less the clip's own silence before it and the server's latency; the recording's
    // start is known to some tens of milliseconds.
    const double firstHeard =
        std::chrono::duration<double, std::milli>(recordingStart - boundaryAt).count() +
        sounds.front().start;
    std::printf("started %lld ms before the boundary; %s heard %.0f ms after it\n",
                static_cast<long long>(before.count()), heard.text.c_str(), firstHeard);
    EXPECT_GT(firstHeard, -150);
    EXPECT_LT(firstHeard, 400);
}

INSTANTIATE_TEST_SUITE_P(Started, FirstSlotAfterStart, testing::Values(FIRST_SLOT_LEADS_MS),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param / 1000) + "sBefore";
                         });
