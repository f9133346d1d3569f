// SPDX-License-Identifier: GPL-3.0-or-later
// The slot cutter's cost beside the detector's own: a stream of receiver audio fed in capture-sized
// blocks, each slot cut out and measured on its own (at a known delay, and while the delay is
// searched +-5 s), against the same slots measured straight from the audio. Not a test; run
// build/default/bench/listen/slot_cutter_bench [slots].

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
    const std::vector<float> audio = signal.Render(
        std::size_t((leadMs + slots * double(MsPerSlot) + MaxSearchMs) * rate / 1000));
    const double audioStart = double(firstSlot) - leadMs;

    struct Run {
        int cut = 0, heard = 0;
        double seconds = 0;
    };
    const auto cutAll = [&](const SearchWindow& window) {
        Run run;
        const auto t = std::chrono::steady_clock::now();
        SlotCutter cutter(rate, 700);
        cutter.Tune(0, -std::numeric_limits<double>::infinity());
        cutter.SetWindow(window);
        for (std::size_t at = 0; at < audio.size(); at += blockSamples) {
            const std::size_t n = std::min(blockSamples, audio.size() - at);
            for (const SlotResult& r :
                 cutter.Feed({audio.data() + at, n}, audioStart + double(at) * 1000 / rate)) {
                ++run.cut;
                run.heard += r.heard;
            }
        }
        run.seconds = secondsSince(t);
        return run;
    };
    const Run known = cutAll({});
    const Run searching = cutAll({.reachMs = MaxSearchMs});

    auto t = std::chrono::steady_clock::now();
    int direct = 0;
    for (int i = 0; i < slots; ++i)
        direct += MeasureSlot(audio, rate, audioStart, firstSlot + i * MsPerSlot, 0, 700).heard;
    const double directS = secondsSince(t);

    std::printf("slots %d, cut and measured %d (heard %d), measured straight %d heard\n", slots,
                known.cut, known.heard, direct);
    const auto report = [&](const char* what, const Run& run) {
        std::printf("%s %.1f ms a slot (%.4f of real time)\n", what, run.seconds * 1e3 / run.cut,
                    run.seconds / (slots * double(MsPerSlot) / 1e3));
    };
    report("cutter, delay known     ", known);
    report("cutter, delay searched  ", searching);
    std::printf("  (searched: %d cut, %d heard)\n", searching.cut, searching.heard);
    std::printf("detector %.1f ms a slot\n", directS * 1e3 / slots);
    return 0;
}
