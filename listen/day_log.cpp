// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/day_log.h"

#include "beacons/schedule.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t msPerDay = 86'400'000;

std::string dayText(std::int64_t day) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

std::string errnoText(int err) {
    return std::strerror(err);
}

// The last few kilobytes of a file of `size` bytes: its last line, and the last whole row before
// it.
std::string tailOf(int fd, off_t size) {
    constexpr off_t tailBytes = 4096;
    const off_t from = std::max<off_t>(0, size - tailBytes);
    std::string tail(std::size_t(size - from), '\0');
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), from);
    tail.resize(got > 0 ? std::size_t(got) : 0);
    return tail;
}

// Whether the row `row` comes after the last whole row of the file, as rows do while the clock
// runs forward: then it cannot be in the file, and the file is not searched. The times are
// compared as written (ISO 8601 of one width sorts as time does).
bool laterThanLastRow(std::string_view tail, std::string_view header, std::string_view row) {
    const std::string_view utc = row.substr(0, row.find('\t'));
    std::size_t end = tail.rfind('\n');
    while (end != std::string_view::npos) {
        const std::size_t start = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = tail.substr(from, end - from);
        if (line == header)
            return true;
        const std::string_view last = line.substr(0, line.find('\t'));
        if (last.size() == utc.size() && line.size() > last.size())
            return utc > last;
        if (start == std::string_view::npos)
            break;
        end = start;
    }
    return false; // nothing whole to go by: search
}

// The first `fields` fields of `row` with the tab after them: what a line must begin with to be
// about the same thing.
std::string_view keyOf(std::string_view row, int fields) {
    std::size_t from = 0;
    for (int i = 0; i < std::max(fields, 1); ++i) {
        const std::size_t tab = row.find('\t', from);
        if (tab == std::string_view::npos)
            return row;
        from = tab + 1;
    }
    return row.substr(0, from);
}

// Whether a whole line of the file begins with `key`.
bool holdsKey(int fd, off_t size, std::string_view key) {
    std::string text(std::size_t(size), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? std::size_t(got) : 0);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break; // a torn last line does not count
        if (text.compare(at, key.size(), key) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

fs::path DayLogFile(const fs::path& folder, std::string_view prefix, std::int64_t utcMs) {
    return folder / (std::string(prefix) + dayText(FloorDiv(utcMs, msPerDay)) + ".tsv");
}

DayLogAppend AppendDayLogRows(const fs::path& folder, const fs::path& file, std::string_view header,
                              std::span<const std::string> rows, int keyFields) {
    DayLogAppend out;
    if (rows.empty())
        return out;
    if (folder.empty()) {
        out.reason = "no folder for the log (neither XDG_DATA_HOME nor HOME is set)";
        return out;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        out.reason = "cannot make " + folder.string() + ": " + ec.message();
        return out;
    }
    // Read and write: the file's end is looked at before appending.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        out.reason = "cannot open " + file.string() + ": " + errnoText(errno);
        return out;
    }
    std::string text;
    std::vector<const std::string*> fresh; // the rows to write
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (statted && st.st_size == 0) {
        text += header;
        text += '\n';
    } else if (statted && st.st_size > 0) {
        const std::string tail = tailOf(fd, st.st_size);
        // A line torn by a crash is ended first, so that this row stands on a line of its own.
        if (!tail.empty() && tail.back() != '\n')
            text += '\n';
        // Rows later than the last one cannot be in the file; others are looked for in it.
        const bool later = laterThanLastRow(tail, header, rows.front());
        for (const std::string& row : rows)
            if (later || !holdsKey(fd, st.st_size, keyOf(row, keyFields)))
                fresh.push_back(&row);
        if (fresh.empty()) {
            out.alreadyLogged = true;
            ::close(fd);
            return out;
        }
    }
    if (fresh.empty()) // a new file, or one that could not be looked at
        for (const std::string& row : rows)
            fresh.push_back(&row);
    for (const std::string* row : fresh) {
        text += *row;
        text += '\n';
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
        out.reason = "cannot write " + file.string() + ": " + errnoText(errno);
    } else if (std::size_t(written) != text.size()) {
        // Whole rows or none: the part written is cut off again. Only this program appends to the
        // file (it holds the lock), so what lies past the old end is this row's own.
        const bool takenBack = S_ISREG(st.st_mode) && ::ftruncate(fd, st.st_size) == 0;
        out.reason =
            "cannot write " + file.string() + ": the disk is full" +
            (takenBack ? "" : " (a part of a row is left; the next row starts on a new line)");
    } else if (::fdatasync(fd) != 0 && errno != EINVAL) {
        out.reason = "cannot write " + file.string() + ": " + errnoText(errno);
    }
    if (::close(fd) != 0 && out.reason.empty())
        out.reason = "cannot write " + file.string() + ": " + errnoText(errno);
    return out;
}
