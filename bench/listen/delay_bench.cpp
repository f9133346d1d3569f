// SPDX-License-Identifier: GPL-3.0-or-later
// The audio's delay and the sample clock's drift found, not assumed: streams of synthesised slots
// measured the way `halvaro --analyse` measures a recording (one detector, the delay tracker
// choosing each slot's window), each goal beside its measured figure.
// - Late audio at 0 dB: 0.5, 1.5, 2.5 and 4.5 s late, every slot keyed by its scheduled station
//   (tone within +-100 Hz, the station's own start within +-20 ms), 12 kHz.
// - A long recording at +-300 ppm at -15 dB, 8 kHz, audio 1 s late at its start: found per hour.
//   The clock error moves the keying's start (the samples counted as time run fast or slow); its
//   effect on the keying's length (3 ms in 10 s) and tone (0.2 Hz) is left out.
// - Noise-only slots heard, with the usual start search (+-1 s) and the widest (+-5 s): the
//   threshold follows the starts tried, so the share should stay the same; and the CPU per slot.
// Every stream is seeded, so a run is reproducible.
//
// Usage: delay_bench [slots per delay, default 200] [hours of the long recording, default 2]
//                    [noise-only slots per search, default 4000]

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "draws_and_shares.h"
#include "listen/delay_tracker.h"
#include "listen/detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

constexpr double pitchHz = 700;
constexpr std::int64_t dayStartUtcMs = 1797292800000; // 2026-12-15T00:00:00Z
// A slot counts as found when heard at the right place: one dot in time, a few hertz in tone.
constexpr double foundWithinHz = 15;
constexpr double foundWithinMs = 60;

struct Truth {
    double offsetMs; // the keying's start from the nominal slot start, as the samples count it
    double offsetHz;
};

struct Stream {
    std::vector<SlotResult> results; // in order, from the first slot
    int lockedAfter = -1;            // slots measured before the tracker first locked
    double cpuSeconds = 0;
    double driftPpm = 0; // the tracker's at the end
};

// `slots` slots from `firstUtcMs`, each keyed (truth(i)) at `snrDb`, streamed through a detector
// and the tracker as the analysis does.
template <class TruthOf>
Stream RunStream(int sampleRate, int band, int slots, double snrDb, std::uint64_t seed,
                 TruthOf truthOf) {
    Stream s;
    BeaconSignal signal({.sampleRate = sampleRate, .pitchHz = pitchHz, .seed = seed});
    SlotDetector detector(sampleRate, band, pitchHz, double(dayStartUtcMs));
    DelayTracker tracker;
    detector.SetWindow(tracker.Window());
    int added = 0;
    const auto piece = std::size_t(sampleRate);
    // The stations ahead of the audio rendered (the delay may reach 30 s), and 10 s beyond the
    // last.
    const std::size_t total = std::size_t(sampleRate) * std::size_t(10 * slots + 10);
    for (std::size_t done = 0; done < total; done += piece) {
        const double aheadMs = double(done) * 1000 / sampleRate + 40000;
        while (added < slots && added * 10000.0 < aheadMs) {
            const Truth t = truthOf(added);
            signal.AddStation(added * 10000.0,
                              {ScheduledCallSign(dayStartUtcMs + std::int64_t(added) * 10000, band),
                               snrDb, t.offsetHz, t.offsetMs});
            ++added;
        }
        const std::vector<float> audio = signal.Render(std::min(piece, total - done));
        const double cpu = ThreadCpuSeconds();
        std::vector<SlotResult> results = detector.Feed(audio);
        if (done + piece >= total)
            for (const SlotResult& r : detector.Finish())
                results.push_back(r);
        for (const SlotResult& r : results) {
            tracker.Add(r);
            detector.SetWindow(tracker.Window());
            if (tracker.State() == DelayState::Locked && s.lockedAfter < 0)
                s.lockedAfter = int(s.results.size()) + 1;
            s.results.push_back(r);
        }
        s.cpuSeconds += ThreadCpuSeconds() - cpu;
    }
    s.driftPpm = tracker.DriftPpm();
    return s;
}

bool Found(const SlotResult& r, const Truth& t) {
    return r.heard && std::abs(r.offsetMs - t.offsetMs) <= foundWithinMs &&
           std::abs(r.offsetHz - t.offsetHz) <= foundWithinHz;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // a long run shows each row as it is measured
    const int slotsPerDelay = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const double hours = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 2;
    const int noiseSlots = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4000;
    std::printf("delay_bench: %d slots per delay, a recording of %.1f h at +-300 ppm, %d "
                "noise-only slots per search\n\n",
                slotsPerDelay, hours, noiseSlots);
    std::printf("| figure | goal | measured | |\n|---|---|---|---|\n");

    // Late audio.
    for (double lateMs : {500.0, 1500.0, 2500.0, 4500.0}) {
        const std::uint64_t seed = 1000 + std::uint64_t(lateMs);
        std::vector<Truth> truth;
        Draw draw(seed);
        for (int i = 0; i < slotsPerDelay; ++i)
            truth.push_back({lateMs + draw.Symmetric(20), draw.Symmetric(100)});
        const Stream s =
            RunStream(12000, 1, slotsPerDelay, 0, seed, [&](int i) { return truth[i]; });
        int found = 0, after = 0;
        for (std::size_t i = 3; i < s.results.size(); ++i) {
            ++after;
            found +=
                Found(s.results[i],
                      truth[std::size_t((s.results[i].slotStartUtcMs - dayStartUtcMs) / 10000)]);
        }
        const double share = after ? double(found) / after : 0;
        std::printf("| slots found at 0 dB, audio %.1f s late, after the first 3 | >= 98 %%, "
                    "locked within 3 slots | %.1f %% (%d/%d), locked after %d slots | %s |\n",
                    lateMs / 1000, 100 * share, found, after, s.lockedAfter,
                    Verdict(share >= 0.98 && s.lockedAfter >= 0 && s.lockedAfter <= 3));
    }

    // The long recording, both ways.
    const int longSlots = int(std::lround(hours * 360));
    for (double ppm : {300.0, -300.0}) {
        const std::uint64_t seed = 7000 + std::uint64_t(ppm + 1000);
        Draw draw(seed);
        std::vector<Truth> truth;
        for (int i = 0; i < longSlots; ++i)
            truth.push_back(
                {1000 + ppm * 1e-6 * (i * 10000.0) + draw.Symmetric(20), draw.Symmetric(100)});
        const Stream s =
            RunStream(8000, 3, longSlots, -15, seed, [&](int i) { return truth[std::size_t(i)]; });
        std::vector<int> found(std::size_t(std::ceil(hours)), 0), slots(found.size(), 0);
        for (const SlotResult& r : s.results) {
            const auto i = std::size_t((r.slotStartUtcMs - dayStartUtcMs) / 10000);
            ++slots[i / 360];
            found[i / 360] += Found(r, truth[i]);
        }
        double worst = 1;
        std::printf("| slots found at -15 dB, %+.0f ppm, per hour | >= 98 %% each hour | ", ppm);
        for (std::size_t h = 0; h < found.size(); ++h) {
            const double share = slots[h] ? double(found[h]) / slots[h] : 0;
            worst = std::min(worst, share);
            std::printf("%s%.1f %%", h ? ", " : "", 100 * share);
        }
        std::printf(" (drift measured %+.1f ppm; %.1f s CPU for %.1f h) | %s |\n", s.driftPpm,
                    s.cpuSeconds, hours, Verdict(worst >= 0.98));
    }

    // Noise alone, in the usual search and the widest.
    for (double reach : {SearchMs, MaxSearchMs}) {
        int heard = 0;
        double cpu = 0;
        for (int i = 0; i < noiseSlots; ++i) {
            const std::uint64_t seed = Mix(0xA0000 + std::uint64_t(i));
            Draw draw(seed);
            const int band = std::min(int(draw.Uniform() * BandCount), BandCount - 1);
            const std::int64_t slot = dayStartUtcMs + std::int64_t(draw.Uniform() * 8640) * 10000;
            BeaconSignal signal({.sampleRate = 12000, .pitchHz = pitchHz, .seed = seed});
            const std::vector<float> audio =
                signal.Render(std::size_t(12000 * (10 + 2 * reach / 1000)));
            const double before = ThreadCpuSeconds();
            heard += MeasureSlot(audio, 12000, double(slot) - reach, slot, band, pitchHz,
                                 {0, 0, 0, reach})
                         .heard;
            cpu += ThreadCpuSeconds() - before;
        }
        const double share = double(heard) / noiseSlots;
        std::printf("| noise-only slots heard, start searched +-%.0f s | about 0.4 %%, the same "
                    "either way | %.2f %% (%d/%d; 95 %% upper bound %.2f %%), %.1f ms CPU a slot "
                    "| %s |\n",
                    reach / 1000, 100 * share, heard, noiseSlots,
                    100 * UpperBound(heard, noiseSlots), 1000 * cpu / noiseSlots,
                    Verdict(share <= 0.01));
    }
    return 0;
}
