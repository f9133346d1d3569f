// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the propagation history on a full day of logs: every station measured on every band in
// every cycle of the last 24 hours (18 x 480 cells a band, 43 200 rows in two day files), far more
// than one receiver measures in a day. Goal: the window open, logs read and grid painted, in under
// 100 ms. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: history_bench [benchmark options]
//
// A big log, one process a case so that its peak memory is its own:
//   history_bench big rows|torn LINES startup|open
// writes today's log of LINES whole rows (about 80 bytes each) or LINES torn rows, then either
// starts listening (the last day's logs are read for the map's rings) or opens the history
// window, and reports how long the UI thread was held (the longest gap between the ticks of a
// 5 ms timer, and the call itself), how long until what the logs hold is shown, the process's
// peak memory and the heap kept once read. Goal: no gap over 100 ms.

#include "app/heard_view.h"
#include "app/history_window.h"
#include "app/listening.h"
#include "beacons/schedule.h"
#include "listen/heard_log_read.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::filesystem::path folder;
std::size_t rows = 0;

void writeFullDay() {
    const std::int64_t now = SystemClock().Now().utcMs;
    const std::int64_t last = CycleOf(now);
    SlotLogWriter writer(folder);
    for (std::int64_t cycle = last - (CyclesPerDay - 1); cycle <= last; ++cycle)
        for (int slot = 0; slot < SlotsPerCycle; ++slot)
            for (int band = 0; band < BandCount; ++band) {
                SlotResult r;
                r.slotStartUtcMs = cycle * MsPerCycle + slot * 10'000;
                r.band = band;
                r.beacon = (slot - band + SlotsPerCycle) % SlotsPerCycle;
                r.steps = int((cycle + slot + band) % 5);
                r.heard = r.steps > 0;
                r.snrDb = r.steps * 6.5 - 3;
                if (const std::string error = writer.Append(r); !error.empty()) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    std::exit(1);
                }
                ++rows;
            }
}

void BM_ReadLogs(benchmark::State& state) {
    const std::int64_t now = SystemClock().Now().utcMs;
    for (auto _ : state) {
        const HeardLogRead read = ReadHeardLogs(folder, now - 86'400'000, now + 1);
        benchmark::DoNotOptimize(read.history.Revision());
    }
    state.counters["rows"] = double(rows);
}

// The window's logs read (on their own thread) and taken in.
void waitForLogs(const HistoryWindow& window) {
    while (window.ReadingLogs())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// From nothing to the window on screen with its grid painted: a fresh history, the logs read into
// it, the window laid out and drawn once.
void BM_OpenHistory(benchmark::State& state) {
    for (auto _ : state) {
        HeardHistory history;
        HistoryWindow window(history, SystemClock(), folder);
        window.ReadLogs();
        window.show();
        waitForLogs(window);
        const QImage shown = window.grab().toImage();
        benchmark::DoNotOptimize(shown.constBits());
    }
}

// A slot measured with the window open: the grid repainted once.
void BM_RepaintAfterASlot(benchmark::State& state) {
    HeardHistory history;
    HistoryWindow window(history, SystemClock(), folder);
    window.ReadLogs();
    window.show();
    waitForLogs(window);
    SlotResult r;
    r.slotStartUtcMs = CycleOf(SystemClock().Now().utcMs) * MsPerCycle;
    for (auto _ : state) {
        r.steps = (r.steps + 1) % 5;
        r.heard = r.steps > 0;
        history.Add(r);
        window.Refresh();
    }
}

BENCHMARK(BM_ReadLogs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintAfterASlot)->Unit(benchmark::kMicrosecond);

// Today's log of `lines` rows spread over the part of the last day that is today, whole or torn
// (cut short, as a crash leaves them, each on a line of its own).
void writeBigLog(long lines, bool torn) {
    const std::int64_t now = SystemClock().Now().utcMs;
    const std::int64_t dayStart = now - now % 86'400'000;
    const std::int64_t from = std::max(dayStart, now - 86'400'000);
    const std::int64_t slotCount = std::max<std::int64_t>(1, (now - from) / MsPerSlot);
    const std::string file = SlotLogFile(folder, now).string();
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out) {
        std::perror(file.c_str());
        std::exit(1);
    }
    std::fprintf(out, "%s\n", std::string(SlotTableHeader).c_str());
    for (long i = 0; i < lines; ++i) {
        SlotResult r;
        r.slotStartUtcMs = from + (i % slotCount) * MsPerSlot;
        r.band = int(i % BandCount);
        r.beacon =
            int((FloorDiv(r.slotStartUtcMs, MsPerSlot) % SlotsPerCycle - r.band + SlotsPerCycle) %
                SlotsPerCycle);
        r.steps = int(i % 5);
        r.heard = r.steps > 0;
        r.snrDb = r.steps * 6.5 - 3;
        r.dashDb = {12.5, 6.25, -1.5, -9};
        r.offsetHz = -3.5;
        r.offsetMs = 40;
        std::string row = SlotTableRow(r);
        if (torn)
            row.resize(std::size_t(20 + i % 40));
        std::fputs(row.c_str(), out);
        std::fputc('\n', out);
    }
    std::fclose(out);
}

// Whether the window still waits for the logs to be read.
bool readingLogs(const HeardView& heard) {
    return heard.ReadingLogs();
}

// The memory the process holds now.
double residentMb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

double peakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// One big-log case (see the usage above); returns the exit status.
int runBigLog(bool torn, long lines, bool atStartUp) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(folder.parent_path().string()));
    writeBigLog(lines, torn);
    std::printf("%ld %s lines in %s\n", lines, torn ? "torn" : "whole",
                SlotLogFile(folder, SystemClock().Now().utcMs).c_str());
    QWidget window;
    QWidget map(&window);
    map.resize(632, 316);
    window.resize(632, 400);
    window.show();
    QApplication::processEvents();
    HeardView heard(&window, &map, QSize(11, 11), SystemClock(), [] { return 0; });
    Listening listening;
    if (atStartUp)
        heard.Follow(&listening, [] { return folder; });
    malloc_trim(0);
    const double peakBefore = peakMb();
    const std::size_t heapBefore = mallinfo2().uordblks;

    // The UI thread's ticks: a gap between two is time it was held.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 t = clock.elapsed();
        longestGap = std::max(longestGap, t - lastTick);
        lastTick = t;
    });
    ticks.start(5);
    QApplication::processEvents();
    lastTick = clock.elapsed();
    const qint64 callStart = clock.elapsed();
    if (atStartUp)
        listening.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
    else
        heard.OpenHistory(folder);
    const qint64 call = clock.elapsed() - callStart;
    longestGap = std::max(longestGap, clock.elapsed() - lastTick);
    // Until the logs are read and shown, and a little after.
    while ((readingLogs(heard) || clock.elapsed() - callStart < 200) &&
           clock.elapsed() - callStart < 60'000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 shown = clock.elapsed() - callStart;
    const qint64 extra = clock.elapsed() + 100;
    while (clock.elapsed() < extra)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    ticks.stop();
    if (atStartUp)
        listening.Stop(false);
    const double residentAfter = residentMb(); // what the program keeps: it never trims
    malloc_trim(0);
    const double heapKept = double(mallinfo2().uordblks - heapBefore) / (1024 * 1024);
    std::printf("%s: the call held the UI thread %lld ms; longest gap between its 5 ms ticks "
                "%lld ms; logs read and shown after %lld ms\n",
                atStartUp ? "listening started" : "history opened", qlonglong(call),
                qlonglong(longestGap), qlonglong(shown));
    std::printf("peak memory %.0f MB (%.0f MB before reading); heap kept %.1f MB; resident "
                "after %.0f MB\n",
                peakMb(), peakBefore, heapKept, residentAfter);
    if (!atStartUp)
        std::printf("history's note: %s\n",
                    qPrintable(heard.HistoryView()->Note()->text().left(120)));
    std::printf("heard cells held: %s\n", heard.History().Empty() ? "none" : "some");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    folder = (std::filesystem::path(dir.path().toStdString()) / "halvaro");
    std::filesystem::create_directories(folder);
    if (argc == 5 && std::strcmp(argv[1], "big") == 0)
        return runBigLog(std::strcmp(argv[2], "torn") == 0, std::atol(argv[3]),
                         std::strcmp(argv[4], "startup") == 0);
    writeFullDay();
    // The heap a day's history holds, once read.
    const std::size_t before = mallinfo2().uordblks;
    auto held = std::make_unique<HeardHistory>();
    {
        const std::int64_t now = SystemClock().Now().utcMs;
        held->Merge(ReadHeardLogs(folder, now - 86'400'000, now + 1).history);
    }
    const std::size_t heldBytes = mallinfo2().uordblks - before;
    std::printf("A full day: %zu rows; the history holding it: %zu kB of heap "
                "(goal for opening the window: under 100 ms)\n",
                rows, heldBytes / 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
