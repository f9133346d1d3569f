// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/slot_log.h"

#include "listen/slot_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t msPerDay = 86'400'000;
constexpr std::string_view filePrefix = "heard-";
constexpr std::string_view fileSuffix = ".tsv";

std::int64_t dayOf(std::int64_t unixMs) {
    return unixMs >= 0 ? unixMs / msPerDay : -((-unixMs + msPerDay - 1) / msPerDay);
}

std::string dayText(std::int64_t day) {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{day}}};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()));
    return buf;
}

// The day a log file's name stands for; nothing for a name that is not heard-YYYY-MM-DD.tsv.
std::optional<std::int64_t> dayOfFileName(std::string_view name) {
    if (name.size() != filePrefix.size() + 10 + fileSuffix.size() ||
        !name.starts_with(filePrefix) || !name.ends_with(fileSuffix))
        return std::nullopt;
    const std::string_view date = name.substr(filePrefix.size(), 10);
    const auto ms = ParseUtcInstant(std::string(date) + "T00:00:00Z");
    if (!ms)
        return std::nullopt;
    return dayOf(*ms);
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

// Whether the row `row` comes after the last whole row of the file, as slots do while the clock
// runs forward: then it cannot be in the file, and the file is not searched. The times are
// compared as written (ISO 8601 of one width sorts as time does).
bool laterThanLastRow(std::string_view tail, std::string_view row) {
    const std::string_view utc = row.substr(0, row.find('\t'));
    std::size_t end = tail.rfind('\n');
    while (end != std::string_view::npos) {
        const std::size_t start = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        const std::string_view line = tail.substr(from, end - from);
        if (line == SlotTableHeader)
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

// Whether the file holds a row for the slot and band of `row` (its first two fields).
bool holdsSlot(int fd, off_t size, const std::string& row) {
    const std::size_t firstTab = row.find('\t');
    const std::string key = row.substr(0, row.find('\t', firstTab + 1) + 1);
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

fs::path SlotLogFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "halvaro";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local" / "share" / "halvaro";
    return {};
}

fs::path SlotLogFile(const fs::path& folder, std::int64_t slotStartUtcMs) {
    return folder /
           (std::string(filePrefix) + dayText(dayOf(slotStartUtcMs)) + std::string(fileSuffix));
}

SlotLogWriter::SlotLogWriter(fs::path folder) : folder_(std::move(folder)) {}

std::string SlotLogWriter::Append(const SlotResult& r) {
    alreadyLogged_ = false;
    if (folder_.empty())
        return "no folder for the log (neither XDG_DATA_HOME nor HOME is set)";
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        return "cannot make " + folder_.string() + ": " + ec.message();
    const fs::path file = SlotLogFile(folder_, r.slotStartUtcMs);
    // Read and write: the file's end is looked at before appending.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot open " + file.string() + ": " + errnoText(errno);
    const std::string row = SlotTableRow(r);
    std::string text;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (statted && st.st_size == 0) {
        text += SlotTableHeader;
        text += '\n';
    } else if (statted && st.st_size > 0) {
        const std::string tail = tailOf(fd, st.st_size);
        // A line torn by a crash is ended first, so that this row stands on a line of its own.
        if (!tail.empty() && tail.back() != '\n')
            text += '\n';
        if (!laterThanLastRow(tail, row) && holdsSlot(fd, st.st_size, row)) {
            alreadyLogged_ = true;
            ::close(fd);
            return {};
        }
    }
    text += row;
    text += '\n';
    std::string reason;
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
        reason = "cannot write " + file.string() + ": " + errnoText(errno);
    } else if (std::size_t(written) != text.size()) {
        // Whole rows or none: the part written is cut off again. Only this program appends to the
        // file (it holds the lock), so what lies past the old end is this row's own.
        const bool takenBack = S_ISREG(st.st_mode) && ::ftruncate(fd, st.st_size) == 0;
        reason = "cannot write " + file.string() + ": the disk is full" +
                 (takenBack ? "" : " (a part of a row is left; the next row starts on a new line)");
    } else if (::fdatasync(fd) != 0 && errno != EINVAL) {
        reason = "cannot write " + file.string() + ": " + errnoText(errno);
    }
    if (::close(fd) != 0 && reason.empty())
        reason = "cannot write " + file.string() + ": " + errnoText(errno);
    return reason;
}

SlotLogContents ReadSlotLogs(const fs::path& folder, std::int64_t fromUtcMs, std::int64_t toUtcMs) {
    SlotLogContents out;
    if (toUtcMs <= fromUtcMs)
        return out;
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
            const auto row = torn ? std::nullopt : ParseSlotTableRow(line);
            if (!row) {
                if (torn && line.empty())
                    continue;
                out.warnings.push_back(file.filename().string() + ":" + std::to_string(lineNo) +
                                       (torn ? ": skipped a row torn at the end of the file"
                                             : ": skipped a line that is not a whole row"));
                continue;
            }
            if (row->slotStartUtcMs >= fromUtcMs && row->slotStartUtcMs < toUtcMs)
                out.rows.push_back(*row);
        }
    }
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const SlotResult& a, const SlotResult& b) {
                         return a.slotStartUtcMs < b.slotStartUtcMs;
                     });
    return out;
}
