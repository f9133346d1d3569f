// SPDX-License-Identifier: GPL-3.0-or-later
// PlayWave's cost on the UI thread, accepted, refused and with no server, and how soon after an
// identification has ended PlayWave accepts the next clip, as the tone step relies on.
// run_sound_bench.sh starts a private null-sink server and runs this with and without it.
#include "sound/clip_store.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

template <class Duration> double us(Duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    void print(const char* what, const char* unit) {
        std::sort(values.begin(), values.end());
        if (values.empty())
            return;
        std::printf("%-48s median %9.1f  min %9.1f  max %9.1f %s  (n=%zu)\n", what,
                    values[values.size() / 2], values.front(), values.back(), unit, values.size());
    }
};

double lengthMs(const char* name) {
    const std::optional<WaveView> wave = ReadWaveImage(FindClip(name));
    return 1000.0 * double(wave->samples.size()) /
           (wave->format.samplesPerSecond * wave->format.bitsPerSample / 8);
}

int withServer() {
    const auto connectBy = Steady::now() + 5s;
    while (!ProgramSoundOutput().Connected()) {
        if (Steady::now() > connectBy) {
            std::fprintf(stderr, "no sound server (PULSE_SERVER=%s)\n",
                         std::getenv("PULSE_SERVER"));
            return 1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // Identifications one after the other: each is asked for every millisecond from the moment
    // the one before was accepted, as the tone step asks every 500 ms.
    const char* names[] = {"w2", "w18", "w10", "w1", "w5", "w17", "w13", "w9", "w2"};
    Figures accepted, refused, delay;
    auto t = Steady::now();
    if (!PlayWave(names[0], true))
        return 1;
    auto acceptedAt = t;
    for (std::size_t i = 1; i < std::size(names); ++i) {
        const auto nominalEnd =
            acceptedAt + std::chrono::duration<double, std::milli>(lengthMs(names[i - 1]));
        for (;;) {
            t = Steady::now();
            const bool ok = PlayWave(names[i], true);
            const auto took = Steady::now() - t;
            if (ok) {
                accepted.add(us(took));
                delay.add(us(t - nominalEnd) / 1000);
                acceptedAt = t;
                break;
            }
            refused.add(us(took));
            std::this_thread::sleep_for(1ms);
        }
    }
    while (ProgramSoundOutput().Playing())
        std::this_thread::sleep_for(5ms);
    accepted.print("PlayWave accepted", "us");
    refused.print("PlayWave refused (a clip plays)", "us");
    delay.print("accepted again after the clip's nominal end", "ms");
    std::printf("%-48s %s\n", "reference",
                "the tick's 500 ms; 18-24 ms when the drain confirmation ended a clip");
    return 0;
}

int withoutServer() {
    Figures first, later;
    auto t = Steady::now();
    const bool ok = PlayWave("w1", true);
    first.add(us(Steady::now() - t));
    for (int i = 0; i < 20000 && !ok; ++i) {
        t = Steady::now();
        if (PlayWave(i % 2 ? "w1" : "t", true))
            return 1;
        later.add(us(Steady::now() - t));
    }
    first.print("PlayWave, no server, first call (output made)", "us");
    later.print("PlayWave, no server", "us");
    std::printf("%-48s %s\n", "reference", "the tick's 500 ms");
    return ok ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool noServer = argc > 1 && std::strcmp(argv[1], "--no-server") == 0;
    return noServer ? withoutServer() : withServer();
}
