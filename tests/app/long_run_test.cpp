// SPDX-License-Identifier: GPL-3.0-or-later
// The window over long stretches of an injected clock: clock steps, and a whole day.

#include "map_fixture.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>
#include <set>

namespace {

constexpr std::int64_t hour = 3'600'000;

long rssKib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

} // namespace

// After the clock steps, the tick settles back onto the boundaries within a second, every slot
// start shows the station then on the air, and nothing waits longer than a second.
TEST(LongRun, ClockSteps) {
    const struct {
        const char* name;
        std::int64_t start, offset;
        std::int64_t step, newOffset; // the clock moves by step; the zone may change
    } cases[] = {
        {"an hour ahead", TestDayAt(10, 0, 3), 0, hour, 0},
        {"an hour back", TestDayAt(10, 0, 3), 0, -hour, 0},
        {"across local midnight", TestDayAt(22, 59, 52), hour, 0, hour},
        {"summer time begins", TestDayAt(0, 59, 53), hour, 0, 2 * hour},
        {"summer time ends", TestDayAt(0, 59, 53), 2 * hour, 0, hour},
        {"five seconds back mid-slot", TestDayAt(10, 0, 7, 300), 0, -5000, 0},
        {"to the last millisecond of a slot", TestDayAt(10, 0, 3), 0, 6696, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapFolder folder;
        TestWindow w(c.start, {.offsetMs = c.offset});
        for (int i = 0; i < 6; ++i)
            w.TickOnTime();
        w.clock.Advance(c.step);
        w.clock.setOffset(c.newOffset);
        int slotStarts = 0;
        for (int i = 0; i < 50; ++i) {
            const int wait = w.TickOnTime();
            ASSERT_LE(wait, 1000);
            const ClockReading now = w.clock.Now();
            if (w.form->Mark->isVisible())
                continue;
            if (i > 2) {
                EXPECT_EQ(now.localMsOfDay % 1000, TickLateMs);
            }
            if (SecondInSlot(now.localMsOfDay) == 0) {
                ++slotStarts;
                EXPECT_EQ(CurrentBeacon, BeaconIndexAt(now.localMsOfDay, 0));
                EXPECT_EQ(w.Panel(1), CallSignOf(CurrentBeacon));
            }
        }
        EXPECT_GE(slotStarts, 2);
        EXPECT_EQ(CurrentBeacon, BeaconIndexAt(w.clock.Now().localMsOfDay, 0));
    }
}

// A whole day on a clock running as fast as the window can tick: every one of the day's 8640 slots
// starts exactly once on the selected band, with the right station, the map is shaded once per
// cycle, and memory stays flat.
TEST(LongRun, WholeDay) {
    MapFolder folder;
    const std::int64_t offset = 2 * hour;
    TestWindow w(TestDayAt(22, 0, 0) - offset - 1000,
                 {.offsetMs = offset}); // a second before 22:00 local: the day crosses midnight
    w.form->TabControl1->setCurrentIndex(3);
    std::set<std::int64_t> served;
    long rssAtStart = 0;
    // Shading runs, counted as they end: each hands the window a map of its own, and read the
    // clock once off the UI thread when it began.
    qint64 mapShown = WorldBitmap.cacheKey();
    int runs = 0;
    const auto runsEnded = [&] {
        if (WorldBitmap.cacheKey() != mapShown) {
            mapShown = WorldBitmap.cacheKey();
            ++runs;
        }
        return runs;
    };
    ASSERT_TRUE(WaitFor([&] { return runsEnded() == 1 && w.clock.Asked() == 1; }))
        << "the window's first run, when it opened";
    while (w.clock.Now().localMsOfDay >= 1000 || served.empty() || served.size() < 8640) {
        w.TickOnTime();
        if (w.form->Mark->isVisible())
            continue;
        const ClockReading now = w.clock.Now();
        if (SecondInSlot(now.localMsOfDay) != 0)
            continue;
        const std::int64_t slot = now.localMsOfDay / MsPerSlot;
        ASSERT_TRUE(served.insert(slot).second) << "slot " << slot << " served twice";
        ASSERT_EQ(CurrentBeacon, BeaconIndexAt(now.localMsOfDay, 3));
        // A cycle begins on the band: its run ends with a map before the clock goes on, so that
        // no start falls on a run under way (where it would be served with the next). No map
        // arrives before the events are handled.
        if (BeaconIndexAt(now.localMsOfDay, 3) == 0) {
            const int before = runsEnded();
            ASSERT_TRUE(WaitFor([&] { return runsEnded() > before && runs == w.clock.Asked(); },
                                std::chrono::seconds(10)))
                << "no shading run at slot " << slot;
        }
        QCoreApplication::processEvents(); // what the window's loop would do between ticks
        if (served.size() == 100)
            rssAtStart = rssKib();
        if (served.size() == 8640)
            break;
    }
    EXPECT_EQ(served.size(), 8640u);
    EXPECT_EQ(*served.begin(), 0);
    EXPECT_EQ(*served.rbegin(), 8639);
    QCoreApplication::processEvents();
    EXPECT_EQ(runsEnded(), 1 + 480);  // the first, then one per 3-minute cycle
    EXPECT_EQ(w.clock.Asked(), runs); // and no other
    const long rssAtEnd = rssKib();
    std::printf("resident memory after 100 slots %ld KiB, after 8640 slots %ld KiB\n", rssAtStart,
                rssAtEnd);
    RecordProperty("rss_start_kib", int(rssAtStart));
    RecordProperty("rss_end_kib", int(rssAtEnd));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer holds freed memory back on purpose, so only a plain build can tell.)
    EXPECT_LT(rssAtEnd - rssAtStart, 8 * 1024);
#endif
}
