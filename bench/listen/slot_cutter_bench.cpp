// SPDX-License-Identifier: GPL-3.0-or-later
// The slot cutter's cost beside the detector's own: a stream of receiver audio fed in capture-sized
// blocks, each slot cut out and measured on its own, against the same slots measured straight
// from the audio. Not a test; run build/default/bench/listen/slot_cutter_bench [slots].

#include "beacon_signal/beacon_signal.h"
#include "beacons/schedule.h"
#include "listen/detector.h"
#include "listen/slot_cutter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t firstSlot = 1797343800000; // 2026-12-15T14:10:00Z
constexpr int rate = 12000;
constexpr std::size_t blockSamples = 1200; // the capture's 100 ms fragments

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
    const int slots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    Settings settings;
    settings.seed = 5;
    BeaconSignal signal(settings);
    const double leadMs = 1500;
    for (int i = 0; i < slots; ++i)
        signal.AddStation(leadMs + i * double(MsPerSlot),
                          {ScheduledCallSign(firstSlot + i * MsPerSlot, 0), 0, 30, 40});
    const std::vector<float> audio =
        signal.Render(std::size_t((leadMs + slots * double(MsPerSlot) + 500) * rate / 1000));
    const double audioStart = double(firstSlot) - leadMs;

    auto t = std::chrono::steady_clock::now();
    SlotCutter cutter(rate, 700);
    cutter.Tune(0, -std::numeric_limits<double>::infinity());
    int cut = 0, heard = 0;
    for (std::size_t at = 0; at < audio.size(); at += blockSamples) {
        const std::size_t n = std::min(blockSamples, audio.size() - at);
        for (const SlotResult& r :
             cutter.Feed({audio.data() + at, n}, audioStart + double(at) * 1000 / rate)) {
            ++cut;
            heard += r.heard;
        }
    }
    const double cutterS = secondsSince(t);

    t = std::chrono::steady_clock::now();
    int direct = 0;
    for (int i = 0; i < slots; ++i)
        direct += MeasureSlot(audio, rate, audioStart, firstSlot + i * MsPerSlot, 0, 700).heard;
    const double directS = secondsSince(t);

    std::printf("slots %d, cut and measured %d (heard %d), measured straight %d heard\n", slots,
                cut, heard, direct);
    std::printf("cutter   %.1f ms a slot (%.4f of real time)\n", cutterS * 1e3 / cut,
                cutterS / (slots * double(MsPerSlot) / 1e3));
    std::printf("detector %.1f ms a slot\n", directS * 1e3 / slots);
    return 0;
}
