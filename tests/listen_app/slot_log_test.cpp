// SPDX-License-Identifier: GPL-3.0-or-later
// The day's logs of measured slots, and of stations' cycles combined: where they are, what a row
// looks like on disk, and what is read back from files torn by a crash or spoilt by hand.
#include "beacons/beacons.h"
#include "listen/cycles_log.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"

#include "log_rows.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace log_rows;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SlotResult slot(std::int64_t startMs, int band, bool heard, int steps, double snr) {
    SlotResult r;
    r.slotStartUtcMs = startMs;
    r.band = band;
    r.beacon = 3;
    r.heard = heard;
    r.steps = steps;
    r.snrDb = snr;
    r.dashDb = {snr, snr - 10, snr - 20, snr - 30};
    r.offsetHz = -12.5;
    r.offsetMs = 40;
    return r;
}

} // namespace

TEST(SlotLogFolder, FollowsTheEnvironment) {
    const struct {
        const char* xdg; // null: unset
        const char* home;
        const char* expected;
    } cases[] = {
        {"/data", "/home/u", "/data/halvaro"},
        {nullptr, "/home/u", "/home/u/.local/share/halvaro"},
        {"", "/home/u", "/home/u/.local/share/halvaro"},
        {"relative/path", "/home/u", "/home/u/.local/share/halvaro"}, // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
    for (const auto& c : cases) {
        c.xdg ? ::setenv("XDG_DATA_HOME", c.xdg, 1) : ::unsetenv("XDG_DATA_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(SlotLogFolder(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
    oldXdg ? ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    oldHome ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}

TEST(SlotLogFile, IsNamedAfterTheUtcDayOfTheSlot) {
    EXPECT_EQ(SlotLogFile("/f", dec15), fs::path("/f/heard-2026-12-15.tsv"));
    EXPECT_EQ(SlotLogFile("/f", dec15 + day - 10'000), fs::path("/f/heard-2026-12-15.tsv"));
    EXPECT_EQ(SlotLogFile("/f", dec15 + day), fs::path("/f/heard-2026-12-16.tsv"));
}

TEST(SlotLogWriter, WritesTheHeaderOnceAndARowPerSlotInItsDaysFile) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / "made" / "halvaro"; // made when missing
    SlotLogWriter log(folder);
    const SlotResult a = slot(dec15 + day - 20'000, 0, true, 4, 21);
    const SlotResult b = slot(dec15 + day - 10'000, 1, false, 0, -3);
    const SlotResult c = slot(dec15 + day, 2, true, 1, 2); // the next UTC day
    for (const SlotResult& r : {a, b, c})
        EXPECT_EQ(log.Append(r), "");
    EXPECT_EQ(readAll(folder / "heard-2026-12-15.tsv"), header() + row(a) + row(b));
    EXPECT_EQ(readAll(folder / "heard-2026-12-16.tsv"), header() + row(c));
}

TEST(SlotLogWriter, EndsALineTornByACrashBeforeItsRow) {
    TempFolder tmp;
    const SlotResult a = slot(dec15, 0, true, 4, 21), b = slot(dec15 + 10'000, 1, true, 2, 8);
    const std::string torn = row(a).substr(0, 30);
    writeAll(SlotLogFile(tmp.path(), dec15), header() + torn);
    EXPECT_EQ(SlotLogWriter(tmp.path()).Append(b), "");
    EXPECT_EQ(readAll(SlotLogFile(tmp.path(), dec15)), header() + torn + "\n" + row(b));
    const SlotLogContents back = ReadSlotLogs(tmp.path(), dec15, dec15 + day);
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(SlotTableRow(back.rows[0]), SlotTableRow(b));
    EXPECT_EQ(back.warnings.size(), 1u);
}

// Runs `f` on a thread of its own without the capabilities that let root (as CI runs) read and
// write past a file's permissions: they then hold as for any user. Capabilities are a thread's
// own, so the rest of the test program keeps them.
template <typename F> void withPermissionsHeld(F f) {
    std::thread([&f] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0) << std::strerror(errno);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            caps[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0) << std::strerror(errno);
        f();
    }).join();
}

TEST(SlotLogWriter, SaysWhyWhenTheFolderCannotBeWritten) {
    TempFolder tmp;
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    std::string reason;
    withPermissionsHeld(
        [&] { reason = SlotLogWriter(tmp.path()).Append(slot(dec15, 0, true, 4, 21)); });
    EXPECT_NE(reason.find("heard-2026-12-15.tsv"), std::string::npos) << reason;
    EXPECT_NE(reason.find("ermission denied"), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

TEST(SlotLogWriter, SaysWhyWhenTheFolderIsAFile) {
    TempFolder tmp;
    writeAll(tmp.path() / "halvaro", "in the way\n");
    const std::string reason =
        SlotLogWriter(tmp.path() / "halvaro").Append(slot(dec15, 0, true, 4, 21));
    EXPECT_NE(reason.find("halvaro"), std::string::npos) << reason;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
}

TEST(SlotLogWriter, SaysWhyWhenTheDiskIsFull) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempFolder tmp;
    fs::create_symlink("/dev/full", SlotLogFile(tmp.path(), dec15));
    const std::string reason = SlotLogWriter(tmp.path()).Append(slot(dec15, 0, true, 4, 21));
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
}

// A clock set back 3 minutes measures the same slots again: each is in the day's file once, and
// the file does not run backwards. A slot of the same time on another band is another row.
TEST(SlotLogWriter, WritesASlotAndBandOnlyOnce) {
    TempFolder tmp;
    SlotLogWriter log(tmp.path());
    std::string expected = header();
    for (int i = 0; i < 18; ++i) {
        const SlotResult r = slot(dec15 + i * 10'000, 0, true, 2, 5);
        ASSERT_EQ(log.Append(r), "");
        EXPECT_FALSE(log.AlreadyLogged());
        expected += row(r);
    }
    for (int i = 0; i < 18; ++i) { // the same slots, measured again with other values
        ASSERT_EQ(log.Append(slot(dec15 + i * 10'000, 0, false, 0, -7)), "");
        EXPECT_TRUE(log.AlreadyLogged()) << i;
    }
    const SlotResult otherBand = slot(dec15 + 50'000, 3, true, 1, 2);
    const SlotResult later = slot(dec15 + 180'000, 0, true, 1, 2);
    for (const SlotResult& r : {otherBand, later}) {
        ASSERT_EQ(log.Append(r), "");
        EXPECT_FALSE(log.AlreadyLogged());
        expected += row(r);
    }
    EXPECT_EQ(readAll(SlotLogFile(tmp.path(), dec15)), expected);
}

// The disk fills in the middle of a row (a file size limit stands for it, in a child process): the
// file holds whole rows only, the writer says so, and once there is room again the next row
// follows on a line of its own.
TEST(SlotLogWriter, AFullDiskLeavesNoPartOfARow) {
    TempFolder tmp;
    const SlotResult a = slot(dec15, 0, true, 4, 21), b = slot(dec15 + 10'000, 1, true, 2, 8),
                     c = slot(dec15 + 20'000, 2, true, 3, 4);
    const fs::path file = SlotLogFile(tmp.path(), dec15);
    // Room for the header, the first row and half of the second.
    const std::size_t limit = header().size() + row(a).size() + row(b).size() / 2;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        const rlimit fsize{rlim_t(limit), rlim_t(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            ::_exit(2);
        SlotLogWriter log(tmp.path());
        if (!log.Append(a).empty())
            ::_exit(3);
        const std::string full = log.Append(b);
        const std::string fullAgain = log.Append(c);
        ::_exit(full.find("disk is full") != std::string::npos && !fullAgain.empty() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(file), header() + row(a));

    ASSERT_EQ(SlotLogWriter(tmp.path()).Append(c), ""); // room again
    EXPECT_EQ(readAll(file), header() + row(a) + row(c));
    const SlotLogContents back = ReadSlotLogs(tmp.path(), dec15, dec15 + day);
    EXPECT_EQ(back.rows.size(), 2u);
    EXPECT_TRUE(back.warnings.empty());
}

TEST(ReadSlotLogs, SkipsTornAndGarbageLinesWithAWarningEach) {
    const SlotResult a = slot(dec15, 0, true, 4, 21), b = slot(dec15 + 10'000, 1, false, 0, -4),
                     c = slot(dec15 + 20'000, 2, true, 2, 7);
    const std::string whole = row(c);
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> rows; // as written back
        std::size_t warnings;
    } cases[] = {
        {"whole", header() + row(a) + row(b), {row(a), row(b)}, 0},
        {"no header", row(a) + row(b), {row(a), row(b)}, 0},
        {"empty", "", {}, 0},
        {"header only", header(), {}, 0},
        {"last row torn in a field",
         header() + row(a) + whole.substr(0, whole.size() - 3),
         {row(a)},
         1},
        // Cut right after a field: the shortened number would parse, but the line has no end.
        {"last row torn after a digit",
         header() + row(a) + whole.substr(0, whole.size() - 2),
         {row(a)},
         1},
        {"last row without its line end",
         header() + row(a) + whole.substr(0, whole.size() - 1),
         {row(a)},
         1},
        {"garbage lines",
         header() + "garbage\n" + row(a) + "\x01\x02\xff\n" + row(b) +
             "2026-12-15T00:00:05Z\t14.100\tXX\t1\n",
         {row(a), row(b)},
         3},
        {"unknown call sign",
         header() +
             "2026-12-15T00:00:00Z\t14.100\tN0CALL\t1\t1.0\t1\t1.0\t1.0\t1.0\t1.0\t0.0\t0.0\n",
         {},
         1},
        {"slot not on a boundary",
         header() +
             "2026-12-15T00:00:05Z\t14.100\t4U1UN\t1\t1.0\t1\t1.0\t1.0\t1.0\t1.0\t0.0\t0.0\n",
         {},
         1},
        {"NUL bytes", header() + std::string("\0\0\0\0\n", 5) + row(b), {row(b)}, 1},
        {"CR LF line ends",
         std::string(SlotTableHeader) + "\r\n" + SlotTableRow(a) + "\r\n",
         {row(a)},
         0},
        {"two headers", header() + row(a) + header() + row(b), {row(a), row(b)}, 0},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        writeAll(SlotLogFile(tmp.path(), dec15), c.text);
        const SlotLogContents back = ReadSlotLogs(tmp.path(), dec15, dec15 + day);
        std::vector<std::string> rows;
        for (const SlotResult& r : back.rows)
            rows.push_back(row(r));
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(back.warnings.size(), c.warnings) << c.what;
        for (const std::string& w : back.warnings)
            EXPECT_NE(w.find("heard-2026-12-15.tsv:"), std::string::npos) << c.what << ": " << w;
    }
}

TEST(ReadSlotLogs, GivesTheRowsOfTheRangeFromEveryDayInTimeOrder) {
    TempFolder tmp;
    SlotLogWriter log(tmp.path());
    // Written out of order across three days; rows out of order within a day are sorted too.
    const std::int64_t starts[] = {dec15 + day + 50'000, dec15 - 10'000, dec15 + 30'000, dec15,
                                   dec15 + 2 * day};
    for (std::int64_t s : starts)
        ASSERT_EQ(log.Append(slot(s, 0, true, 1, 3)), "");
    writeAll(tmp.path() / "notes.txt", "not a log\n");
    writeAll(tmp.path() / "heard-2026-13-01.tsv", "not a day\n");
    const struct {
        std::int64_t from, to;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {dec15 - day,
         dec15 + 3 * day,
         {dec15 - 10'000, dec15, dec15 + 30'000, dec15 + day + 50'000, dec15 + 2 * day}},
        {dec15, dec15 + 30'000, {dec15}}, // the end is not included
        {dec15 + 1, dec15 + day + 50'001, {dec15 + 30'000, dec15 + day + 50'000}},
        {dec15 + 3 * day, dec15 + 4 * day, {}},
        {dec15 + day, dec15, {}},
    };
    for (const auto& c : cases) {
        const SlotLogContents back = ReadSlotLogs(tmp.path(), c.from, c.to);
        std::vector<std::int64_t> got;
        for (const SlotResult& r : back.rows)
            got.push_back(r.slotStartUtcMs);
        EXPECT_EQ(got, c.expected) << c.from << ".." << c.to;
        EXPECT_TRUE(back.warnings.empty());
    }
}

TEST(ReadSlotLogs, AMissingFolderIsNoLogAtAll) {
    const SlotLogContents back = ReadSlotLogs("/nonexistent/halvaro", 0, dec15);
    EXPECT_TRUE(back.rows.empty());
    EXPECT_TRUE(back.warnings.empty());
}

// The combined layer's own file beside the slots' (whose file it leaves alone), made as the slots'
// is; what it could not read back is refused, not written.
TEST(CyclesLogWriter, WritesItsOwnDaysFileBesideTheSlots) {
    EXPECT_EQ(CyclesLogFile("/f", dec15 + day - 10'000),
              fs::path("/f/heard-cycles-2026-12-15.tsv"));
    EXPECT_EQ(CyclesLogFile("/f", dec15 + day), fs::path("/f/heard-cycles-2026-12-16.tsv"));
    TempFolder tmp;
    const fs::path folder = tmp.path() / "made" / "halvaro";
    CyclesLogWriter log(folder);
    const CyclesHeard a = combined(slot(dec15 + day - 10'000, 1, true, 0, -14), 3, 3);
    const CyclesHeard b = combined(slot(dec15 + day - 10'000, 1, false, 0, -19), 5, 4);
    const CyclesHeard c = combined(slot(dec15 + day, 2, true, 0, -8), 3, 2);
    for (const CyclesHeard& x : {a, b, c})
        EXPECT_EQ(log.Append(x), "");
    EXPECT_EQ(readAll(folder / "heard-cycles-2026-12-15.tsv"), cyclesHeader() + row(a) + row(b));
    EXPECT_EQ(readAll(folder / "heard-cycles-2026-12-16.tsv"), cyclesHeader() + row(c));
    EXPECT_FALSE(fs::exists(SlotLogFile(folder, dec15)));
    EXPECT_EQ(ReadSlotLogs(folder, dec15, dec15 + 2 * day).rows.size(), 0u);

    TempFolder other;
    for (const CyclesHeard& bad :
         {combined(slot(dec15, 0, true, 0, 1), 3, 0), combined(slot(dec15, 0, true, 0, 1), 11, 5),
          combined(slot(dec15 + 5'000, 0, true, 0, 1), 3, 3),
          combined(slot(dec15, BandCount, true, 0, 1), 3, 3)}) {
        const std::string reason = CyclesLogWriter(other.path()).Append(bad);
        EXPECT_NE(reason.find("not logged"), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(CyclesLogFile(other.path(), dec15)));
}

// A clock set back measures the same cycles again: one row per last slot, band and cycles.
TEST(CyclesLogWriter, WritesASlotBandAndCyclesOnlyOnce) {
    TempFolder tmp;
    CyclesLogWriter log(tmp.path());
    std::string expected = cyclesHeader();
    for (int i = 0; i < 6; ++i)
        for (int cycles : {3, 5}) {
            const CyclesHeard c = combined(slot(dec15 + i * 10'000, 0, true, 0, -12), cycles, 3);
            ASSERT_EQ(log.Append(c), "");
            EXPECT_FALSE(log.AlreadyLogged());
            expected += row(c);
        }
    for (int i = 0; i < 6; ++i)
        for (int cycles : {3, 5}) { // the same, combined again with other values
            ASSERT_EQ(log.Append(combined(slot(dec15 + i * 10'000, 0, false, 0, -30), cycles, 2)),
                      "");
            EXPECT_TRUE(log.AlreadyLogged()) << i << " " << cycles;
        }
    const CyclesHeard otherBand = combined(slot(dec15 + 20'000, 3, true, 0, -9), 3, 3);
    const CyclesHeard otherCycles = combined(slot(dec15 + 20'000, 0, true, 0, -9), 4, 4);
    for (const CyclesHeard& c : {otherBand, otherCycles}) {
        ASSERT_EQ(log.Append(c), "");
        EXPECT_FALSE(log.AlreadyLogged());
        expected += row(c);
    }
    // A slot's combinations in one write; again, with one more: only that one is written.
    const std::int64_t next = dec15 + 60'000;
    const std::vector<CyclesHeard> both{combined(slot(next, 0, true, 0, -12), 3, 3),
                                        combined(slot(next, 0, true, 0, -12), 5, 5)};
    ASSERT_EQ(log.Append(both), "");
    EXPECT_FALSE(log.AlreadyLogged());
    expected += row(both[0]) + row(both[1]);
    ASSERT_EQ(log.Append(both), "");
    EXPECT_TRUE(log.AlreadyLogged());
    const std::vector<CyclesHeard> more{both[1], combined(slot(next, 2, true, 0, -12), 3, 3)};
    ASSERT_EQ(log.Append(more), "");
    EXPECT_FALSE(log.AlreadyLogged());
    expected += row(more[1]);
    EXPECT_EQ(readAll(CyclesLogFile(tmp.path(), dec15)), expected);
}

TEST(CyclesLogWriter, EndsALineTornByACrashBeforeItsRow) {
    TempFolder tmp;
    const CyclesHeard a = combined(slot(dec15, 0, true, 0, -10), 3, 3);
    const CyclesHeard b = combined(slot(dec15 + 10'000, 1, true, 0, -11), 5, 5);
    const std::string torn = row(a).substr(0, 30);
    writeAll(CyclesLogFile(tmp.path(), dec15), cyclesHeader() + torn);
    EXPECT_EQ(CyclesLogWriter(tmp.path()).Append(b), "");
    EXPECT_EQ(readAll(CyclesLogFile(tmp.path(), dec15)), cyclesHeader() + torn + "\n" + row(b));
}
