// SPDX-License-Identifier: GPL-3.0-or-later
// Recording a source of a real sound server (PulseAudio or PipeWire, see
// tests/support/sound_server.sh) on the sound output's connection: the sources listed, the
// instant each block carries, and a source or a server that goes away, hangs and comes back.
#include "child_process.h"
#include "private_sound_server.h"
#include "sound/capture.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"
#include "wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

double utcNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// What a capture gave, kept for the test's thread.
class Recording {
public:
    SoundCapture::Handlers handlers() {
        return {
            [this](std::span<const float> samples, double firstMs) {
                std::lock_guard lock(mutex_);
                blocks_.push_back({firstMs, std::vector<float>(samples.begin(), samples.end())});
            },
            [this](const std::string& reason) {
                std::lock_guard lock(mutex_);
                reasons_.push_back(reason);
            }};
    }
    struct Block {
        double firstMs;
        std::vector<float> samples;
    };
    std::vector<Block> blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::size_t blockCount() {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }
    // The last reason told; "(none)" before any.
    std::string reason() {
        std::lock_guard lock(mutex_);
        return reasons_.empty() ? "(none)" : reasons_.back();
    }
    bool reasonBecomes(const std::string& reason, std::chrono::milliseconds limit) {
        return WaitFor([&] { return this->reason() == reason; }, limit);
    }
    // Blocks keep coming: more than now within the next second.
    bool flowing() {
        const std::size_t before = blockCount();
        return WaitFor([&] { return blockCount() > before + 2; }, 3s);
    }

private:
    std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<std::string> reasons_;
};

// A command's standard output, trimmed.
std::string outputOf(std::vector<std::string> argv) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("out").toStdString();
    ChildProcess(std::move(argv), file).wait();
    QFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::ReadOnly))
        return {};
    return out.readAll().trimmed().toStdString();
}

// A RIFF/WAVE image of 16-bit mono PCM: `ms` of a full-scale 1 kHz tone at 48 kHz.
std::vector<std::uint8_t> toneImage(int ms) {
    const int rate = 48000, count = rate * ms / 1000;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        const auto v =
            std::uint16_t(std::int16_t(std::lround(30000 * std::sin(2 * M_PI * 1000 * i / rate))));
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    return MakeWaveImage({1, rate, 16}, bytes, "capture test");
}

// The sink this program plays to and records the monitor of.
std::string sink() {
    return qEnvironmentVariable("PULSE_SINK", QStringLiteral("nullsink")).toStdString();
}

} // namespace

TEST(Capture, ListsEverySourceDefaultFirst) {
    SoundOutput output;
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 10s));
    SoundCapture capture(output, {});
    std::mutex mutex;
    std::optional<SoundCapture::Sources> listed;
    capture.ListSources([&](SoundCapture::Sources s) {
        std::lock_guard lock(mutex);
        listed = std::move(s);
    });
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return listed.has_value();
        },
        5s));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(listed->empty());
    EXPECT_EQ(listed->front().first, outputOf({"pactl", "get-default-source"}));
    for (const char* monitor : {"nullsink.monitor", "recordsink.monitor"}) {
        const auto found = std::find_if(listed->begin(), listed->end(),
                                        [&](const auto& s) { return s.first == monitor; });
        ASSERT_NE(found, listed->end()) << monitor;
        EXPECT_FALSE(found->second.empty());
        EXPECT_NE(found->second, found->first) << "a description, not the name";
    }
}

// A tone played on the sink is found in the recording of its monitor at the instant it was
// played, and the blocks follow each other without gaps.
TEST(Capture, BlocksCarryTheInstantTheirSoundWasPlayed) {
    SoundOutput output;
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 10s));
    Recording recording;
    SoundCapture capture(output, recording.handlers());
    capture.Start(sink() + ".monitor");
    ASSERT_TRUE(recording.reasonBecomes("", 5s)) << recording.reason();
    QTest::qWait(1500); // past the stream's first timing reports
    const std::vector<std::uint8_t> tone = toneImage(300);
    std::vector<double> errors;
    for (int i = 0; i < 3; ++i) {
        const std::size_t from = recording.blockCount();
        const double playedMs = utcNowMs();
        ASSERT_TRUE(output.Play(tone));
        ASSERT_TRUE(WaitFor([&] { return !output.Playing(); }, 5s));
        QTest::qWait(500);
        const auto blocks = recording.blocks();
        double onsetMs = NAN;
        for (std::size_t b = from; b < blocks.size() && std::isnan(onsetMs); ++b)
            for (std::size_t s = 0; s < blocks[b].samples.size(); ++s)
                if (std::abs(blocks[b].samples[s]) > 0.3) {
                    onsetMs = blocks[b].firstMs + double(s) * 1e3 / SoundCapture::SampleRate;
                    break;
                }
        ASSERT_FALSE(std::isnan(onsetMs)) << "the tone was not recorded";
        errors.push_back(onsetMs - playedMs);
    }
    for (double e : errors) {
        std::printf("tone recorded %.1f ms after it was played\n", e);
        // A new stream starts within a few tens of ms (more on PipeWire, which links it first);
        // PipeWire's timing reports come a quantum (20 ms here) at a time, so a block's instant
        // may read up to about a quantum early. Slots are searched ±1 s: tens of ms are enough.
        EXPECT_GE(e, -40);
        EXPECT_LE(e, 80);
    }
    const auto blocks = recording.blocks();
    int jumps = 0;
    for (std::size_t b = 1; b < blocks.size(); ++b) {
        const double expected = blocks[b - 1].firstMs + double(blocks[b - 1].samples.size()) * 1e3 /
                                                            SoundCapture::SampleRate;
        if (std::abs(blocks[b].firstMs - expected) > 1)
            ++jumps;
    }
    EXPECT_LE(jumps, 1) << "of " << blocks.size() << " blocks"; // one at most, as timing settles
    EXPECT_GT(blocks.back().firstMs, utcNowMs() - 1000);
}

TEST(Capture, SourceGoneAndBack) {
    SoundOutput output;
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 10s));
    const std::vector<std::string> load = {"pactl", "load-module", "module-null-sink",
                                           "sink_name=gonesink"};
    Recording recording;
    SoundCapture capture(output, recording.handlers());
    capture.Start("gonesink.monitor");
    EXPECT_TRUE(recording.reasonBecomes("source gone", 5s)) << recording.reason();

    std::string module = outputOf(load);
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(recording.reasonBecomes("", 8s)) << recording.reason();
    EXPECT_TRUE(recording.flowing());

    ASSERT_EQ(runToEnd({"pactl", "unload-module", module}), 0);
    EXPECT_TRUE(recording.reasonBecomes("source gone", 5s)) << recording.reason();
    QTest::qWait(500);
    const std::size_t whileGone = recording.blockCount();
    QTest::qWait(2000);
    EXPECT_EQ(recording.blockCount(), whileGone) << "another source recorded in its place";

    module = outputOf(load);
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(recording.reasonBecomes("", 8s)) << recording.reason();
    EXPECT_TRUE(recording.flowing());
    capture.Stop();
    runToEnd({"pactl", "unload-module", module});
}

TEST(Capture, StopEndsTheBlocks) {
    SoundOutput output;
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 10s));
    Recording recording;
    SoundCapture capture(output, recording.handlers());
    capture.Start("default");
    ASSERT_TRUE(recording.reasonBecomes("", 5s)) << recording.reason();
    ASSERT_TRUE(recording.flowing());
    capture.Stop();
    const std::size_t stopped = recording.blockCount();
    QTest::qWait(1000);
    EXPECT_EQ(recording.blockCount(), stopped);
}

// A server killed and started again, then one that stops answering: every call returns at once,
// the recording pauses with the reason and resumes by itself.
TEST(Capture, ServerKilledOrHungThenBack) {
    PrivateServer server;
    SoundOutput output({server.address(), 500ms});
    ASSERT_TRUE(WaitFor([&] { return output.Connected(); }, 10s));
    Recording recording;
    SoundCapture capture(output, recording.handlers());
    capture.Start("nullsink.monitor");
    ASSERT_TRUE(recording.reasonBecomes("", 5s)) << recording.reason();

    server.signal(SIGKILL);
    EXPECT_TRUE(recording.reasonBecomes("no sound server", 5s)) << recording.reason();
    server.start();
    EXPECT_TRUE(recording.reasonBecomes("", 15s)) << recording.reason();
    EXPECT_TRUE(recording.flowing());

    server.signal(SIGSTOP);
    EXPECT_TRUE(recording.reasonBecomes("the sound server does not answer", 6s))
        << recording.reason();
    Steady::duration longest{};
    for (int i = 0; i < 10; ++i) {
        const auto before = Steady::now();
        capture.ListSources([](SoundCapture::Sources) {});
        capture.Start("nullsink.monitor");
        longest = std::max(longest, Steady::now() - before);
        QTest::qWait(100);
    }
    EXPECT_LT(longest, 20ms);
    QTest::qWait(11000); // long enough for the stream to be asked for anew
    server.signal(SIGCONT);
    EXPECT_TRUE(recording.reasonBecomes("", 15s)) << recording.reason();
    EXPECT_TRUE(recording.flowing());
    server.signal(SIGSTOP);
    const auto before = Steady::now();
    capture.Stop();
    EXPECT_LT(Steady::now() - before, 20ms);
    server.signal(SIGCONT);
}
