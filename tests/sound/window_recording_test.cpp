// SPDX-License-Identifier: GPL-3.0-or-later
// A slot start of the real window, heard on the null sink's monitor, for every station: the
// identification of the station the window shows, then the tone cue on the first tick after it.
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"
#include "child_process.h"
#include "map_fixture.h"
#include "morse_reference.h"
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"
#include "window_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int recordRate = 48000;
constexpr int blockSamples = recordRate / 500; // loudness in 2 ms blocks
constexpr double msPerBlock = 2.0;

// The monitor of the sink this program plays to (PULSE_SINK), as 16-bit mono at 48 kHz.
class Recorder {
public:
    Recorder()
        : file_(dir_.filePath("recording.raw").toStdString()),
          parec_({"parec", "-d", qEnvironmentVariable("PULSE_SINK").toStdString() + ".monitor",
                  "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"},
                 file_) {}
    bool started() {
        return parec_.started() &&
               WaitFor([this] { return QFileInfo(QString::fromStdString(file_)).size() > 0; }, 5s);
    }
    std::vector<std::int16_t> stop() {
        parec_.terminate();
        parec_.wait();
        QFile file(QString::fromStdString(file_));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = file.readAll();
        std::vector<std::int16_t> samples(std::size_t(data.size()) / 2);
        std::memcpy(samples.data(), data.constData(), samples.size() * 2);
        return samples;
    }

private:
    QTemporaryDir dir_;
    std::string file_;
    ChildProcess parec_;
};

// A stretch of sound in the recording, in milliseconds, and its RMS.
struct Sound {
    double start;
    double end;
    double rms;
    double length() const { return end - start; }
};

std::vector<Sound> soundsIn(const std::vector<std::int16_t>& samples) {
    std::vector<Sound> sounds;
    bool on = false;
    double energy = 0;
    int blocks = 0;
    for (std::size_t b = 0; (b + 1) * blockSamples <= samples.size(); ++b) {
        double sum = 0;
        for (std::size_t i = b * blockSamples; i < (b + 1) * blockSamples; ++i)
            sum += double(samples[i]) * samples[i];
        const double rms = std::sqrt(sum / blockSamples);
        const double at = double(b) * msPerBlock;
        if (rms > 2000 && !on)
            sounds.push_back({at, at, 0}), energy = 0, blocks = 0;
        on = rms > 2000;
        if (on) {
            sounds.back().end = at + msPerBlock;
            energy += rms * rms;
            sounds.back().rms = std::sqrt(energy / ++blocks);
        }
    }
    return sounds;
}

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
    const std::vector<Sound> sounds = soundsIn(recorder.stop());

    // The identification: Morse elements of 54.5 and 163.6 ms with gaps of the same lengths.
    std::string heard, code;
    std::size_t i = 0;
    for (; i < sounds.size() && sounds[i].length() < 400; ++i) {
        if (i > 0 && sounds[i].start - sounds[i - 1].end > 109)
            heard += MorseLetter(std::exchange(code, ""));
        code += sounds[i].length() < 109 ? '.' : '-';
    }
    heard += MorseLetter(code);
    EXPECT_EQ(heard, shown.toStdString());
    EXPECT_EQ(heard, Beacons[std::size_t(station)].CallSign);

    // The tone cue: four dashes of 818 ms, each quieter than the one before.
    ASSERT_EQ(sounds.size() - i, 4u);
    for (std::size_t d = i; d < sounds.size(); ++d) {
        SCOPED_TRACE("dash " + std::to_string(d - i + 1));
        EXPECT_NEAR(sounds[d].length(), 818, 10);
        if (d > i) {
            EXPECT_LT(sounds[d].rms, sounds[d - 1].rms);
        }
    }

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
