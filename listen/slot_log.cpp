// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/slot_log.h"

#include "listen/day_log.h"
#include "listen/slot_table.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Names, writes and reads back one log file per UTC day of measured slots. Writing takes a result
// through SlotTableRow to AppendDayLogRows, with the file chosen by the slot's start; what that
// call returns gives both the reason handed back and the flag behind AlreadyLogged. Reading turns
// the time range into a range of days, opens just the files whose names fall in it, and passes
// their lines through ParseSlotTableRow, which reads what SlotTableRow wrote.
constexpr std::int64_t msPerDay = 86'400'000;
constexpr std::string_view filePrefix = "heard-";
constexpr std::string_view fileSuffix = ".tsv";

// Rounds down before 1970 too, where plain division would round towards zero: -1 ms gives -((1 +
// 86399999) / 86400000) = day -1, not day 0.
std::int64_t dayOf(std::int64_t unixMs) {
    return unixMs >= 0 ? unixMs / msPerDay : -((-unixMs + msPerDay - 1) / msPerDay);
}

// The day a log file's name stands for; nothing for a name that is not heard-YYYY-MM-DD.tsv.
std::optional<std::int64_t> dayOfFileName(std::string_view name) {
    // The exact length, 6 + 10 + 4 characters, leaves just the date between prefix and suffix, so
    // a longer name such as heard-cycles-2026-12-15.tsv is turned away here.
    if (name.size() != filePrefix.size() + 10 + fileSuffix.size() ||
        !name.starts_with(filePrefix) || !name.ends_with(fileSuffix))
        return std::nullopt;
    const std::string_view date = name.substr(filePrefix.size(), 10);
    // Going through the instant parser also refuses dates that do not exist, such as 2026-02-30.
    const auto ms = ParseUtcInstant(std::string(date) + "T00:00:00Z");
    if (!ms)
        return std::nullopt;
    return dayOf(*ms);
}

} // namespace

fs::path SlotLogFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "halvaro";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local" / "share" / "halvaro";
    return {};
}

fs::path SlotLogFile(const fs::path& folder, std::int64_t slotStartUtcMs) {
    return DayLogFile(folder, filePrefix, slotStartUtcMs);
}

SlotLogWriter::SlotLogWriter(fs::path folder) : folder_(std::move(folder)) {}

std::string SlotLogWriter::Append(const SlotResult& r) {
    // One row per slot and band: its first two fields.
    const std::string row = SlotTableRow(r);
    const DayLogAppend appended = AppendDayLogRows(folder_, SlotLogFile(folder_, r.slotStartUtcMs),
                                                   SlotTableHeader, {&row, 1}, 2);
    alreadyLogged_ = appended.alreadyLogged;
    return appended.reason;
}

SlotLogContents ReadSlotLogs(const fs::path& folder, std::int64_t fromUtcMs, std::int64_t toUtcMs) {
    SlotLogContents out;
    if (toUtcMs <= fromUtcMs)
        return out;
    // The end is exclusive, so a range that ends exactly at midnight does not open the next day's
    // file.
    const std::int64_t firstDay = dayOf(fromUtcMs), lastDay = dayOf(toUtcMs - 1);
    std::vector<std::pair<std::int64_t, fs::path>> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory)
            out.warnings.push_back("cannot read " + folder.string() + ": " + ec.message());
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const auto day = dayOfFileName(it->path().filename().string());
        if (day && *day >= firstDay && *day <= lastDay)
            files.emplace_back(*day, it->path());
        if (ec)
            break;
    }
    // A directory is listed in no particular order; sorting by day, then path, fixes the order of
    // rows and warnings.
    std::sort(files.begin(), files.end());
    for (const auto& [day, file] : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            out.warnings.push_back("cannot read " + file.string());
            continue;
        }
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The last line without its line end was torn by a crash: its last field may be cut.
            const bool torn = in.eof();
            if (!torn && (line.empty() || line == SlotTableHeader))
                continue;
            // A torn row is not even parsed: a last field cut from 120.0 to 12 would still pass as
            // a number.
            const auto row = torn ? std::nullopt : ParseSlotTableRow(line);
            if (!row) {
                // After the carriage return is taken off, a lone one at the end of the file is a
                // torn but empty line; no row was lost, so there is no warning.
                if (torn && line.empty())
                    continue;
                out.warnings.push_back(file.filename().string() + ":" + std::to_string(lineNo) +
                                       (torn ? ": skipped a row torn at the end of the file"
                                             : ": skipped a line that is not a whole row"));
                continue;
            }
            // The files of the first and last day can also hold slots outside the range.
            if (row->slotStartUtcMs >= fromUtcMs && row->slotStartUtcMs < toUtcMs)
                out.rows.push_back(*row);
        }
    }
    // Stable, so that slots with the same start on different bands keep the order they were read
    // in.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const SlotResult& a, const SlotResult& b) {
                         return a.slotStartUtcMs < b.slotStartUtcMs;
                     });
    return out;
}
