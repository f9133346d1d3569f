// SPDX-License-Identifier: GPL-3.0-or-later
// The detector on audio as a real receiver gives it: each row of its goals measured on
// synthesised slots holding what real bands and sound cards hold (carriers, hum, other CW, static
// crashes, a receiver's filter and AGC, a noise floor that steps, silence). 12 kHz unless a row
// names its rate, random bands and slots of a day with the station the schedule puts there; a cold
// search. Every slot is
// seeded by its row and index, so a run is reproducible. Two threads.
//
// Usage: real_audio_bench [slots per empty-slot row, default 2000] [per station row, default 400]
//                         [only this row, from 1]
// With HALVARO_BENCH_SHOW_HEARD set, each empty slot called heard is listed with what it held.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/keying.h"
#include "draws_and_shares.h"
#include "listen/detector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The rate Base gives a slot unless its row asks for another; the two hum and crash rows at the
// end pass theirs explicitly.
constexpr int rate = 12000;
constexpr std::int64_t dayStartUtcMs = 1797292800000; // 2026-12-15T00:00:00Z
// 8640 slots of 10 s; RunSlot turns an index into milliseconds by multiplying by 10000.
constexpr int slotsPerDay = 86400 / 10;
// The slot starts this far into the rendered audio, so times handed to the signal are counted from
// the start of the warm-up: warmUpMs - 300 is 0.3 s before the slot.
constexpr double warmUpMs = 3000; // rendered before the slot: the AGC and filters settle
// Both limits are inclusive and apply to either side of the synthesised value.
constexpr double foundWithinHz = 15;
constexpr double foundWithinMs = 60;

// One slot to synthesise: the receiver's settings and impairments, and the scheduled station if
// it keys (snrDb set).
struct Slot {
    Settings settings;
    // When false, snrDb and the offsets below stay out of the synthesis, and such a slot is judged
    // by what was heard or measured, not by found.
    bool station = false;
    double snrDb = 0;
    double offsetHz = 0;
    double offsetMs = 0;
};

struct Outcome {
    SlotResult result;
    bool found = false;
};

// Places the slot at a random band and time of day, renders warm-up and slot in one piece and
// measures it. It writes nothing outside its own locals, which lets RunRow call it from two
// threads at once.
Outcome RunSlot(const Slot& slot, std::uint64_t seed) {
    // The constant keeps this sequence from starting at the same number as the signal's own seed,
    // which RunRow also passes in as seed.
    Draw draw(seed ^ 0x5a5a5a5aULL);
    // The cast rounds down to a band index; the min keeps it at BandCount - 1 should the product
    // round up to BandCount.
    const int band = std::min(int(draw.Uniform() * BandCount), BandCount - 1);
    // A whole number of slots after midnight: a draw of 0.5 gives slot 4320, which is 43 200 000
    // ms, noon.
    const std::int64_t slotStart =
        dayStartUtcMs + std::int64_t(draw.Uniform() * slotsPerDay) * 10000;
    BeaconSignal signal(slot.settings);
    // The station has to be added before Render, and keys from warmUpMs on. Its call sign comes
    // from the same slot start and band that MeasureSlot is given, so both sides follow one
    // schedule.
    if (slot.station)
        signal.AddStation(warmUpMs, {ScheduledCallSign(slotStart, band), slot.snrDb, slot.offsetHz,
                                     slot.offsetMs});
    const int sampleRate = slot.settings.sampleRate;
    // 13 s in all: 156 000 samples at 12 kHz, 104 000 at 8 kHz.
    const std::vector<float> audio =
        signal.Render(std::size_t((warmUpMs / 1000 + 10) * sampleRate));
    Outcome o;
    // The third argument is the time of the first sample, 3 s before the slot, so the detector
    // finds the slot start where the station was placed.
    o.result = MeasureSlot(audio, sampleRate, double(slotStart) - warmUpMs, slotStart, band,
                           slot.settings.pitchHz);
    // A station heard at the wrong tone or time is not found, although result.heard stays true.
    o.found = o.result.heard && std::abs(o.result.offsetHz - slot.offsetHz) <= foundWithinHz &&
              std::abs(o.result.offsetMs - slot.offsetMs) <= foundWithinMs;
    return o;
}

// One line of the report. RunRow calls make once a slot, then main hands judge the outcomes and
// the slots, where the same index means the same slot.
struct Row {
    std::string name;
    std::string goal;
    bool station; // false: empty slots, counted heard; true: counted found
    int slots;
    // Gets a generator seeded for this slot alone, so how many draws one slot takes does not shift
    // the next slot's values.
    std::function<Slot(Draw&)> make;
    // What is measured and whether the goal is met.
    std::function<std::string(const std::vector<Outcome>&, const std::vector<Slot>&, bool&)> judge;
};

// Builds the row's slots one after another, then measures them on two threads. Results depend on
// index and slot number, not on which thread took a slot; a shorter run gives the first slots of a
// longer one.
std::vector<Outcome> RunRow(const Row& row, int index, std::vector<Slot>& slots) {
    slots.clear();
    for (int i = 0; i < row.slots; ++i) {
        // The row number fills the upper half and the slot number the lower, so slot 0 of row 1
        // and slot 1 of row 0 do not share a seed. Moving a row in the table changes its index and
        // with it its slots.
        Draw draw(Mix((std::uint64_t(index) << 32) ^ std::uint64_t(i)));
        Slot s = row.make(draw);
        // Set after make, so it replaces any seed the row's settings carry. The shift of 40 rather
        // than 32 keeps the signal's noise from sharing a seed with the draws that chose the
        // slot's settings.
        s.settings.seed = Mix((std::uint64_t(index) << 40) ^ std::uint64_t(i));
        slots.push_back(s);
    }
    // Sized before the threads start: each writes only to elements it has claimed and the vector
    // does not reallocate, so no lock is needed.
    std::vector<Outcome> outcomes(slots.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each index to one thread. A thread ends when it draws an
        // index past the last slot, so a slow slot on one does not leave the other idle while
        // slots remain.
        for (std::size_t i; (i = next++) < slots.size();)
            outcomes[i] = RunSlot(slots[i], slots[i].settings.seed);
    };
    // The calling thread is the second worker. The join must come before the return, since the
    // other thread works on this function's locals by reference.
    std::thread other(work);
    work();
    other.join();
    return outcomes;
}

// In percent, as the goals are given; no slots count as 0 rather than dividing by zero.
double Share(int k, int n) {
    return n ? 100.0 * k / n : 0;
}

std::string HeardAtMost(const std::vector<Outcome>& o, double goalPercent, bool& met) {
    int heard = 0, unmeasured = 0;
    for (const Outcome& x : o) {
        heard += x.result.heard;
        // Slots the detector refused to measure stay in the total and so lower the share; the text
        // gives their number when there are some.
        unmeasured += x.result.audioProblem != SlotAudioProblem::None;
    }
    met = Share(heard, int(o.size())) <= goalPercent;
    char text[160];
    // The temporary string with the unmeasured count lives until the end of this full expression,
    // so its c_str() is valid during the call.
    std::snprintf(text, sizeof text, "%.2f %% (%d/%zu; 95 %% upper bound %.2f %%%s)",
                  Share(heard, int(o.size())), heard, o.size(),
                  100 * UpperBound(heard, int(o.size())),
                  unmeasured ? (", " + std::to_string(unmeasured) + " not measured").c_str() : "");
    return text;
}

// A slot heard in the wrong place counts as missed. The goal itself is enough: 360 of 400 is 90 %
// and meets 90.
std::string FoundAtLeast(const std::vector<Outcome>& o, double goalPercent, bool& met) {
    int found = 0;
    for (const Outcome& x : o)
        found += x.found;
    met = Share(found, int(o.size())) >= goalPercent;
    char text[96];
    std::snprintf(text, sizeof text, "%.1f %% (%d/%zu)", Share(found, int(o.size())), found,
                  o.size());
    return text;
}

// Compares the measured SNR with the synthesised one in the slots that were heard, wherever they
// were heard. Only the bias is held to the limit; spread and worst error are reported.
std::string SnrWithin(const std::vector<Outcome>& o, const std::vector<Slot>& s, double within,
                      bool& met) {
    double sum = 0, sumSq = 0, worst = 0;
    int n = 0, found = 0;
    for (std::size_t i = 0; i < o.size(); ++i) {
        found += o[i].found;
        if (!o[i].result.heard)
            continue;
        const double e = o[i].result.snrDb - s[i].snrDb;
        sum += e;
        sumSq += e * e;
        worst = std::max(worst, std::abs(e));
        ++n;
    }
    // The spread comes from the running sums: errors of 1 and 3 dB give a bias of 2 and sqrt(10 /
    // 2 - 4) = 1 dB.
    const double bias = n ? sum / n : 0, sd = n > 1 ? std::sqrt(sumSq / n - bias * bias) : 0;
    // One slot not heard fails the row, so a small bias cannot come from leaving out the hard
    // slots.
    met = n == int(o.size()) && std::abs(bias) <= within;
    char text[160];
    std::snprintf(text, sizeof text, "bias %+.2f dB, sd %.2f dB, worst %.1f dB (%d/%zu heard)",
                  bias, sd, worst, n, o.size());
    return text;
}

// Each empty slot called heard, with what its audio held: where a false alarm comes from.
void ShowHeard(const std::vector<Outcome>& o, const std::vector<Slot>& slots) {
    for (std::size_t i = 0; i < o.size(); ++i) {
        if (!o[i].result.heard)
            continue;
        const SlotResult& r = o[i].result;
        std::printf("  slot %zu heard at %+.1f Hz %+.0f ms, %.1f dB, %d steps;", i, r.offsetHz,
                    r.offsetMs, r.snrDb, r.steps);
        // The lists hold what the row's make put in, so a row prints only its own kinds; filters,
        // crashes, noise steps and silences are not listed.
        const Impairments& m = slots[i].settings.impairments;
        for (const Carrier& c : m.carriers)
            std::printf(" carrier %+.1f Hz %.1f dB %+.3f Hz/s;", c.offsetHz, c.snrDb,
                        c.driftHzPerS);
        for (const HumComb& h : m.hum)
            std::printf(" hum %.0f Hz %.1f dB (pitch %.0f);", h.spacingHz, h.lineSnrDb,
                        slots[i].settings.pitchHz);
        for (const OtherCw& c : m.otherCw)
            std::printf(" other CW %+.1f Hz %.1f dB %.0f wpm;", c.offsetHz, c.snrDb, c.wpm);
        std::printf("\n");
    }
}

Settings Base(double pitch = 700, int sampleRate = rate) {
    Settings s;
    s.sampleRate = sampleRate;
    s.pitchHz = pitch;
    return s;
}

// Counts the CPU time of both worker threads together, so it can run faster than the clock on the
// wall.
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and becomes 1, so a row asked for this many slots has
    // at least one.
    const int empty = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int withStation = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    // Rows count from 1; 0 or less runs the whole table.
    const int onlyRow = argc > 3 ? std::atoi(argv[3]) : 0;
    // Wraps a goal as a Row::judge. The inner lambda holds the goal by value because it outlives
    // this call.
    const auto heardAtMost = [](double goal) {
        return [goal](const std::vector<Outcome>& o, const std::vector<Slot>&, bool& met) {
            return HeardAtMost(o, goal, met);
        };
    };
    const auto foundAtLeast = [](double goal) {
        return [goal](const std::vector<Outcome>& o, const std::vector<Slot>&, bool& met) {
            return FoundAtLeast(o, goal, met);
        };
    };
    // Takes two draws, tone then time. Rows that overwrite offsetHz afterwards have still used
    // them, so changing the order or number of draws changes the slots of rows that use it.
    const auto station = [](Slot& s, Draw& d, double snrDb) {
        s.station = true;
        s.snrDb = snrDb;
        s.offsetHz = d.Between(-100, 100);
        s.offsetMs = d.Between(-300, 300);
    };
    const auto humAndCrashes = [](int sampleRate) {
        // The rate is captured by value, as the returned function is kept in the table after this
        // call ends.
        return [sampleRate](Draw& d) {
            const double spacing =
                std::array{50.0, 60.0, 100.0, 120.0}[std::size_t(d.Uniform() * 4)];
            // The pitch is a multiple of the spacing, so one hum line lies exactly on it: 700 is
            // 14 x 50 and 7 x 100, 720 is 12 x 60 and 6 x 120.
            Slot s{Base(spacing == 50 || spacing == 100 ? 700 : 720, sampleRate)};
            s.settings.impairments.hum.push_back({spacing, d.Between(-40, 0), 10});
            s.settings.impairments.crashes.push_back({0.5, d.Between(10, 40), 20});
            return s;
        };
    };
    // The position in this table is the row's number on the command line and part of its seeds, so
    // new rows belong at the end.
    const std::vector<Row> rows = {
        {"empty slots heard, steady carrier within the search, -40 ... +20 dB", "<= 0.5 %", false,
         empty,
         [](Draw& d) {
             Slot s{Base()};
             // The carrier may lie up to 150 Hz from the pitch, beyond the 100 Hz that a station's
             // tone is drawn from.
             s.settings.impairments.carriers.push_back(
                 {d.Between(-150, 150), d.Between(-40, 20), d.Between(-0.02, 0.02)});
             return s;
         },
         heardAtMost(0.5)},
        {"empty slots heard, hum comb (lines -40 ... 0 dB, one at the pitch; SSB passband)",
         "<= 0.5 %", false, empty,
         [](Draw& d) {
             const double spacing =
                 std::array{50.0, 60.0, 100.0, 120.0}[std::size_t(d.Uniform() * 4)];
             Slot s{Base(spacing == 50 || spacing == 100 ? 700 : 720)};
             s.settings.impairments.hum.push_back({spacing, d.Between(-40, 0), 10});
             s.settings.impairments.bandPass.push_back({300, 2700, 8});
             return s;
         },
         heardAtMost(0.5)},
        {"empty slots heard, other CW (random text, 12-40 wpm) -30 ... +10 dB, 20-150 Hz away",
         "<= 1 %", false, empty,
         [](Draw& d) {
             Slot s{Base()};
             // Drawing side and distance apart leaves a gap of 20 Hz around the pitch, where the
             // other signal would be hard to tell from a station's tone.
             s.settings.impairments.otherCw.push_back({d.Sign() * d.Between(20, 150),
                                                       d.Between(-30, 10), d.Between(12, 40),
                                                       d.Between(0, 2000)});
             return s;
         },
         heardAtMost(1)},
        {"empty slots heard, static crashes (5 per slot, +10 ... +40 dB)", "<= 1 %", false, empty,
         [](Draw& d) {
             Slot s{Base()};
             s.settings.impairments.crashes.push_back({0.5, d.Between(10, 40), 20});
             return s;
         },
         heardAtMost(1)},
        {"empty slots heard, behind a 200 Hz CW filter", "<= 1 %", false, empty,
         [](Draw&) {
             Slot s{Base()};
             // Centred on the default pitch of 700 Hz, 100 Hz to each side.
             s.settings.impairments.bandPass.push_back({600, 800, 8});
             return s;
         },
         heardAtMost(1)},
        {"empty slots heard, pitch 300 Hz with 300-2700 Hz audio", "<= 1 %", false, empty,
         [](Draw&) {
             // The pitch sits on the lower edge of the pass band, so the noise around it is
             // uneven: passed above, cut below.
             Slot s{Base(300)};
             s.settings.impairments.bandPass.push_back({300, 2700, 8});
             return s;
         },
         heardAtMost(1)},
        {"empty slots heard, noise steps 3-20 dB down or up 0.3 s before the slot", "<= 1 %", false,
         empty,
         [](Draw& d) {
             Slot s{Base()};
             // At 2700 ms, within the warm-up, so the slot itself begins with the new level while
             // the audio before it still holds the old one.
             s.settings.impairments.noiseSteps.push_back(
                 {warmUpMs - 300, d.Sign() * d.Between(3, 20)});
             return s;
         },
         heardAtMost(1)},
        {"empty slots measured, noise then digital silence 0.3 s before the slot", "none measured",
         false, empty / 10,
         [](Draw&) {
             Slot s{Base()};
             // 1e300 lies far beyond the 13 s rendered, so the silence lasts to the end and covers
             // the whole slot.
             s.settings.impairments.silences.push_back({warmUpMs - 300, 1e300});
             return s;
         },
         [](const std::vector<Outcome>& o, const std::vector<Slot>&, bool& met) {
             // Looks at audioProblem instead of heard: a silent slot must be refused, not merely
             // reported as empty. One measured slot fails the row.
             int measured = 0;
             for (const Outcome& x : o)
                 measured += x.result.audioProblem == SlotAudioProblem::None;
             met = measured == 0;
             return std::to_string(measured) + " of " + std::to_string(o.size()) +
                    " measured (the others: silent, no row)";
         }},
        {"a -18 dB station found beside a steady carrier at 0 dB, 50-150 Hz away", ">= 90 %", true,
         withStation,
         [station](Draw& d) {
             Slot s{Base()};
             station(s, d, -18);
             // Replaces the offset station() drew, and must come before the carrier, which is
             // placed relative to it. With at most 50 Hz here and 150 Hz between them, the carrier
             // stays within 200 Hz of the pitch.
             s.offsetHz = d.Between(-50, 50);
             s.settings.impairments.carriers.push_back(
                 {s.offsetHz + d.Sign() * d.Between(50, 150), 0});
             return s;
         },
         foundAtLeast(90)},
        {"a -18 dB station found with static crashes (5 per slot) up to +30 dB", ">= 80 %", true,
         withStation,
         [station](Draw& d) {
             Slot s{Base()};
             station(s, d, -18);
             s.settings.impairments.crashes.push_back({0.5, d.Between(10, 30), 20});
             return s;
         },
         foundAtLeast(80)},
        {"SNR of a +20 dB station through AGC (SSB passband)", "within 1.5 dB", true, withStation,
         [station](Draw& d) {
             Slot s{Base()};
             station(s, d, 20);
             s.settings.impairments.bandPass.push_back({300, 2700, 8});
             // Empty braces add one AGC with its default settings; without an entry the list stays
             // empty.
             s.settings.impairments.agc.push_back({});
             return s;
         },
         [](const std::vector<Outcome>& o, const std::vector<Slot>& s, bool& met) {
             return SnrWithin(o, s, 1.5, met);
         }},
        {"SNR of a +20 dB station beside a +10 dB carrier 60 Hz away", "within 1.5 dB", true,
         withStation,
         [station](Draw& d) {
             Slot s{Base()};
             station(s, d, 20);
             // Drawn again before the carrier is placed, so the 60 Hz hold against the station's
             // final tone.
             s.offsetHz = d.Between(-80, 80);
             s.settings.impairments.carriers.push_back({s.offsetHz + d.Sign() * 60, 10});
             return s;
         },
         [](const std::vector<Outcome>& o, const std::vector<Slot>& s, bool& met) {
             return SnrWithin(o, s, 1.5, met);
         }},
        {"steps right at +10 dB through AGC (SSB passband)", ">= 95 %", true, withStation,
         [station](Draw& d) {
             Slot s{Base()};
             station(s, d, 10);
             s.settings.impairments.bandPass.push_back({300, 2700, 8});
             s.settings.impairments.agc.push_back({});
             return s;
         },
         [](const std::vector<Outcome>& o, const std::vector<Slot>&, bool& met) {
             int right = 0;
             // A station missed or heard in the wrong place counts as wrong here, even if its
             // steps happen to match.
             for (const Outcome& x : o)
                 right += x.found && x.result.steps == PowerSteps;
             met = Share(right, int(o.size())) >= 95;
             char text[64];
             std::snprintf(text, sizeof text, "%.1f %% (%d/%zu)", Share(right, int(o.size())),
                           right, o.size());
             // The explicit string gives the lambda its return type; returning text itself would
             // hand back a pointer to an array that ends with the call.
             return std::string(text);
         }},
        // Last, so that adding them moved no other row's seeds. A hum comb with bursts of static: the bursts must be found against the noise, not the
        // lines that fill every frequency of a short spectrum. No band-pass: the lines reach half
        // the rate.
        {"empty slots heard, hum comb (lines -40 ... 0 dB) with static crashes (+10 ... +40 dB), "
         "8 kHz",
         "<= 1 %", false, empty, humAndCrashes(8000), heardAtMost(1)},
        {"empty slots heard, hum comb (lines -40 ... 0 dB) with static crashes (+10 ... +40 dB), "
         "12 kHz",
         "<= 1 %", false, empty, humAndCrashes(12000), heardAtMost(1)},
    };

    std::printf("real_audio_bench: %d slots per empty-slot row, %d per station row, 12 kHz unless "
                "named, cold search; found = heard within %.0f Hz and %.0f ms of the truth\n\n",
                empty, withStation, foundWithinHz, foundWithinMs);
    std::printf("| figure | goal | measured | |\n|---|---|---|---|\n");
    const double started = ProcessCpuSeconds();
    int index = 0;
    for (const Row& row : rows) {
        // A skipped row still advances index, so a row run alone gets the same seeds and the same
        // slots as in a full run.
        if (onlyRow > 0 && onlyRow != index + 1) {
            ++index;
            continue;
        }
        std::vector<Slot> slots;
        // Incremented before the call, so the first row is seeded as 1, matching its number on the
        // command line.
        const std::vector<Outcome> outcomes = RunRow(row, ++index, slots);
        bool met = false;
        const std::string measured = row.judge(outcomes, slots, met);
        std::printf("| %s | %s | %s | %s |\n", row.name.c_str(), row.goal.c_str(), measured.c_str(),
                    met ? "met" : "NOT MET");
        // Being set is enough, whatever the value. Station rows are left out, since being heard is
        // what they ask for.
        if (std::getenv("HALVARO_BENCH_SHOW_HEARD") && !row.station)
            ShowHeard(outcomes, slots);
        // Shows each row as soon as it is done, also when the output goes to a file or pipe and
        // would otherwise be held back.
        std::fflush(stdout);
    }
    std::printf("\nWhole run: %.0f s CPU.\n", ProcessCpuSeconds() - started);
    // Goals not met show only in the table; the exit status does not reflect them.
    return 0;
}
