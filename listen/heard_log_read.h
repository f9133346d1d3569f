// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day logs read back into what the history shows: one cell per band, station and cycle, never
// the rows themselves, so that what is held is bounded by the span read and not by the files'
// size. Files are streamed line by line; torn and garbage lines are counted and skipped. Pure, no
// Qt; safe to run on a thread of its own.

#include "listen/heard_history.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

struct HeardLogRead {
    HeardHistory history;
    std::uint64_t problems = 0; // lines skipped, files that could not be read
    std::string firstProblem;   // the first of them, as "heard-2026-12-15.tsv:12: skipped ..."
};

// The slots of the day logs in `folder` (listen/slot_log.h) that start in [fromUtcMs, toUtcMs),
// which must span at most a day, and the cycles combined of the same days' heard-cycles logs
// (listen/cycles_log.h) whose last slot does. A missing folder or day file is no log and no
// problem. When `stop` is given and becomes true (from another thread), the read ends early with
// what it has.
HeardLogRead ReadHeardLogs(const std::filesystem::path& folder, std::int64_t fromUtcMs,
                           std::int64_t toUtcMs, const std::atomic<bool>* stop = nullptr);
