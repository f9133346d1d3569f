// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the day logs (listen/slot_log.h, listen/cycles_log.h) have in common: one file per UTC day
// in one folder, a header line, then rows appended a slot at a time. Each slot's rows go to the
// file in one write and are flushed, so that a crash loses at most the row being written. A row
// that only partly fits (a full disk) is taken back at once; where even that fails, the next row
// starts on a line of its own, as it does after a line torn by a crash. A row whose first fields
// (what it is about: its slot, band, ...) a whole line of the file begins with already is not
// written again. One writer at a time (the program holds a lock beside the logs while it listens).
// Pure, no Qt.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// folder/<prefix>YYYY-MM-DD.tsv, for the UTC day of `utcMs`.
std::filesystem::path DayLogFile(const std::filesystem::path& folder, std::string_view prefix,
                                 std::int64_t utcMs);

struct DayLogAppend {
    std::string reason;         // empty on success, else one line saying why not
    bool alreadyLogged = false; // the rows' first fields were in the file: nothing written
};

// Appends `rows` (no line ends; each row's first field the UTC time, of one width in every row, the
// same in all of `rows`) to `file` in `folder` in one write, the folder made when missing and
// `header` written first when the file is new or empty. A row whose first `keyFields` fields a
// whole line of the file holds already is not written; `alreadyLogged` when none was.
DayLogAppend AppendDayLogRows(const std::filesystem::path& folder,
                              const std::filesystem::path& file, std::string_view header,
                              std::span<const std::string> rows, int keyFields);
