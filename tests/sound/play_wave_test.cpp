// PlayWave and the sound output against a real PulseAudio server (see pulse_server.sh).
#include "beacons/slot_clock.h"
#include "child_process.h"
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound_window.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto w2Length = std::chrono::microseconds(19576 * 1'000'000LL / 7040); // 2.781 s

// A server of the test's own, on a socket of its own, that it can kill and start again; no
// timing is checked against it.
class PrivateServer {
public:
    PrivateServer() { start(); }
    ~PrivateServer() { runToEnd({PULSE_SERVER_SCRIPT, "stop", path()}); }
    void start() { ASSERT_EQ(runToEnd({PULSE_SERVER_SCRIPT, "start", path(), "--no-readers"}), 0); }
    void kill() {
        QFile pid(dir_.filePath("server.pid"));
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
        ASSERT_EQ(::kill(pid_t(pid.readAll().trimmed().toInt()), SIGKILL), 0);
    }
    std::string address() const { return "unix:" + path() + "/native"; }
    std::string path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

// Connected, and done with whatever an earlier case in this process left playing.
bool outputIdle() {
    SoundOutput& output = ProgramSoundOutput();
    return waitUntil([&] { return output.Connected() && !output.Playing(); }, 10s);
}

} // namespace

TEST(PlayWave, OneClipAtATimeUpToItsLastSample) {
    ASSERT_TRUE(outputIdle());

    const auto started = Steady::now();
    ASSERT_TRUE(PlayWave("w2", true));
    EXPECT_FALSE(PlayWave("t", true));
    EXPECT_FALSE(PlayWave("w2", true));
    // Refused all along, the trailing silence included; checked up to well before the end so
    // that the clip cannot have ended in between.
    while (Steady::now() - started < w2Length - 100ms) {
        EXPECT_FALSE(PlayWave("t", true));
        QTest::qWait(250);
    }
    ASSERT_TRUE(waitUntil([] { return !ProgramSoundOutput().Playing(); }, 5s));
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

// The window hands its own "Sound_On" to every clip it asks for: switched off, a slot start
// and the ticks after it play nothing, and the tone stays owed; switched on again, it plays.
TEST(PlayWave, WindowWithSoundOffPlaysNothing) {
    const std::int64_t slotStart = utcMsOf(2024, 6, 21, 12, 33, 10, tickLateMs);
    SoundWindow window(slotStart - 1000);
    ASSERT_TRUE(outputIdle());

    window.form->SoundOn->trigger();
    ASSERT_FALSE(window.form->SoundOn->isChecked());
    window.clock.set(slotStart);
    window.form->Timer1Timer();
    for (int tick = 1; tick <= 4; ++tick) {
        window.clock.advance(500);
        window.form->Timer1Timer();
    }
    EXPECT_FALSE(ProgramSoundOutput().Playing());
    EXPECT_FALSE(ToneDone);

    window.form->SoundOn->trigger();
    window.clock.advance(500);
    window.form->Timer1Timer();
    EXPECT_TRUE(ToneDone);
    EXPECT_TRUE(ProgramSoundOutput().Playing());
}

TEST(SoundOutput, ServerKilledMidClipThenBack) {
    PrivateServer server;
    SoundOutput output({server.address(), SoundOutput::DefaultRetryInterval});
    ASSERT_TRUE(waitUntil([&] { return output.Connected(); }, 5s));
    ASSERT_TRUE(output.Play(FindClip("t")));
    QTest::qWait(500);
    ASSERT_TRUE(output.Playing());

    server.kill();
    EXPECT_TRUE(waitUntil([&] { return !output.Playing() && !output.Connected(); }, 3s));
    EXPECT_FALSE(output.Play(FindClip("t")));

    server.start();
    EXPECT_TRUE(waitUntil([&] { return output.Play(FindClip("t")); }, 15s));
}
