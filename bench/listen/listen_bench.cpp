// SPDX-License-Identifier: GPL-3.0-or-later
// The detector's figures beside its goals, measured in one run on synthesised slots: a cold
// search (tone within +-100 Hz of a 700 Hz pitch, keying within +-300 ms of the slot start,
// nothing learned from earlier slots), 12 kHz audio, random bands and slots of a day with the
// station the schedule puts there. SNR is the 100 W key-down carrier over the noise in 2500 Hz.
// Then the whole detection curve, steady and under the four CCIR fading channels, beside the
// limit of a detector that knows timing and frequency (non-coherent: Marcum's Q).
// Every slot's signal is seeded by its point and index, so a run is reproducible.
//
// Usage: listen_bench [slots per curve point, default 200] [noise-only slots, default 10000]
//                     [goals: the goal rows only, without the curve and the speed]
// The goal rows use twice the slots of a curve point.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/keying.h"
#include "detection_limit.h"
#include "draws_and_shares.h"
#include "listen/detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int rate = 12000;
constexpr double pitchHz = 700;
constexpr double maxOffsetHz = 100;
constexpr double maxOffsetMs = 300;
constexpr std::int64_t dayStartUtcMs = 1797292800000; // 2026-12-15T00:00:00Z
constexpr int slotsPerDay = 86400 / 10;
constexpr double preRollMs = 1000; // audio before the slot, as a stream has it
// A slot counts as found when heard at the right place: one dot in time, a few hertz in tone.
constexpr double foundWithinHz = 15;
constexpr double foundWithinMs = 60;
constexpr std::array<Fading, 5> channels = {Fading::Steady, Fading::Good, Fading::Moderate,
                                            Fading::Poor, Fading::Disturbed};

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The seed of slot `index` of a point: the same slot at the same point in every run.
std::uint64_t SlotSeed(int kind, Fading fading, double snrDb, int index) {
    return Mix((std::uint64_t(kind) << 56) ^ (std::uint64_t(fading) << 48) ^
               (std::uint64_t(std::lround(snrDb * 10) + 1000) << 32) ^ std::uint64_t(index));
}

struct Trial {
    SlotResult result;
    double offsetHz = 0; // as synthesised
    double offsetMs = 0;
    bool found = false;
};

double detectorCpuSeconds = 0;
long slotsMeasured = 0;
long stationSlots = 0;
long heardMisplaced = 0; // heard, but away from where the station keyed

// One slot (and the second of audio before it) synthesised and measured.
Trial RunSlot(std::uint64_t seed, bool station, double snrDb, Fading fading) {
    Draw draw(seed);
    const int band = std::min(int(draw.Uniform() * BandCount), BandCount - 1);
    const std::int64_t slotStart =
        dayStartUtcMs + std::int64_t(draw.Uniform() * slotsPerDay) * 10000;
    Trial trial;
    trial.offsetHz = draw.Symmetric(maxOffsetHz);
    trial.offsetMs = draw.Symmetric(maxOffsetMs);
    BeaconSignal signal({.sampleRate = rate, .pitchHz = pitchHz, .fading = fading, .seed = seed});
    if (station)
        signal.AddStation(
            preRollMs, {ScheduledCallSign(slotStart, band), snrDb, trial.offsetHz, trial.offsetMs});
    const std::vector<float> audio = signal.Render(std::size_t((preRollMs / 1000 + 10) * rate));
    const double before = ThreadCpuSeconds();
    trial.result =
        MeasureSlot(audio, rate, double(slotStart) - preRollMs, slotStart, band, pitchHz);
    detectorCpuSeconds += ThreadCpuSeconds() - before;
    ++slotsMeasured;
    trial.found = trial.result.heard &&
                  std::abs(trial.result.offsetHz - trial.offsetHz) <= foundWithinHz &&
                  std::abs(trial.result.offsetMs - trial.offsetMs) <= foundWithinMs;
    if (station) {
        ++stationSlots;
        heardMisplaced += trial.result.heard && !trial.found;
    }
    return trial;
}

struct Point {
    int slots = 0;
    int found = 0;
    int heard = 0;                // found or not: heard anywhere
    std::vector<double> snrError; // measured minus synthesised, of the 100 W part
    int allSteps = 0;
    double FoundShare() const { return slots ? double(found) / slots : 0; }
};

Point RunPoint(int kind, bool station, double snrDb, Fading fading, int slots) {
    Point p;
    for (int i = 0; i < slots; ++i) {
        const Trial t = RunSlot(SlotSeed(kind, fading, snrDb, i), station, snrDb, fading);
        ++p.slots;
        p.found += t.found;
        p.heard += t.result.heard;
        p.snrError.push_back(t.result.snrDb - snrDb);
        p.allSteps += t.result.steps == PowerSteps;
    }
    return p;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

double StandardDeviation(const std::vector<double>& v) {
    const double m = Mean(v);
    double sum = 0;
    for (double x : v)
        sum += (x - m) * (x - m);
    return v.size() > 1 ? std::sqrt(sum / double(v.size() - 1)) : 0;
}

struct Speed {
    double audioSeconds = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    int slots = 0;
    int heard = 0;
};

// An hour of one band's schedule as a stream (steady, -10 dB, each station at its own offsets),
// fed to one detector in 0.5 s pieces; only the detector's own CPU time is counted.
Speed StreamAnHour(int sampleRate) {
    constexpr int band = 2;
    constexpr int slots = 360;
    Speed s;
    BeaconSignal signal({.sampleRate = sampleRate, .pitchHz = pitchHz, .seed = 42});
    Draw draw(4242);
    for (int i = 0; i < slots; ++i)
        signal.AddStation(i * 10000.0, {ScheduledCallSign(dayStartUtcMs + i * 10000, band), -10,
                                        draw.Symmetric(maxOffsetHz), draw.Symmetric(maxOffsetMs)});
    SlotDetector detector(sampleRate, band, pitchHz, double(dayStartUtcMs));
    const auto piece = std::size_t(sampleRate / 2);
    for (std::size_t done = 0; done < std::size_t(sampleRate) * 3600; done += piece) {
        const std::vector<float> audio = signal.Render(piece);
        const double cpu = ThreadCpuSeconds(), wall = WallSeconds();
        const std::vector<SlotResult> results = detector.Feed(audio);
        s.cpuSeconds += ThreadCpuSeconds() - cpu;
        s.wallSeconds += WallSeconds() - wall;
        for (const SlotResult& r : results) {
            ++s.slots;
            s.heard += r.heard;
        }
    }
    s.audioSeconds = 3600;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int slotsPerPoint = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int noiseSlots = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    const int goalSlots = 2 * slotsPerPoint;
    const bool goalsOnly = argc > 3 && std::string(argv[3]) == "goals";
    const double started = WallSeconds();

    std::printf("listen_bench: %d slots per curve point, %d per goal row, %d noise-only slots\n",
                slotsPerPoint, goalSlots, noiseSlots);
    std::printf("cold search: tone 700 Hz +-%.0f Hz, keying +-%.0f ms, %d Hz; found = heard within "
                "%.0f Hz and %.0f ms of the truth\n\n",
                maxOffsetHz, maxOffsetMs, rate, foundWithinHz, foundWithinMs);

    // Marcum's Q against reference values (Q1(1,1) as tabulated; the others by numerical
    // integration of x exp(-(x^2 + a^2) / 2) I0(a x) from b to infinity).
    struct Reference {
        double a, b, q;
    };
    double worstQ = 0;
    for (const Reference r : {Reference{1, 1, 0.732879803797}, Reference{1, 2, 0.269012060036},
                              Reference{2, 1, 0.918107696369}, Reference{3, 4, 0.196512189388},
                              Reference{10, 12, 0.0253294742979}, Reference{0, 2, std::exp(-2.0)}})
        worstQ = std::max(worstQ, std::abs(MarcumQ1(r.a, r.b) - r.q));
    std::printf("Marcum Q1 against 6 reference values: largest difference %.1e\n\n", worstQ);

    const Point weak = RunPoint(1, true, -24, Fading::Steady, goalSlots);
    const Point faded = RunPoint(1, true, -22, Fading::Moderate, goalSlots);
    const Point noise = RunPoint(2, false, 0, Fading::Steady, noiseSlots);
    const Point mid = RunPoint(1, true, -15, Fading::Steady, goalSlots);
    const Point strong = RunPoint(1, true, 0, Fading::Steady, goalSlots);
    const Point loud = RunPoint(1, true, 10, Fading::Steady, goalSlots);
    const double measureCpuPerSlot = detectorCpuSeconds / double(slotsMeasured);
    const Speed at12 = goalsOnly ? Speed{} : StreamAnHour(12000);
    const Speed at48 = goalsOnly ? Speed{} : StreamAnHour(48000);

    const double falseShare = double(noise.heard) / noise.slots;
    std::printf("| figure | goal | measured | |\n|---|---|---|---|\n");
    std::printf("| slots found at -24 dB, steady | >= 90 %% | %.1f %% (%d/%d) | %s |\n",
                100 * weak.FoundShare(), weak.found, weak.slots, Verdict(weak.FoundShare() >= 0.9));
    std::printf("| slots found at -22 dB, moderate Watterson | >= 50 %% | %.1f %% (%d/%d) | %s |\n",
                100 * faded.FoundShare(), faded.found, faded.slots,
                Verdict(faded.FoundShare() >= 0.5));
    std::printf("| noise-only slots reported heard | <= 1 %% (aim 0.1 %%) | %.2f %% (%d/%d; 95 %% "
                "upper bound %.2f %%) | %s |\n",
                100 * falseShare, noise.heard, noise.slots,
                100 * UpperBound(noise.heard, noise.slots),
                Verdict(falseShare <= 0.01 && noise.slots >= 10000));
    for (const auto& [name, p] : {std::pair{"-15", &mid}, std::pair{"0", &strong}}) {
        const double bias = Mean(p->snrError), sd = StandardDeviation(p->snrError);
        std::printf(
            "| 100 W SNR estimate at %s dB | bias within +-1 dB, sd <= 1 dB | bias %+.2f dB, "
            "sd %.2f dB | %s |\n",
            name, bias, sd, Verdict(std::abs(bias) <= 1 && sd <= 1));
    }
    const double stepsShare = double(loud.allSteps) / loud.slots;
    std::printf(
        "| power steps counted right at +10 dB, steady | >= 95 %% | %.1f %% (%d/%d) | %s |\n",
        100 * stepsShare, loud.allSteps, loud.slots, Verdict(stepsShare >= 0.95));
    for (const auto& [name, s] : {std::pair{"12 kHz", &at12}, std::pair{"48 kHz", &at48}})
        if (!goalsOnly)
            std::printf(
                "| analysis speed, an hour at %s, one thread | >= 1000x real time (< 3.6 s) | "
                "%.0fx (%.2f s CPU, %.2f s wall; %d slots, %d heard at -10 dB) | %s |\n",
                name, s->audioSeconds / s->cpuSeconds, s->cpuSeconds, s->wallSeconds, s->slots,
                s->heard, Verdict(s->audioSeconds / s->cpuSeconds >= 1000));
    std::printf(
        "\nOne slot measured on its own (11 s of 12 kHz audio): %.2f ms CPU on average over "
        "%ld slots.\n",
        1000 * measureCpuPerSlot, slotsMeasured);
    if (goalsOnly)
        return 0;

    // The whole curve.
    const double pfa = std::max(falseShare, 1.0 / noise.slots);
    std::vector<double> snrs;
    for (int s = -30; s <= 0; s += 2)
        snrs.push_back(s);
    std::vector<std::vector<double>> shares(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c)
        for (double snr : snrs)
            shares[c].push_back(RunPoint(3, true, snr, channels[c], slotsPerPoint).FoundShare());

    std::printf("\nDetection curve: slots found, %d per point; the limit knows timing and "
                "frequency (non-coherent, Pfa %.1e per slot%s,\n100 W part of an average call "
                "sign %.2f s: E/N0 = SNR + %.1f dB), steady and slow Rayleigh.\n\n",
                slotsPerPoint, pfa,
                falseShare > 0 ? " as measured" : ", one in the noise slots run",
                MeanFullPowerSeconds(), 10 * std::log10(MeanFullPowerSeconds() * 2500));
    std::printf("| SNR dB |");
    for (Fading f : channels)
        std::printf(" %s |", FadingName(f));
    std::printf(" limit steady | limit Rayleigh |\n|---|");
    for (std::size_t c = 0; c < channels.size() + 2; ++c)
        std::printf("---|");
    std::printf("\n");
    for (std::size_t i = 0; i < snrs.size(); ++i) {
        std::printf("| %.0f |", snrs[i]);
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::printf(" %.1f %% |", 100 * shares[c][i]);
        std::printf(" %.1f %% | %.1f %% |\n", 100 * LimitSteady(snrs[i], pfa),
                    100 * LimitRayleigh(snrs[i], pfa));
    }

    std::printf("\nHeard away from the truth (not counted as found): %ld of %ld slots with a "
                "station.\n",
                heardMisplaced, stationSlots);
    std::printf("\n| reaches | 50 %% | 90 %% |\n|---|---|---|\n");
    for (std::size_t c = 0; c < channels.size(); ++c)
        std::printf("| detector, %s | %s | %s |\n", FadingName(channels[c]),
                    Crossing(snrs, shares[c], 0.5).c_str(), Crossing(snrs, shares[c], 0.9).c_str());
    const auto steady = [&](double s) { return LimitSteady(s, pfa); };
    const auto rayleigh = [&](double s) { return LimitRayleigh(s, pfa); };
    std::printf("| limit, steady | %.1f dB | %.1f dB |\n", CrossingOf(steady, 0.5),
                CrossingOf(steady, 0.9));
    std::printf("| limit, slow Rayleigh | %.1f dB | %.1f dB |\n", CrossingOf(rayleigh, 0.5),
                CrossingOf(rayleigh, 0.9));

    // The ear: roughly -15 to -18 dB in 2500 Hz. The detector's 50 % point, steady.
    const std::string half = Crossing(snrs, shares[0], 0.5);
    const double detector50 = std::atof(half.c_str() + (half[0] == '<' || half[0] == '>' ? 2 : 0));
    if (half[0] == '>')
        std::printf(
            "\nA trained ear hears CW at about -15 to -18 dB; the detector does not find half "
            "the steady slots even at 0 dB.\n");
    else
        std::printf("\nA trained ear hears CW at about -15 to -18 dB; the detector finds half the "
                    "steady slots at %s: %.1f to %.1f dB better%s.\n",
                    half.c_str(), -18 - detector50, -15 - detector50,
                    half[0] == '<' ? " at least" : "");
    std::printf("\nWhole run: %.0f s wall.\n", WallSeconds() - started);
    return 0;
}
