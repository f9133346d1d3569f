// SPDX-License-Identifier: GPL-3.0-or-later
// PlayWave with no sound server to be found: false at once, every time, while the output keeps
// trying to connect in the background.
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(PlayWave, NoServerFalseAtOnce) {
    ProgramSoundOutput(); // made at start-up, as the program does
    const auto end = std::chrono::steady_clock::now() + 2500ms; // past one attempt to reconnect
    do {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(PlayWave("w1", true));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 20ms);
        EXPECT_EQ(ProgramSoundOutput().Play(FindClip("w1")).outcome(),
                  SoundOutput::Outcome::NotConnected);
        QTest::qWait(50);
    } while (std::chrono::steady_clock::now() < end);
}
