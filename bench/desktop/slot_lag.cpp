// SPDX-License-Identifier: GPL-3.0-or-later
// Slot-start lag: the real window on the machine's clock, and for each slot start the time from
// the true boundary (local clock) to the marker's move onto the new station; with a monitor
// source, also to the first sound of the identification heard there.
//   slot_lag WORLD_BMP_FOLDER SLOTS [MONITOR_SOURCE]     prints p50, p95 and max in milliseconds

#include "app/unit1.h"
#include "beacons/schedule.h"
#include "sound/clip_synth.h"
#include "sound/play_wave.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pulse/simple.h>
#include <thread>
#include <vector>

namespace {

// Milliseconds after the nearest slot boundary (negative: before it).
long afterBoundary(std::int64_t localMsOfDay) {
    const long inSlot = long(localMsOfDay % 10'000);
    return inSlot < 5000 ? inSlot : inSlot - 10'000;
}

// Runs after each tick of the window (connected after it): notes when the marker has moved.
// The marker is hidden at that moment, so Qt delivers its move event only when it shows again;
// the position itself is what the tick changed.
struct MoveRecorder {
    const TForm1& form;
    QPoint last;
    std::vector<long> lagsMs;
    std::vector<int> stations; // the station of each slot start, for its clip's lead-in
    void afterTick() {
        if (form.Mark->pos() == last)
            return;
        last = form.Mark->pos();
        lagsMs.push_back(afterBoundary(SystemClock().Now().localMsOfDay));
        stations.push_back(CurrentBeacon);
    }
};

// Listens to a monitor source and notes the local time of every sound that follows a second of
// silence: the start of each identification (the tone cue follows within a slot).
class OnsetRecorder {
public:
    explicit OnsetRecorder(const char* source) : thread_([this, source] { run(source); }) {}
    ~OnsetRecorder() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::int64_t> onsets() {
        std::lock_guard lock(mutex_);
        return onsets_;
    }

private:
    void run(const char* source) {
        constexpr int rate = 48'000, block = 240; // 5 ms blocks
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = block * 2;
        int error = 0;
        pa_simple* in = pa_simple_new(nullptr, "slot_lag", PA_STREAM_RECORD, source, "onsets",
                                      &sampleSpec, nullptr, &attr, &error);
        if (!in) {
            std::fprintf(stderr, "slot_lag: cannot record %s\n", source);
            std::exit(1);
        }
        std::int16_t samples[block];
        int quiet = 0; // samples of silence so far
        while (!stop_) {
            if (pa_simple_read(in, samples, sizeof samples, &error) < 0)
                break;
            const ClockReading now = SystemClock().Now();
            const pa_usec_t latency = pa_simple_get_latency(in, &error);
            for (int i = 0; i < block; ++i) {
                if (std::abs(samples[i]) < 300) {
                    ++quiet;
                    continue;
                }
                if (quiet >= rate) { // the block's last sample was heard `latency` ago
                    const std::int64_t usAgo =
                        std::int64_t(latency) + std::int64_t(block - 1 - i) * 1'000'000 / rate;
                    std::lock_guard lock(mutex_);
                    onsets_.push_back(now.localMsOfDay - usAgo / 1000);
                }
                quiet = 0;
            }
        }
        pa_simple_free(in);
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::int64_t> onsets_;
    std::thread thread_;
};

void report(const char* what, std::vector<long> lags) {
    std::sort(lags.begin(), lags.end());
    const auto pct = [&](double p) { return lags[std::size_t(p * double(lags.size() - 1) + 0.5)]; };
    std::printf("%-44s n %zu  p50 %ld ms  p95 %ld ms  max %ld ms  min %ld ms\n", what, lags.size(),
                pct(0.5), pct(0.95), lags.back(), lags.front());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: slot_lag WORLD_BMP_FOLDER SLOTS [MONITOR_SOURCE]\n");
        return 2;
    }
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    const std::size_t slotCount = std::size_t(std::atoi(argv[2]));
    std::unique_ptr<OnsetRecorder> sound;
    if (argc == 4)
        sound = std::make_unique<OnsetRecorder>(argv[3]);
    ProgramSoundOutput();
    TForm1 form;
    form.show();
    QApplication::processEvents();
    MoveRecorder marker{form, form.Mark->pos(), {}, {}};
    QObject::connect(form.Timer1, &QTimer::timeout, [&] { marker.afterTick(); });
    while (marker.lagsMs.size() < slotCount)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    report("marker move after the boundary", marker.lagsMs);
    if (!sound)
        return 0;
    QThread::msleep(500); // the last identification reaches the monitor
    std::vector<long> heard, played;
    const auto onsets = sound->onsets();
    for (std::int64_t onset : onsets) {
        const long lag = afterBoundary(onset);
        if (lag < -1000 || lag > 2000)
            continue; // a tone cue
        heard.push_back(lag);
        // The clip of the station then on the air starts with silence of its own.
        const int station = BeaconIndexAt(onset - lag, form.TabControl1->currentIndex());
        played.push_back(lag - long(IdentificationLayouts[std::size_t(station)].silenceBefore) *
                                   1000 / ClipSampleRate);
    }
    if (heard.empty()) {
        std::fprintf(stderr, "slot_lag: no identification heard\n");
        return 1;
    }
    report("first sound of the identification", heard);
    report("its clip's first sample (lead-in removed)", played);
    return 0;
}
