// SPDX-License-Identifier: GPL-3.0-or-later
// Learned offsets and cycles combined, beside their goals, on synthesised slots. One receiver:
// its tone error and the audio's delay are the same for every station (here +37.3 Hz and
// +180 ms), each station's path adds 0..30 ms and +-0.3 Hz of its own, and a few ms and a tenth
// of a hertz from slot to slot. 12 kHz audio, 700 Hz
// pitch, random bands and slots of a day with the station the schedule puts there; SNR is the
// 100 W key-down carrier over the noise in 2500 Hz.
//
// 1. Learning: a quiet hour of one band (every station at -28 dB, below what one slot hears),
//    the offsets learned from the slots' fit maps.
// 2. One slot, cold (nothing learned) and warm (the narrow search about the offsets learned); warm
//    in moderate fading too, for comparison.
// 3. Cycles combined: a station's slots of 3 and 5 cycles, each measured warm, their maps added.
// 4. A retuned receiver: learned at -15 dB, then the tone moves by 40 Hz.
// 5. Empty slots with a carrier or other CW where the narrow search looks (the steady-tone and
//    other-CW tests hold there too).
// The curves beside the limit of a detector that knows the timing and the tone of one slot.
// Every slot's signal is seeded by its point and index, so a run is reproducible.
//
// Usage: cycles_bench [trials per point, default 200] [noise-only trials, default 2000]
//                     [goals: the goal rows only, without the curves]
// Each trial of a cycles point is 5 slots measured; the goal rows use twice the trials.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "detection_limit.h"
#include "draws_and_shares.h"
#include "listen/cycle_combiner.h"
#include "listen/detector.h"
#include "listen/offset_learner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int rate = 12000;
constexpr double pitchHz = 700;
constexpr double receiverHz = 37.3;
constexpr double receiverMs = 180;
constexpr double pathMs = 30;  // each station's own path delay, 0..this
constexpr double pathHz = 0.3; // and tone, +-this
constexpr double wobbleMs = 3; // and from slot to slot, +-this
constexpr double wobbleHz = 0.1;
constexpr std::int64_t dayStartUtcMs = 1797292800000; // 2026-12-15T00:00:00Z
constexpr int slotsPerDay = 86400 / 10;
constexpr std::int64_t cycleMs = MsPerSlot * BeaconCount;
constexpr double preRollMs = 1000;
constexpr double foundWithinHz = 15;
constexpr double foundWithinMs = 60;
constexpr int cyclesGoal = 5;

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::uint64_t SeedOf(int kind, Fading fading, double snrDb, int index, int part = 0) {
    return Mix((std::uint64_t(kind) << 56) ^ (std::uint64_t(fading) << 48) ^
               (std::uint64_t(std::lround(snrDb * 10) + 1000) << 32) ^ (std::uint64_t(part) << 24) ^
               std::uint64_t(index));
}

// The detector's CPU time, over the slots measured cold and warm (both keeping their maps).
std::atomic<long long> coldNs{0}, warmNs{0}, coldSlots{0}, warmSlots{0};

struct Measured {
    SlotResult result;
    SlotFitMaps map;
    double offsetHz = 0, offsetMs = 0; // as synthesised
    bool found = false;
};

// One slot synthesised (station at `snrDb` unless below -90 dB, at the receiver's offsets plus
// `extraHz` and its path) and measured with this narrow search, its fit map kept.
Measured MeasureOne(std::uint64_t seed, int band, std::int64_t slotStart, double snrDb,
                    Fading fading, const NarrowSearch& narrow, double extraHz = 0,
                    const Impairments& impairments = {}) {
    Draw draw(seed);
    Draw path(Mix(std::uint64_t(BeaconIndexAt(slotStart % 86'400'000, band)) + 77));
    Measured m;
    m.offsetHz = receiverHz + extraHz + path.Symmetric(pathHz) + draw.Symmetric(wobbleHz);
    m.offsetMs = receiverMs + path.Uniform() * pathMs + draw.Symmetric(wobbleMs);
    BeaconSignal signal({.sampleRate = rate,
                         .pitchHz = pitchHz,
                         .fading = fading,
                         .seed = seed,
                         .impairments = impairments});
    if (snrDb > -90)
        signal.AddStation(preRollMs,
                          {ScheduledCallSign(slotStart, band), snrDb, m.offsetHz, m.offsetMs});
    const std::vector<float> audio = signal.Render(std::size_t((preRollMs / 1000 + 10) * rate));
    SlotDetector detector(rate, band, pitchHz, double(slotStart) - preRollMs);
    detector.SetNarrowSearch(narrow);
    detector.KeepFitMaps(true);
    const double cpu = ThreadCpuSeconds();
    std::vector<SlotResult> results = detector.Feed(audio);
    for (const SlotResult& r : detector.Finish())
        results.push_back(r);
    std::vector<SlotFitMaps> maps = detector.TakeFitMaps();
    (narrow.on ? warmNs : coldNs) += std::llround((ThreadCpuSeconds() - cpu) * 1e9);
    ++(narrow.on ? warmSlots : coldSlots);
    for (const SlotResult& r : results)
        if (r.slotStartUtcMs == slotStart)
            m.result = r;
    for (SlotFitMaps& f : maps)
        if (f.Wide().slotStartUtcMs == slotStart)
            m.map = std::move(f);
    m.found = m.result.heard && std::abs(m.result.offsetHz - m.offsetHz) <= foundWithinHz &&
              std::abs(m.result.offsetMs - m.offsetMs) <= foundWithinMs;
    return m;
}

// f(0 .. n-1) on a few threads, results in order.
template <typename F> auto ParallelMap(int n, F f) {
    using T = decltype(f(0));
    std::vector<T> out(static_cast<std::size_t>(n));
    const int threads = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 6);
    std::vector<std::future<void>> work;
    for (int t = 0; t < threads; ++t)
        work.push_back(std::async(std::launch::async, [&, t] {
            for (int i = t; i < n; i += threads)
                out[std::size_t(i)] = f(i);
        }));
    for (auto& w : work)
        w.get();
    return out;
}

struct Slot {
    int band;
    std::int64_t start;
};

Slot RandomSlot(std::uint64_t seed) {
    Draw draw(seed ^ 0x5151);
    const int band = std::min(int(draw.Uniform() * BandCount), BandCount - 1);
    return {band, dayStartUtcMs + std::int64_t(draw.Uniform() * (slotsPerDay - 100) + 90) * 10000};
}

// Single slots at one point: the share found (or, with nobody keying, heard).
double SingleShare(int kind, double snrDb, Fading fading, const NarrowSearch& narrow, int n) {
    const bool station = snrDb > -90;
    const std::vector<int> hits = ParallelMap(n, [&](int i) {
        const std::uint64_t seed = SeedOf(kind, fading, snrDb, i);
        const Slot s = RandomSlot(seed);
        const Measured m = MeasureOne(seed, s.band, s.start, snrDb, fading, narrow);
        return station ? int(m.found) : int(m.result.heard);
    });
    int sum = 0;
    for (int h : hits)
        sum += h;
    return double(sum) / n;
}

// A station's slots of `cycles` cycles, measured warm and combined: found in 3 and 5 cycles (or,
// with nobody keying, heard).
struct CyclesShare {
    double three = 0, five = 0;
    int n = 0;
};

CyclesShare CombinedShare(int kind, double snrDb, Fading fading, const NarrowSearch& narrow,
                          int n) {
    const bool station = snrDb > -90;
    const std::vector<std::array<int, 2>> hits = ParallelMap(n, [&](int i) {
        const Slot s = RandomSlot(SeedOf(kind, fading, snrDb, i));
        CycleCombiner combiner;
        SlotResult last;
        double hz = 0, ms = 0;
        for (int c = cyclesGoal - 1; c >= 0; --c) {
            const Measured m = MeasureOne(SeedOf(kind, fading, snrDb, i, c + 1), s.band,
                                          s.start - c * cycleMs, snrDb, fading, narrow);
            combiner.Add(m.map, narrow);
            last = m.result;
            hz = m.offsetHz;
            ms = m.offsetMs;
        }
        std::array<int, 2> got{};
        for (int k = 0; k < 2; ++k) {
            const SlotResult r = combiner.Combined(last, k == 0 ? 3 : 5, narrow);
            got[std::size_t(k)] = station ? r.heard && std::abs(r.offsetHz - hz) <= foundWithinHz &&
                                                std::abs(r.offsetMs - ms) <= foundWithinMs
                                          : r.heard;
        }
        return got;
    });
    CyclesShare share;
    share.n = n;
    for (const auto& h : hits) {
        share.three += h[0];
        share.five += h[1];
    }
    share.three /= n;
    share.five /= n;
    return share;
}

// Empty slots with a steady carrier (-40..+20 dB) or other CW (random text, -30..+10 dB) within a
// hertz of the receiver's tone, where the narrow search looks: the share heard.
double EmptyWithToneShare(int kind, bool otherCw, const NarrowSearch& narrow, int n) {
    const std::vector<int> heard = ParallelMap(n, [&](int i) {
        const std::uint64_t seed = SeedOf(kind, Fading::Steady, otherCw, i);
        Draw draw(seed ^ 0x7777);
        Impairments impairments;
        const double hz = receiverHz + draw.Symmetric(1);
        if (otherCw)
            impairments.otherCw.push_back({.offsetHz = hz,
                                           .snrDb = draw.Between(-30, 10),
                                           .wpm = draw.Between(12, 40),
                                           .startMs = draw.Between(0, 3000)});
        else
            impairments.carriers.push_back({.offsetHz = hz, .snrDb = draw.Between(-40, 20)});
        const Slot s = RandomSlot(seed);
        return int(MeasureOne(seed, s.band, s.start, -99, Fading::Steady, narrow, 0, impairments)
                       .result.heard);
    });
    int sum = 0;
    for (int h : heard)
        sum += h;
    return double(sum) / n;
}

struct Learning {
    NarrowSearch narrow;
    int learnedAfter = -1; // slots
    double peakZ = 0;
    int rows = 0, bins = 0;                // the wide map's
    std::size_t learnerBytes = 0;          // the most over the hour
    std::size_t combinerColdBytes = 0;     // its maps added without offsets, after the hour
    std::size_t combinerLearningBytes = 0; // added in the search learned before each slot
};

// A quiet hour of one band, every station at `snrDb`: the offsets learned from its maps.
Learning LearnAnHour(double snrDb) {
    constexpr int band = 1;
    constexpr int slots = 360;
    const std::int64_t from = dayStartUtcMs + 12 * 3600000LL;
    const std::vector<Measured> measured = ParallelMap(slots, [&](int i) {
        return MeasureOne(SeedOf(7, Fading::Steady, snrDb, i), band, from + i * MsPerSlot, snrDb,
                          Fading::Steady, {});
    });
    Learning l;
    OffsetLearner learner;
    CycleCombiner cold, learning;
    for (int i = 0; i < slots; ++i) {
        const Measured& m = measured[std::size_t(i)];
        if (!m.map.signs.empty()) {
            cold.Add(m.map, {});
            learning.Add(m.map, learner.Narrow());
            learner.Add(m.map.Wide(), m.result);
            l.rows = m.map.Wide().rows;
            l.bins = m.map.Wide().bins;
        }
        if (learner.Learned() && l.learnedAfter < 0)
            l.learnedAfter = i + 1;
        l.learnerBytes = std::max(l.learnerBytes, learner.MemoryBytes());
    }
    l.narrow = learner.Narrow();
    l.peakZ = learner.PeakZ();
    l.combinerColdBytes = cold.MemoryBytes();
    l.combinerLearningBytes = learning.MemoryBytes();
    return l;
}

// A combiner's memory for one band, its slots of MostCycles cycles measured in this search.
std::size_t CombinerBytesWarm(const NarrowSearch& narrow) {
    constexpr int band = 1;
    const std::int64_t from = dayStartUtcMs + 14 * 3600000LL;
    const std::vector<Measured> measured =
        ParallelMap(CycleCombiner::MostCycles * BeaconCount, [&](int i) {
            return MeasureOne(SeedOf(10, Fading::Steady, -28, i), band, from + i * MsPerSlot, -28,
                              Fading::Steady, narrow);
        });
    CycleCombiner combiner;
    for (const Measured& m : measured)
        combiner.Add(m.map, narrow);
    return combiner.MemoryBytes();
}

struct Retune {
    int trials = 0;
    int foundFirst = 0;  // found in the first slot after the retune
    int foundSecond = 0; // in the first or the second
    int worst = 0;       // slots to find it again, the most over the trials
    int relearnedWorst = 0;
};

// Learned on 20 slots at -15 dB, then the receiver's tone moves by 40 Hz: the slots until the
// station is found again at its new tone, and until the narrow search is about it again.
Retune RetuneFoundAgain(int trials) {
    constexpr double snrDb = -15;
    constexpr int before = 20, after = 12;
    const std::vector<std::array<int, 3>> got = ParallelMap(trials, [&](int t) {
        const int band = t % BandCount;
        const std::int64_t from = dayStartUtcMs + (3600000LL * (t + 1));
        OffsetLearner learner;
        std::array<int, 3> r{0, after + 1, after + 1};
        for (int i = 0; i < before + after; ++i) {
            const double extra = i >= before ? 40 * (t % 2 ? 1 : -1) : 0;
            const Measured m =
                MeasureOne(SeedOf(8, Fading::Steady, snrDb, t, i), band, from + i * MsPerSlot,
                           snrDb, Fading::Steady, learner.Narrow(), extra);
            if (!m.map.signs.empty())
                learner.Add(m.map.Wide(), m.result);
            if (i == before - 1)
                r[0] = learner.Learned();
            if (i >= before && m.found && r[1] > after)
                r[1] = i - before + 1;
            if (i >= before && learner.Learned() &&
                std::abs(learner.OffsetHz() - receiverHz - extra) < 2 && r[2] > after)
                r[2] = i - before + 1;
        }
        return r;
    });
    Retune r;
    for (const auto& g : got) {
        ++r.trials;
        r.foundFirst += g[1] <= 1;
        r.foundSecond += g[1] <= 2;
        r.worst = std::max(r.worst, g[1]);
        r.relearnedWorst = std::max(r.relearnedWorst, g[2]);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int perPoint = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int noiseTrials = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const bool goalsOnly = argc > 3 && std::string(argv[3]) == "goals";
    const int goalTrials = 2 * perPoint;
    const double started = WallSeconds();
    std::printf("cycles_bench: %d trials per curve point, %d per goal row, %d noise-only trials\n",
                perPoint, goalTrials, noiseTrials);
    std::printf("receiver: tone %+.1f Hz, delay %+.0f ms; each station's path 0..%.0f ms, "
                "+-%.1f Hz, each slot +-%.0f ms, +-%.1f Hz more; found = heard within %.0f Hz and "
                "%.0f ms of the truth\n\n",
                receiverHz, receiverMs, pathMs, pathHz, wobbleMs, wobbleHz, foundWithinHz,
                foundWithinMs);

    const Learning learned = LearnAnHour(-28);
    std::printf("Learning a quiet hour (every station at -28 dB): %s after %d slots; tone %+.2f Hz "
                "(error %+.2f), start %+.1f ms (error %+.1f from the paths' middle), sum's peak "
                "%.1f sd\n\n",
                learned.narrow.on ? "learned" : "NOT learned", learned.learnedAfter,
                learned.narrow.offsetHz, learned.narrow.offsetHz - receiverHz,
                learned.narrow.offsetMs, learned.narrow.offsetMs - receiverMs - pathMs / 2,
                learned.peakZ);
    NarrowSearch warm = learned.narrow;
    if (!warm.on) { // measured anyway, about the truth
        warm.on = true;
        warm.offsetHz = receiverHz;
        warm.offsetMs = receiverMs + pathMs / 2;
    }
    const auto mb = [](std::size_t bytes) { return double(bytes) / (1 << 20); };
    std::printf("Memory per band (wide maps of %d x %d cells): offset learner %.2f MB (the most "
                "over the hour); cycle combiner over %d cycles %.2f MB measured warm, %.2f MB "
                "its maps cold in the search learned before each, %.2f MB cold without "
                "offsets\n\n",
                learned.rows, learned.bins, mb(learned.learnerBytes), CycleCombiner::MostCycles,
                mb(CombinerBytesWarm(warm)), mb(learned.combinerLearningBytes),
                mb(learned.combinerColdBytes));

    const double warmAt = SingleShare(1, -25.5, Fading::Steady, warm, goalTrials);
    const double warmFalse = SingleShare(2, -99, Fading::Steady, warm, noiseTrials);
    const double warmFaded = SingleShare(11, -24, Fading::Moderate, warm, goalTrials);
    const double coldFalse = SingleShare(2, -99, Fading::Steady, {}, noiseTrials);
    const CyclesShare steadyAt = CombinedShare(3, -30, Fading::Steady, warm, goalTrials);
    const CyclesShare fadedAt = CombinedShare(3, -27, Fading::Moderate, warm, goalTrials);
    const CyclesShare noise = CombinedShare(4, -99, Fading::Steady, warm, noiseTrials);
    const Retune retune = RetuneFoundAgain(goalsOnly ? 20 : 40);
    const int toneTrials = noiseTrials / 2;
    const double carrierWarm = EmptyWithToneShare(9, false, warm, toneTrials);
    const double carrierCold = EmptyWithToneShare(9, false, {}, toneTrials);
    const double otherWarm = EmptyWithToneShare(9, true, warm, toneTrials);
    const double otherCold = EmptyWithToneShare(9, true, {}, toneTrials);

    const auto row = [](const char* figure, const char* goal, double share, int n, bool met) {
        std::printf("| %s | %s | %.1f %% (%d/%d) | %s |\n", figure, goal, 100 * share,
                    int(std::lround(share * n)), n, Verdict(met));
    };
    std::printf("| figure | goal | measured | |\n|---|---|---|---|\n");
    row("one slot warm, -25.5 dB steady", ">= 90 %", warmAt, goalTrials, warmAt >= 0.9);
    std::printf("| one slot warm, noise only | <= 0.5 %% | %.2f %% (%d/%d; 95 %% upper bound %.2f "
                "%%) | %s |\n",
                100 * warmFalse, int(std::lround(warmFalse * noiseTrials)), noiseTrials,
                100 * UpperBound(int(std::lround(warmFalse * noiseTrials)), noiseTrials),
                Verdict(warmFalse <= 0.005));
    std::printf("| one slot cold, noise only (for comparison) | | %.2f %% (%d/%d) | |\n",
                100 * coldFalse, int(std::lround(coldFalse * noiseTrials)), noiseTrials);
    std::printf("| one slot warm, -24 dB moderate Watterson (for comparison) | | %.1f %% (%d/%d) | "
                "|\n",
                100 * warmFaded, int(std::lround(warmFaded * goalTrials)), goalTrials);
    row("5 cycles, -30 dB steady", ">= 90 %", steadyAt.five, goalTrials, steadyAt.five >= 0.9);
    std::printf("| 5 cycles, noise only | <= 0.5 %% | %.2f %% (%d/%d; 95 %% upper bound %.2f %%) | "
                "%s |\n",
                100 * noise.five, int(std::lround(noise.five * noiseTrials)), noiseTrials,
                100 * UpperBound(int(std::lround(noise.five * noiseTrials)), noiseTrials),
                Verdict(noise.five <= 0.005));
    std::printf("| 3 cycles, noise only | (<= 0.5 %%) | %.2f %% (%d/%d) | %s |\n",
                100 * noise.three, int(std::lround(noise.three * noiseTrials)), noiseTrials,
                Verdict(noise.three <= 0.005));
    row("5 cycles, -27 dB moderate Watterson", ">= 90 %", fadedAt.five, goalTrials,
        fadedAt.five >= 0.9);
    std::printf("| retuned by 40 Hz at -15 dB: found again within 2 slots | all | %d/%d (first "
                "slot %d; worst %d slots) | %s |\n",
                retune.foundSecond, retune.trials, retune.foundFirst, retune.worst,
                Verdict(retune.foundSecond == retune.trials));
    std::printf("| retuned: narrow search about the new tone again | | within %d slots | |\n",
                retune.relearnedWorst);
    for (const auto& [what, goal, warmShare, coldShare, limit] :
         {std::tuple{"steady carrier", "<= 0.5 %", carrierWarm, carrierCold, 0.005},
          std::tuple{"other CW", "<= 1 %", otherWarm, otherCold, 0.01}})
        std::printf("| one slot warm, empty, %s within 1 Hz of the learned tone | %s | %.1f %% "
                    "(%d/%d; cold %.1f %%) | %s |\n",
                    what, goal, 100 * warmShare, int(std::lround(warmShare * toneTrials)),
                    toneTrials, 100 * coldShare, Verdict(warmShare <= limit));
    const auto perSlotMs = [](const std::atomic<long long>& ns, const std::atomic<long long>& n) {
        return n > 0 ? double(ns) / double(n) / 1e6 : 0.0;
    };
    std::printf("\nOne slot measured (11 s of 12 kHz audio, its maps kept): %.2f ms CPU cold, "
                "%.2f ms warm (the narrow search and its map added), over %lld and %lld slots.\n",
                perSlotMs(coldNs, coldSlots), perSlotMs(warmNs, warmSlots), (long long)coldSlots,
                (long long)warmSlots);
    if (goalsOnly) {
        std::printf("\nWhole run: %.0f s wall.\n", WallSeconds() - started);
        return 0;
    }

    // The curves: one slot cold and warm, 3 and 5 cycles, steady and moderate.
    const double pfa = std::max(warmFalse, 1.0 / noiseTrials);
    std::vector<double> snrs;
    for (int s = -34; s <= -20; ++s)
        snrs.push_back(s);
    std::vector<double> cold, single, three, five, fadedThree, fadedFive;
    for (double snr : snrs) {
        cold.push_back(SingleShare(5, snr, Fading::Steady, {}, perPoint));
        single.push_back(SingleShare(5, snr, Fading::Steady, warm, perPoint));
        const CyclesShare steady = CombinedShare(6, snr, Fading::Steady, warm, perPoint);
        three.push_back(steady.three);
        five.push_back(steady.five);
        const CyclesShare faded = CombinedShare(6, snr, Fading::Moderate, warm, perPoint);
        fadedThree.push_back(faded.three);
        fadedFive.push_back(faded.five);
    }
    std::printf("\nCurves: share found, %d trials per point; the limit knows one slot's timing and "
                "tone (non-coherent, Pfa %.1e per slot)\n\n",
                perPoint, pfa);
    std::printf(
        "| SNR dB | one slot cold | one slot warm | 3 cycles | 5 cycles | 3 cycles moderate "
        "| 5 cycles moderate | limit one slot |\n|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < snrs.size(); ++i)
        std::printf(
            "| %.0f | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% |\n",
            snrs[i], 100 * cold[i], 100 * single[i], 100 * three[i], 100 * five[i],
            100 * fadedThree[i], 100 * fadedFive[i], 100 * LimitSteady(snrs[i], pfa));
    std::printf("\n| reaches | 50 %% | 90 %% |\n|---|---|---|\n");
    for (const auto& [name, curve] :
         {std::pair{"one slot cold", &cold}, std::pair{"one slot warm", &single},
          std::pair{"3 cycles steady", &three}, std::pair{"5 cycles steady", &five},
          std::pair{"3 cycles moderate", &fadedThree}, std::pair{"5 cycles moderate", &fadedFive}})
        std::printf("| %s | %s | %s |\n", name, Crossing(snrs, *curve, 0.5).c_str(),
                    Crossing(snrs, *curve, 0.9).c_str());
    const auto limit = [&](double s) { return LimitSteady(s, pfa); };
    std::printf("| limit, one slot, steady | %.1f dB | %.1f dB |\n", CrossingOf(limit, 0.5),
                CrossingOf(limit, 0.9));
    std::printf("\nWhole run: %.0f s wall.\n", WallSeconds() - started);
    return 0;
}
