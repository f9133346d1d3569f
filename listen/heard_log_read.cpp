// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/heard_log_read.h"

#include "beacons/schedule.h"
#include "listen/cycles_log.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t msPerDay = 86'400'000;
// Far longer than any row; a longer line is garbage, and only this much of it is held.
constexpr std::size_t longestLine = 4096;
constexpr std::size_t chunkSize = 256 * 1024;
// How many lines go between two looks at `stop`.
constexpr int linesPerStopCheck = 4096;

// unique_ptr does not call its deleter on null, so a file that failed to open never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Reader {
public:
    Reader(HeardLogRead& out, std::int64_t from, std::int64_t to, const std::atomic<bool>* stop)
        : out_(out), from_(from), to_(to), stop_(stop) {}

    // Whether the read should go on. `cycles`: the file is a log of cycles combined.
    bool ReadFile(const fs::path& file, bool cycles) {
        std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rbe"));
        if (!in) {
            if (errno != ENOENT)
                problem("cannot read " + file.string() + ": " + std::strerror(errno));
            return true;
        }
        name_ = file.filename().string();
        cycles_ = cycles;
        lineNo_ = 0;
        line_.clear();
        overlong_ = false;
        std::vector<char> chunk(chunkSize);
        int sinceCheck = 0;
        for (;;) {
            const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
            std::string_view rest(chunk.data(), got);
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                append(rest.substr(0, end));
                if (end == std::string_view::npos)
                    break;
                rest.remove_prefix(end + 1);
                takeLine(false);
                if (++sinceCheck == linesPerStopCheck) {
                    sinceCheck = 0;
                    if (stop_ && stop_->load(std::memory_order_relaxed))
                        return false;
                }
            }
            if (got < chunk.size())
                break;
        }
        if (std::ferror(in.get()))
            problem("cannot read " + file.string() + ": " + std::strerror(errno));
        // The last line without its line end was torn by a crash: its last field may be cut.
        else if (!line_.empty() || overlong_)
            takeLine(true);
        return true;
    }

private:
    // A part that would pass the limit is dropped whole: with 4000 bytes held, 200 more only set
    // the flag. The flag stays until takeLine, which then rejects the line whatever was kept.
    void append(std::string_view part) {
        if (line_.size() + part.size() > longestLine) {
            overlong_ = true;
            return;
        }
        line_.append(part);
    }

    void takeLine(bool torn) {
        ++lineNo_;
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view header = cycles_ ? CyclesTableHeader : SlotTableHeader;
        const bool skip = !torn && !overlong_ && (line.empty() || line == header);
        const bool whole = !torn && !overlong_ && !skip;
        const auto row = whole && !cycles_ ? ParseSlotTableRow(line) : std::nullopt;
        const auto combined = whole && cycles_ ? ParseCyclesTableRow(line) : std::nullopt;
        const bool blank = line.empty() && !overlong_;
        line_.clear();
        overlong_ = false;
        if (skip)
            return;
        if (!row && !combined) {
            if (torn && blank)
                return;
            if (out_.problems++ == 0)
                out_.firstProblem = name_ + ":" + std::to_string(lineNo_) +
                                    (torn ? ": skipped a row torn at the end of the file"
                                          : ": skipped a line that is not a whole row");
            return;
        }
        const std::int64_t start = row ? row->slotStartUtcMs : combined->combined.slotStartUtcMs;
        if (start < from_ || start >= to_)
            return;
        if (row)
            out_.history.Add(*row);
        else
            out_.history.AddCycles(*combined);
    }

    void problem(std::string text) {
        if (out_.problems++ == 0)
            out_.firstProblem = std::move(text);
    }

    HeardLogRead& out_;
    const std::int64_t from_, to_;
    const std::atomic<bool>* stop_;
    std::string name_;
    bool cycles_ = false;
    std::string line_;
    bool overlong_ = false;
    std::uint64_t lineNo_ = 0;
};

} // namespace

HeardLogRead ReadHeardLogs(const fs::path& folder, std::int64_t fromUtcMs, std::int64_t toUtcMs,
                           const std::atomic<bool>* stop) {
    HeardLogRead out;
    if (toUtcMs <= fromUtcMs || folder.empty())
        return out;
    Reader reader(out, fromUtcMs, toUtcMs, stop);
    // Each slot is in the file of its own UTC day, so files come in time order, and rows in each;
    // the day's cycles combined after its slots, as they were measured.
    for (std::int64_t day = FloorDiv(fromUtcMs, msPerDay); day <= FloorDiv(toUtcMs - 1, msPerDay);
         ++day)
        if (!reader.ReadFile(SlotLogFile(folder, day * msPerDay), false) ||
            !reader.ReadFile(CyclesLogFile(folder, day * msPerDay), true))
            break;
    return out;
}
