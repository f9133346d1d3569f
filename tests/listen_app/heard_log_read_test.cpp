// SPDX-License-Identifier: GPL-3.0-or-later
// The day logs read back into the history's cells, line by line: the same cells and problems as
// the rows read whole, whatever the files hold, and never more held than the cells.
#include "listen/heard_log_read.h"

#include "beacons/schedule.h"
#include "listen/cycles_log.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"

#include "log_rows.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace log_rows;

// The station scheduled on `band` in the slot starting at `startMs`.
SlotResult slot(std::int64_t startMs, int band, bool heard, int steps, double snr) {
    SlotResult r;
    r.slotStartUtcMs = startMs;
    r.band = band;
    r.beacon = int(((startMs / MsPerSlot) % SlotsPerCycle - band + SlotsPerCycle) % SlotsPerCycle);
    r.heard = heard;
    r.steps = steps;
    r.snrDb = snr;
    r.dashDb = {snr, snr - 10, snr - 20, snr - 30};
    return r;
}

// Every cell of the history in [from, to), as text, for comparing two histories.
std::string cellsOf(const HeardHistory& h, std::int64_t from, std::int64_t to) {
    std::string text;
    for (std::int64_t cycle = CycleOf(from); cycle <= CycleOf(to - 1); ++cycle)
        for (int band = 0; band < BandCount; ++band)
            for (int s = 0; s < SlotsPerCycle; ++s)
                if (const auto c = h.Cell(band, s, cycle))
                    text += std::to_string(c->slotStartUtcMs) + " " + std::to_string(band) + " " +
                            std::to_string(s) + " " + std::to_string(c->steps) + " " +
                            std::to_string(c->heard) + " " + std::to_string(c->snrDb) + "\n";
    return text;
}

} // namespace

// Whole, torn and garbage lines, in files of all sizes (rows across the reader's chunks, a line
// far longer than any row), over two days and a range that cuts both: what the rows read whole
// give, cell for cell, with one problem a line skipped and the first of them named.
TEST(ReadHeardLogs, TheCellsAndProblemsOfTheRowsReadWhole) {
    const SlotResult a = slot(dec15, 0, true, 4, 21), b = slot(dec15 + 10'000, 1, false, 0, -4);
    const std::string whole = row(slot(dec15 + 20'000, 2, true, 2, 7));
    std::string many; // about 1 MB: rows cross the reader's chunks
    for (int i = 0; i < 12'000; ++i) {
        many += row(slot(dec15 + i * MsPerSlot, i % BandCount, i % 3 != 0, i % 5, i % 40 - 10));
        if (i % 1000 == 7)
            many += whole.substr(0, 30) + "\n";
    }
    const struct {
        const char* what;
        std::string yesterday, today;
        std::uint64_t problems;
    } cases[] = {
        {"whole", header() + row(a), header() + row(a) + row(b), 0},
        {"no files", "", "", 0},
        {"last row torn", "", header() + row(a) + whole.substr(0, whole.size() - 3), 1},
        {"last row without its line end", "", header() + row(a) + whole.substr(0, whole.size() - 1),
         1},
        {"garbage", header() + "garbage\n" + row(a), "\x01\x02\xff\n" + row(b) + "\r\n\t\t\t\n", 3},
        {"NUL bytes and CR LF", "",
         header() + std::string("\0\0\0\n", 4) + SlotTableRow(b) + "\r\n", 1},
        {"a line of 10 MB", std::string(10'000'000, 'x') + "\n" + row(a), row(b), 1},
        {"a torn line of 10 MB at the end", row(a), row(b) + std::string(10'000'000, 'y'), 1},
        {"many rows", header() + many, many, 24},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        if (!c.yesterday.empty())
            writeAll(SlotLogFile(tmp.path(), dec15 - 1), c.yesterday);
        if (!c.today.empty())
            writeAll(SlotLogFile(tmp.path(), dec15), c.today);
        for (const auto& [from, to] :
             {std::pair{dec15 - day / 2, dec15 + day / 2}, std::pair{dec15 - 1, dec15 + 20'000}}) {
            const HeardLogRead read = ReadHeardLogs(tmp.path(), from, to);
            const SlotLogContents rows = ReadSlotLogs(tmp.path(), from, to);
            HeardHistory expected;
            for (const SlotResult& r : rows.rows)
                expected.Add(r);
            EXPECT_EQ(cellsOf(read.history, from, to), cellsOf(expected, from, to)) << c.what;
            EXPECT_EQ(read.problems, rows.warnings.size()) << c.what;
            EXPECT_EQ(read.problems, c.problems) << c.what;
            if (!rows.warnings.empty()) {
                EXPECT_EQ(read.firstProblem, rows.warnings.front()) << c.what;
            }
        }
    }
}

// No folder, a file that cannot be read, and a read stopped from outside.
TEST(ReadHeardLogs, MissingUnreadableAndStopped) {
    const HeardLogRead none = ReadHeardLogs("/nonexistent/halvaro", dec15, dec15 + day);
    EXPECT_TRUE(none.history.Empty());
    EXPECT_EQ(none.problems, 0u);

    TempFolder tmp;
    std::string rows;
    for (int i = 0; i < 5'000; ++i)
        rows += row(slot(dec15 + i * MsPerSlot, 0, true, 1, 3));
    writeAll(SlotLogFile(tmp.path(), dec15), rows);
    const std::atomic<bool> stop = true;
    const HeardLogRead stopped = ReadHeardLogs(tmp.path(), dec15, dec15 + day, &stop);
    EXPECT_LT(stopped.history.Revision(), 5'000u); // stopped within its first lines
    EXPECT_EQ(ReadHeardLogs(tmp.path(), dec15, dec15 + day).history.Revision(), 5'000u);

    fs::create_directory(SlotLogFile(tmp.path(), dec15 - day)); // a folder where a file should be
    const HeardLogRead unreadable = ReadHeardLogs(tmp.path(), dec15 - day, dec15 + day);
    EXPECT_EQ(unreadable.problems, 1u);
    EXPECT_NE(unreadable.firstProblem.find("cannot read "), std::string::npos)
        << unreadable.firstProblem;
    EXPECT_EQ(unreadable.history.Revision(), 5'000u);
}

// The history holds what the logs add, newer slots winning either way.
TEST(HeardHistory, MergeKeepsTheNewerSlot) {
    HeardHistory held, read;
    held.Add(slot(dec15, 0, true, 4, 20));
    read.Add(slot(dec15, 0, false, 0, -3));             // the same slot: the log's copy
    held.Add(slot(dec15 + 3 * day / 4, 1, true, 2, 5)); // only held
    read.Add(slot(dec15 + 10'000, 2, true, 1, 1));      // only in the log
    const std::uint64_t before = held.Revision();
    held.Merge(read);
    EXPECT_GT(held.Revision(), before);
    const auto cell = [&held](std::int64_t start, int band) {
        const SlotResult r = slot(start, band, false, 0, 0);
        return held.Cell(band, r.beacon, CycleOf(start));
    };
    ASSERT_TRUE(cell(dec15, 0));
    EXPECT_FALSE(cell(dec15, 0)->heard);
    ASSERT_TRUE(cell(dec15 + 3 * day / 4, 1));
    EXPECT_EQ(cell(dec15 + 3 * day / 4, 1)->steps, 2);
    ASSERT_TRUE(cell(dec15 + 10'000, 2));
    EXPECT_EQ(cell(dec15 + 10'000, 2)->steps, 1);
}

// The cycles combined come back beside the slots, from each day's heard-cycles file, within the
// range by their last slot; their torn and garbage lines are counted as the slots' are, and a stop
// holds in their files too.
TEST(ReadHeardLogs, CyclesCombinedBesideTheSlots) {
    TempFolder tmp;
    SlotLogWriter slots(tmp.path());
    CyclesLogWriter cycles(tmp.path());
    const SlotResult yesterday = slot(dec15 - 30'000, 1, true, 2, 4),
                     today = slot(dec15, 2, false, 0, -9),
                     late = slot(dec15 + 60'000, 0, true, 1, 1);
    for (const SlotResult& r : {yesterday, today, late})
        ASSERT_EQ(slots.Append(r), "");
    const CyclesHeard written[] = {combined(yesterday, 3, 3), combined(yesterday, 5, 4),
                                   combined(today, 3, 2), combined(today, 5, 5),
                                   combined(late, 3, 3)};
    for (const CyclesHeard& c : written)
        ASSERT_EQ(cycles.Append(c), "");
    const CyclesHeard torn = combined(slot(dec15 + 70'000, 1, true, 0, 2), 3, 3);
    std::ofstream(CyclesLogFile(tmp.path(), dec15), std::ios::binary | std::ios::app)
        << "garbage\n"
        << CyclesTableRow(torn).substr(0, 40);

    const HeardLogRead read = ReadHeardLogs(tmp.path(), dec15 - day / 2, dec15 + 60'000);
    for (const CyclesHeard& c : written) {
        const SlotResult& r = c.combined;
        const auto cell =
            read.history.Combined(r.band, r.beacon, CycleOf(r.slotStartUtcMs), c.cycles);
        if (r.slotStartUtcMs == late.slotStartUtcMs) {
            EXPECT_FALSE(cell) << "past the range";
            continue;
        }
        ASSERT_TRUE(cell) << CyclesTableRow(c);
        EXPECT_EQ(cell->slotStartUtcMs, r.slotStartUtcMs);
        EXPECT_EQ(cell->heard, r.heard);
        EXPECT_EQ(cell->slotsCombined, c.slotsCombined);
        EXPECT_FLOAT_EQ(cell->snrDb, float(r.snrDb));
        EXPECT_TRUE(read.history.Cell(r.band, r.beacon, CycleOf(r.slotStartUtcMs))) << "its slot";
    }
    EXPECT_EQ(read.problems, 2u);
    EXPECT_EQ(read.firstProblem,
              "heard-cycles-2026-12-15.tsv:5: skipped a line that is not a whole row");
    const HeardLogRead tornOnly = ReadHeardLogs(tmp.path(), dec15, dec15 + 80'000);
    EXPECT_FALSE(tornOnly.history.Combined(torn.combined.band, torn.combined.beacon,
                                           CycleOf(torn.combined.slotStartUtcMs), 3));
    EXPECT_EQ(tornOnly.problems, 2u);

    TempFolder many;
    std::string rows;
    for (int i = 0; i < 5'000; ++i)
        rows += CyclesTableRow(combined(slot(dec15 + i * MsPerSlot, 0, true, 0, 3), 3, 3)) + "\n";
    writeAll(CyclesLogFile(many.path(), dec15), rows);
    const std::atomic<bool> stop = true;
    EXPECT_LT(ReadHeardLogs(many.path(), dec15, dec15 + day, &stop).history.Revision(), 5'000u);
    EXPECT_EQ(ReadHeardLogs(many.path(), dec15, dec15 + day).history.Revision(), 5'000u);
}
