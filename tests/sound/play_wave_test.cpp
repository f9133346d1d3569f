// SPDX-License-Identifier: GPL-3.0-or-later
// PlayWave and the sound output against a real sound server, PulseAudio or PipeWire (see
// tests/support/sound_server.sh).
#include "beacons/slot_clock.h"
#include "child_process.h"
#include "map_fixture.h"
#include "private_sound_server.h"
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"
#include "window_fixture.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto w2Length = std::chrono::microseconds(19576 * 1'000'000LL / 7040); // 2.781 s

// Calls `call` again and again for `duration`; the longest any call took.
template <class Call> Steady::duration longestCall(Call call, std::chrono::milliseconds duration) {
    Steady::duration longest{};
    const auto end = Steady::now() + duration;
    do {
        const auto before = Steady::now();
        call();
        longest = std::max(longest, Steady::now() - before);
        QTest::qWait(50);
    } while (Steady::now() < end);
    return longest;
}

// Connected, and done with whatever an earlier case in this process left playing.
bool outputIdle() {
    SoundOutput& output = ProgramSoundOutput();
    return WaitFor([&] { return output.Connected() && !output.Playing(); }, 10s);
}

} // namespace

TEST(PlayWave, OneClipAtATimeUpToItsLastSample) {
    ASSERT_TRUE(outputIdle());

    const auto started = Steady::now();
    ASSERT_TRUE(PlayWave("w2", true));
    EXPECT_FALSE(PlayWave("t", true));
    EXPECT_FALSE(PlayWave("w2", true));
    EXPECT_EQ(ProgramSoundOutput().Play(FindClip("t")).outcome(), SoundOutput::Outcome::Busy);
    // Refused all along, the trailing silence included; checked up to well before the end so
    // that the clip cannot have ended in between.
    while (Steady::now() - started < w2Length - 100ms) {
        EXPECT_FALSE(PlayWave("t", true));
        QTest::qWait(250);
    }
    ASSERT_TRUE(WaitFor([] { return !ProgramSoundOutput().Playing(); }, 5s));
    const auto refused = Steady::now() - started;
    EXPECT_GE(refused, w2Length - 50ms);
    EXPECT_LE(refused, w2Length + 1500ms);
    EXPECT_TRUE(PlayWave("W2", true));
}

TEST(PlayWave, NothingPlaysWithSoundOffOrAnUnknownName) {
    ASSERT_TRUE(outputIdle());
    for (const char* name : {"t", "w1", "W18"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PlayWave(name, false));
    }
    for (const char* name : {"w0", "w19", "w01", "x", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PlayWave(name, true));
    }
    EXPECT_FALSE(ProgramSoundOutput().Playing());
    EXPECT_TRUE(PlayWave("t", true));
}

// The output's own refusal of what is not a wave image it can play, connected and idle.
TEST(SoundOutput, RefusesWhatItCannotPlay) {
    ASSERT_TRUE(outputIdle());
    const std::span<const std::uint8_t> tone = FindClip("t");
    const std::vector<std::uint8_t> truncated(tone.begin(), tone.begin() + 20);
    std::vector<std::uint8_t> noSamples = MakeWaveImage({1, 7040, 8}, {}, "test");
    for (const auto& image : {std::span<const std::uint8_t>{}, std::span(truncated),
                              std::span<const std::uint8_t>(noSamples)}) {
        EXPECT_EQ(ProgramSoundOutput().Play(image).outcome(), SoundOutput::Outcome::NotPlayable);
    }
    EXPECT_FALSE(ProgramSoundOutput().Playing());
}

// The window hands its own "Sound_On" to every clip it asks for: switched off, a slot start
// and the ticks after it play nothing, and the tone stays owed; switched on again, it plays.
TEST(PlayWave, WindowWithSoundOffPlaysNothing) {
    const std::int64_t slotStart = UtcMsOf(2024, 6, 21, 12, 33, 10, TickLateMs);
    MapFolder folder(0, 0); // no map: no drawing and no shading run
    TestWindow window(slotStart - 1000, {.shown = false});
    ToneDone = true; // as after a start with a map: no tone owed before the first slot
    ASSERT_TRUE(outputIdle());

    window.form->SoundOn->trigger();
    ASSERT_FALSE(window.form->SoundOn->isChecked());
    window.clock.Set(slotStart);
    window.form->Timer1Timer();
    for (int tick = 1; tick <= 4; ++tick) {
        window.clock.Advance(500);
        window.form->Timer1Timer();
    }
    EXPECT_FALSE(ProgramSoundOutput().Playing());
    EXPECT_FALSE(ToneDone);

    window.form->SoundOn->trigger();
    window.clock.Advance(500);
    window.form->Timer1Timer();
    EXPECT_TRUE(ToneDone);
    EXPECT_TRUE(ProgramSoundOutput().Playing());
}

TEST(SoundOutput, ServerKilledMidClipThenBack) {
    PrivateServer server;
    SoundOutput output({server.address(), SoundOutput::DefaultRetryInterval});
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 5s));
    ASSERT_TRUE(output.Play(FindClip("t")));
    QTest::qWait(500);
    ASSERT_TRUE(output.Playing());

    server.signal(SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return !output.Playing() && !output.Connected(); }, 3s));
    EXPECT_FALSE(output.Play(FindClip("t")));
    EXPECT_EQ(output.Play(FindClip("t")).outcome(), SoundOutput::Outcome::NotConnected);

    server.start();
    EXPECT_TRUE(WaitFor([&] { return output.Play(FindClip("t")); }, 15s));
}

// A server that takes the connection and then answers nothing, first while connecting, then in
// the middle of a clip: every call returns at once, and the output carries on when it answers.
TEST(SoundOutput, ServerThatNeverAnswers) {
    PrivateServer server;
    server.signal(SIGSTOP);
    auto before = Steady::now();
    auto output = std::make_unique<SoundOutput>(
        SoundOutput::Options{server.address(), SoundOutput::DefaultRetryInterval});
    // Waiting for the stopped server would take seconds; starting the sound thread takes a few
    // milliseconds, some tens under the thread checker on a busy machine.
#if defined(__SANITIZE_THREAD__)
    EXPECT_LT(Steady::now() - before, 100ms);
#else
    EXPECT_LT(Steady::now() - before, 20ms);
#endif
    const auto play = [&] { return output->Play(FindClip("t")).outcome(); };
    EXPECT_LT(longestCall([&] { EXPECT_EQ(play(), SoundOutput::Outcome::NotConnected); }, 1500ms),
              20ms);
    EXPECT_FALSE(output->Connected());

    server.signal(SIGCONT);
    ASSERT_TRUE(WaitFor([&] { return play() == SoundOutput::Outcome::Started; }, 15s));
    QTest::qWait(300);
    server.signal(SIGSTOP);
    EXPECT_LT(longestCall([&] { EXPECT_EQ(play(), SoundOutput::Outcome::Busy); }, 1500ms), 20ms);
    EXPECT_TRUE(output->Playing());

    server.signal(SIGCONT);
    EXPECT_TRUE(WaitFor([&] { return play() == SoundOutput::Outcome::Started; }, 15s));
    // Gone while its clip plays on a server that has stopped answering.
    server.signal(SIGSTOP);
    before = Steady::now();
    output.reset();
    EXPECT_LT(Steady::now() - before, 100ms);
    server.signal(SIGCONT);
}
