// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a sink of the private sound server played, as a recording of its monitor, and the sounds
// in it read back: the Morse elements of an identification and the tone cue after it.

#include "child_process.h"
#include "morse_reference.h"
#include "wait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The monitor of the sink this program plays to (PULSE_SINK), as 16-bit mono at 48 kHz.
class Recorder {
public:
    static constexpr int rate = 48000;

    Recorder()
        : file_(dir_.filePath("recording.raw").toStdString()),
          parec_({"parec", "-d", qEnvironmentVariable("PULSE_SINK").toStdString() + ".monitor",
                  "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"},
                 file_) {}
    // Whether the recording has begun: its first samples have arrived.
    bool started() {
        using namespace std::chrono_literals;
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

// A stretch of sound in a recording, in milliseconds from its start, and its RMS.
struct Sound {
    double start;
    double end;
    double rms;
    double length() const { return end - start; }
};

// The stretches louder than the silence between them, measured in 2 ms blocks.
inline std::vector<Sound> SoundsIn(const std::vector<std::int16_t>& samples) {
    constexpr int blockSamples = Recorder::rate / 500;
    constexpr double msPerBlock = 2.0;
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

// The text keyed by the Morse elements that open `sounds[from...]`: elements of 54.5 and
// 163.6 ms with gaps of the same lengths, up to the first sound longer than any element (or the
// end). `end` is the index of that sound; the text is empty when no element opens the sounds.
struct HeardMorse {
    std::string text;
    std::size_t end;
};
inline HeardMorse MorseHeardIn(const std::vector<Sound>& sounds, std::size_t from = 0) {
    std::string heard, code;
    std::size_t i = from;
    for (; i < sounds.size() && sounds[i].length() < 400; ++i) {
        if (i > from && sounds[i].start - sounds[i - 1].end > 109)
            heard += MorseLetter(std::exchange(code, ""));
        code += sounds[i].length() < 109 ? '.' : '-';
    }
    if (!code.empty())
        heard += MorseLetter(code);
    return {heard, i};
}

// The tone cue at sounds[from...]: four dashes of 818 ms, each quieter than the one before.
inline void ExpectToneCue(const std::vector<Sound>& sounds, std::size_t from) {
    ASSERT_LE(from, sounds.size());
    ASSERT_EQ(sounds.size() - from, 4u) << "sounds after the identification";
    for (std::size_t d = from; d < sounds.size(); ++d) {
        SCOPED_TRACE("dash " + std::to_string(d - from + 1));
        EXPECT_NEAR(sounds[d].length(), 818, 10);
        if (d > from) {
            EXPECT_LT(sounds[d].rms, sounds[d - 1].rms);
        }
    }
}
