// SPDX-License-Identifier: GPL-3.0-or-later
// Prints each figure and the ratios the shading is held to, all measured in one run:
//   kernel vs the per-pixel rule on the same map (goal: at least 100 times faster, same bytes);
//   a whole run (load + shade + hand-over) vs decoding the map alone (goal: at most 2 times).
// Usage: shading_bench [world.bmp] [benchmark options]

#include "platform/bitmap.h"
#include "platform/clock.h"
#include "shading/shade_kernel.h"
#include "shading/shade_runner.h"
#include "shading/sun_position.h"
#include "shading_rule/shading_rule.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

QString mapPath = QStringLiteral(HALVARO_WORLD_BMP);
QImage plainMap;
const SunPosition solstice = ComputeSunPosition(45464.5, 0.5); // 2024-06-21 12:00 UTC

// Shading the same bytes over and over costs the same each time: both only compare and shift.
void BM_Kernel(benchmark::State& state) {
    QImage map = plainMap.copy();
    for (auto _ : state) {
        ShadeMap(map.bits(), map.bytesPerLine(), map.width(), map.height(), solstice);
        benchmark::ClobberMemory();
    }
}

void BM_Rule(benchmark::State& state) {
    QImage map = plainMap.copy();
    for (auto _ : state) {
        ReferenceShadeMap(map.bits(), map.bytesPerLine(), map.width(), map.height(), solstice);
        benchmark::ClobberMemory();
    }
}

// From Start to the shaded map in the UI thread's hands, with the machine's clock.
void BM_WholeRun(benchmark::State& state) {
    QEventLoop loop;
    QImage shown;
    ShadeRunner runner(SystemClock(), mapPath, [&](QImage map) {
        shown = std::move(map);
        loop.quit();
    });
    for (auto _ : state) {
        runner.Start();
        loop.exec();
    }
    if (shown.isNull())
        state.SkipWithError("no shaded map came back");
}

void BM_DecodeOnly(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadBitmapFromFile(mapPath, nullptr));
}

BENCHMARK(BM_Kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rule)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Figure {
    double realMs = 0, cpuMs = 0;
};

// Keeps each benchmark's times per iteration, by the benchmark's own name; with repetitions,
// their median.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median))
                continue;
            const std::string name = run.run_name.function_name;
            if (median || !medians_.count(name))
                figures[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (median)
                medians_.insert(name);
        }
    }

private:
    std::set<std::string> medians_;
};

bool kernelMatchesRule() {
    QImage byKernel = plainMap.copy(), byRule = plainMap.copy();
    ShadeMap(byKernel.bits(), byKernel.bytesPerLine(), byKernel.width(), byKernel.height(),
             solstice);
    ReferenceShadeMap(byRule.bits(), byRule.bytesPerLine(), byRule.width(), byRule.height(),
                      solstice);
    return byKernel == byRule && byKernel != plainMap;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (argc > 1 && argv[1][0] != '-')
        mapPath = QString::fromLocal8Bit(argv[1]);
    QString error;
    plainMap = LoadBitmapFromFile(mapPath, &error);
    if (plainMap.isNull()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const bool identical = kernelMatchesRule();

    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto figure = [&](const char* name) { return reporter.figures[name]; };
    // Kernel and rule run on this thread: their CPU times, which other load on the machine
    // disturbs least. A whole run spans two threads and the event loop: real times.
    const double kernel = figure("BM_Kernel").cpuMs, rule = figure("BM_Rule").cpuMs;
    const double run = figure("BM_WholeRun").realMs, decode = figure("BM_DecodeOnly").realMs;
    std::printf("\nmap %s, %d x %d\n", qPrintable(mapPath), plainMap.width(), plainMap.height());
    if (kernel > 0 && rule > 0)
        std::printf("kernel %.3f ms, per-pixel rule %.1f ms (CPU): %.0f times faster "
                    "(goal >= 100); output %s\n",
                    kernel, rule, rule / kernel, identical ? "bit-identical" : "DIFFERENT");
    if (run > 0 && decode > 0)
        std::printf("whole run %.2f ms, decoding alone %.2f ms (real): ratio %.2f (goal <= 2)\n",
                    run, decode, run / decode);
    return identical ? 0 : 1;
}
