// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the propagation history on a full day of logs: every station measured on every band in
// every cycle of the last 24 hours (18 x 480 cells a band, 43 200 rows in two day files), far more
// than one receiver measures in a day. Goal: the window open, logs read and grid painted, in under
// 100 ms. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Usage: history_bench [benchmark options]

#include "app/history_window.h"
#include "listen/slot_log.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>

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
        const SlotLogContents read = ReadSlotLogs(folder, now - 86'400'000, now + 1);
        benchmark::DoNotOptimize(read.rows.data());
    }
    state.counters["rows"] = double(rows);
}

// From nothing to the window on screen with its grid painted: a fresh history, the logs read into
// it, the window laid out and drawn once.
void BM_OpenHistory(benchmark::State& state) {
    for (auto _ : state) {
        HeardHistory history;
        HistoryWindow window(history, SystemClock(), folder);
        window.ReadLogs();
        window.show();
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    folder = dir.path().toStdString();
    writeFullDay();
    // The heap a day's history holds, once read (the rows read are let go).
    const std::size_t before = mallinfo2().uordblks;
    auto held = std::make_unique<HeardHistory>();
    {
        const std::int64_t now = SystemClock().Now().utcMs;
        for (const SlotResult& r : ReadSlotLogs(folder, now - 86'400'000, now + 1).rows)
            held->Add(r);
    }
    const std::size_t heldBytes = mallinfo2().uordblks - before;
    std::printf("A full day: %zu rows; the history holding it: %zu kB of heap "
                "(goal for opening the window: under 100 ms)\n",
                rows, heldBytes / 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
