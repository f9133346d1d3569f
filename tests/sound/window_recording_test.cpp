// SPDX-License-Identifier: GPL-3.0-or-later
// A slot start of the real window, heard on the null sink's monitor, for every station: the
// identification of the station the window shows, then the tone cue on the first tick after it.
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"
#include "map_fixture.h"
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"
#include "sound_recording.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Silence before the first element and length of an identification clip, in milliseconds.
struct ClipTiming {
    double before;
    double length;
};
ClipTiming timingOf(std::string_view name) {
    const std::optional<WaveView> wave = ReadWaveImage(FindClip(name));
    const int bytes = wave->format.bitsPerSample / 8;
    const std::size_t count = wave->samples.size() / std::size_t(bytes);
    std::size_t first = 0;
    while (first < count &&
           (bytes == 1 ? wave->samples[first] == 128
                       : wave->samples[2 * first] == 0 && wave->samples[2 * first + 1] == 0))
        ++first;
    return {1000.0 * double(first) / 7040, 1000.0 * double(count) / 7040};
}

// The slot start (its tick, on a local clock that is UTC) in the cycle from 12:33:00 UTC at which
// `station` is on the air on the first band.
std::int64_t slotStartOf(int station) {
    const std::int64_t cycle = UtcMsOf(2024, 6, 21, 12, 33, 0, TickLateMs);
    std::int64_t start = cycle;
    while (BeaconIndexAt(start % MsPerDay, 0) != station)
        start += MsPerSlot;
    return start;
}

// How long after its Play a clip starts to be heard, at most: a few milliseconds on PulseAudio;
// on PipeWire a new stream waits for the session manager to link it and for the graph's next
// cycle.
double startLatency() {
    return qEnvironmentVariable("HALVARO_SOUND_SERVER") == "pipewire" ? 25 : 10;
}

class SoundCue : public testing::TestWithParam<int> {};

} // namespace

TEST_P(SoundCue, IdentificationThenToneOnTheNextFreeTick) {
    const std::int64_t slotStart = slotStartOf(GetParam());
    MapFolder folder(0, 0); // no map: no drawing and no shading run
    TestWindow window(slotStart - 1000, {.shown = false});
    ToneDone = true; // as after a start with a map: no tone owed before the first slot
    ASSERT_EQ(window.form->TabControl1->currentIndex(), 0);
    ASSERT_TRUE(ToneDone);
    ASSERT_TRUE(WaitFor([] { return ProgramSoundOutput().Connected(); }, 5s));
    Recorder recorder;
    ASSERT_TRUE(recorder.started());

    // The tick that starts the slot, then one every 500 ms, as the timer gives them.
    window.clock.Set(slotStart);
    window.form->Timer1Timer();
    ASSERT_FALSE(ToneDone);
    const int station = CurrentBeacon;
    ASSERT_EQ(station, GetParam());
    const QString shown = window.form->StatusBar->Panel(1)->Text();
    auto next = Steady::now();
    int toneTick = 0;
    while (!ToneDone && window.clock.UtcMs() < slotStart + 9000) {
        next += 500ms;
        QTest::qWait(
            int(std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now()).count()));
        window.clock.Advance(500);
        window.form->Timer1Timer();
        ++toneTick;
    }
    ASSERT_TRUE(ToneDone);
    ASSERT_TRUE(WaitFor([] { return !ProgramSoundOutput().Playing(); }, 8s));
    QTest::qWait(200);
    const std::vector<Sound> sounds = SoundsIn(recorder.stop());

    // The identification, then the tone cue.
    const HeardMorse heard = MorseHeardIn(sounds);
    EXPECT_EQ(heard.text, shown.toStdString());
    EXPECT_EQ(heard.text, Beacons[std::size_t(station)].CallSign);
    const std::size_t i = heard.end;
    ExpectToneCue(sounds, i);
    if (HasFatalFailure())
        return;

    // Heard from the clip's first sample to its last, the identification ends
    // `length - before` after its first element begins. The tone starts on a tick 0-500 ms
    // later; the output frees itself a few ms after the last sample, hence the margin.
    const ClipTiming clip = timingOf(IdentificationName(station));
    const double identificationEnd = sounds.front().start - clip.before + clip.length;
    const double delay = sounds[i].start - identificationEnd;
    RecordProperty("ToneDelayMs", int(std::lround(delay)));
    std::printf("%s: identification %.0f ms, tone on tick %d, tone start - identification end "
                "%.0f ms\n",
                IdentificationName(station).c_str(), clip.length, toneTick, delay);
    EXPECT_GE(delay, 0);
    EXPECT_LE(delay, 500 + 60);
    // The tone on the first tick after the identification has been heard to its end, even when
    // that comes only a few milliseconds after it (W12, W9, W13): less than a tick's 500 ms later,
    // plus the tone's own start latency.
    EXPECT_LT(delay, 500 + startLatency());
}

INSTANTIATE_TEST_SUITE_P(Stations, SoundCue, testing::Range(0, BeaconCount),
                         [](const testing::TestParamInfo<int>& info) {
                             return IdentificationName(info.param);
                         });
