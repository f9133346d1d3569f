// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/analyse.h"

#include "app/command_line.h"
#include "beacons/schedule.h"
#include "listen/cycle_combiner.h"
#include "listen/delay_tracker.h"
#include "listen/detector.h"
#include "listen/offset_learner.h"
#include "listen/schedule_watch.h"
#include "listen/slot_table.h"
#include "listen/wav_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "usage: halvaro --analyse FILE.wav --start YYYY-MM-DDTHH:MM:SSZ --mhz MHZ [--pitch HZ] "
    "[--cycles N]";

// Refusals in RunAnalyse end here: the caller returns the 2 as the exit status, so one line on
// `err` is all that is written.
int fail(std::ostream& err, const std::string& problem) {
    err << "halvaro: " << problem << '\n';
    return 2;
}

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "700" passes and "700Hz" is refused. It reads a decimal point whatever the locale, and takes
// "nan" too, so the caller has to check the range.
std::optional<double> number(std::string_view s) {
    double v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// A UTC instant to the second, or to the millisecond ("2026-12-15T14:10:03.25Z"): a recording
// starts at any moment.
std::optional<std::int64_t> startInstant(std::string_view t) {
    const std::size_t dot = t.find('.');
    if (dot == std::string_view::npos)
        return ParseUtcInstant(t);
    // The digits between the dot and the final character: "25" from "03.25Z". With the dot last,
    // the count wraps round to a huge one, substr cuts it to what is there, and the empty text is
    // refused below.
    const std::string_view fraction = t.substr(dot + 1, t.size() - dot - 2);
    if (!t.ends_with('Z') || fraction.empty() || fraction.size() > 3 ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The whole second is parsed with its Z put back: "14:10:03.25Z" goes on as "14:10:03Z".
    const std::optional<std::int64_t> whole = ParseUtcInstant(std::string(t.substr(0, dot)) + "Z");
    if (!whole)
        return std::nullopt;
    // Digits not given count as zeros, so that the fraction comes out in milliseconds: "25" gives
    // 2, 25, then 250, and "003" gives 3.
    std::int64_t ms = 0;
    for (std::size_t i = 0; i < 3; ++i)
        ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    return *whole + ms;
}

// What one pass over the recording does with each slot measured, and the fit maps left by it.
using SlotSink = std::function<void(const SlotResult&, const SlotFitMaps*)>;

// One pass over the recording: the delay searched widely until slots agree on it, then followed
// closely (and with it a sample clock that runs fast or slow). With a learner, each slot's maps
// teach it and the slots after are searched about what it learned.
void analysePass(WavReader& wav, int band, double pitch, std::int64_t start, OffsetLearner* learner,
                 const SlotSink& sink) {
    SlotDetector detector(wav.Format().sampleRate, band, pitch, double(start));
    DelayTracker delay;
    detector.SetWindow(delay.Window());
    detector.KeepFitMaps(learner != nullptr);
    const auto put = [&](const std::vector<SlotResult>& results) {
        const std::vector<SlotFitMaps> maps = detector.TakeFitMaps();
        for (const SlotResult& r : results) {
            const SlotFitMaps* found = nullptr;
            for (const SlotFitMaps& m : maps)
                if (m.Wide().slotStartUtcMs == r.slotStartUtcMs)
                    found = &m;
            sink(r, found);
            delay.Add(r);
            detector.SetWindow(delay.Window());
            if (learner && found)
                learner->Add(found->Wide(), r);
        }
        if (learner)
            detector.SetNarrowSearch(learner->Narrow());
    };
    std::vector<float> block;
    for (;;) {
        block.clear();
        if (wav.Read(block, std::size_t(wav.Format().sampleRate)) == 0)
            break;
        put(detector.Feed(block));
    }
    put(detector.Finish());
}

} // namespace

bool IsAnalyseCommand(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (const std::string_view a = argv[i]; a == "--analyse" || a.starts_with("--analyse="))
            return true;
    return false;
}

int RunAnalyse(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::map<std::string_view, std::string_view> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name != "--analyse" && name != "--start" && name != "--mhz" && name != "--pitch" &&
            name != "--cycles")
            return fail(err, "unknown argument '" + std::string(name) + "'" +
                                 SuggestionFor(name, {"--analyse", "--start", "--mhz", "--pitch",
                                                      "--cycles"}) +
                                 "; " + std::string(usage));
        if (i + 1 >= argc)
            return fail(err, std::string(name) + " needs a value; " + std::string(usage));
        if (!options.emplace(name, argv[i + 1]).second)
            return fail(err, std::string(name) + " given twice");
    }
    for (std::string_view needed : {"--analyse", "--start", "--mhz"})
        if (!options.count(needed))
            return fail(err, std::string(needed) + " missing; " + std::string(usage));

    const std::string_view startText = options["--start"];
    const std::optional<std::int64_t> start = startInstant(startText);
    if (!start)
        return fail(
            err,
            "--start '" + std::string(startText) +
                "' is not a UTC instant like 2026-12-15T14:10:00Z or 2026-12-15T14:10:03.250Z");
    const std::string_view mhz = options["--mhz"];
    const std::optional<int> band = BandOfMhzText(mhz);
    if (!band)
        return fail(err, "--mhz '" + std::string(mhz) +
                             "' is not a beacon band (14.100 18.110 21.150 24.930 28.200)");
    double pitch = 700;
    if (options.count("--pitch")) {
        const std::optional<double> p = number(options["--pitch"]);
        if (!p || !(*p >= MinPitchHz && *p <= MaxPitchHz))
            return fail(err, "--pitch '" + std::string(options["--pitch"]) +
                                 "' is not a pitch of 300..3000 Hz");
        pitch = *p;
    }
    int cycles = 1;
    if (options.count("--cycles")) {
        const std::optional<double> n = number(options["--cycles"]);
        if (!n || *n != std::floor(*n) || *n < 1 || *n > CycleCombiner::MostCycles)
            return fail(err, "--cycles '" + std::string(options["--cycles"]) +
                                 "' is not a number of cycles, 1 to 10");
        cycles = int(*n);
    }

    const std::string path(options["--analyse"]);
    std::error_code notFound;
    if (std::filesystem::is_directory(path, notFound)) // it opens, but reads as nothing
        return fail(err, path + " is a directory, not a recording");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return fail(err, "cannot open " + path);
    WavReader wav(file);
    if (!wav.Error().empty())
        return fail(err, path + ": " + wav.Error());
    const std::string problem = DetectorSettingsProblem(wav.Format().sampleRate, *band, pitch);
    if (!problem.empty())
        return fail(err, path + ": " + problem);

    const auto notMeasured = [&](const SlotResult& r) {
        // Not measured, so neither heard nor not heard: no row.
        err << "halvaro: " << FormatUtcInstant(r.slotStartUtcMs)
            << " not measured: " << AudioProblemText(r.audioProblem) << '\n';
    };
    // Slots holding other stations than the schedule says: each thing the watch says, once, as
    // it first says it.
    ScheduleWatch watch;
    std::vector<std::string> said;
    const auto watchSlot = [&](const SlotResult& r) {
        watch.Add(r);
        std::vector<std::string> now = watch.Said();
        for (const std::string& s : now)
            if (std::find(said.begin(), said.end(), s) == said.end())
                err << "halvaro: " << FormatUtcInstant(r.slotStartUtcMs) << ' ' << s << '\n';
        said = std::move(now);
    };
    out << SlotTableHeader << '\n';
    if (cycles == 1) {
        analysePass(wav, *band, pitch, *start, nullptr, [&](const SlotResult& r, const auto*) {
            watchSlot(r);
            if (r.audioProblem == SlotAudioProblem::None)
                out << SlotTableRow(r) << '\n';
            else
                notMeasured(r);
        });
        out.flush();
        return 0;
    }

    // Cycles combined: a first pass learns the receiver's offsets from the whole recording; the
    // second searches about them from its first slot (learning on, should they change) and
    // prints each station's slots of the last `cycles` cycles combined.
    OffsetLearner learner;
    analysePass(wav, *band, pitch, *start, &learner, [](const SlotResult&, const auto*) {});
    std::ifstream again(path, std::ios::binary);
    WavReader second(again);
    if (!again || !second.Error().empty())
        return fail(err, "cannot read " + path + " again");
    CycleCombiner combiner;
    analysePass(second, *band, pitch, *start, &learner,
                [&](const SlotResult& r, const SlotFitMaps* maps) {
                    watchSlot(r);
                    if (r.audioProblem != SlotAudioProblem::None) {
                        notMeasured(r);
                        return;
                    }
                    // The search this slot was measured in: what was learned before it.
                    const NarrowSearch searched = learner.Narrow();
                    if (maps)
                        combiner.Add(*maps, searched);
                    out << SlotTableRow(combiner.Combined(r, cycles, searched)) << '\n';
                });
    out.flush();
    return 0;
}
