// SPDX-License-Identifier: GPL-3.0-or-later
// The window's first tick after a pause (the process stopped, the machine suspended, the clock
// stepped), modelled as a jump of its clock between two ticks: it shows at once the second and
// the station of the moment it reads, and plays only what is due at that moment.

#include "map_fixture.h"
#include "sound/play_wave.h"
#include "window_fixture.h"

#include <QTime>
#include <QtTest/QTest>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

constexpr std::int64_t hour = 3'600'000;

} // namespace

TEST(CatchUp, FirstTickAfterAPause) {
    // Local time is UTC. On the first band the slot from 9:05:10 carries OH2B (index 13), the one
    // before it 4X6TU (12); the cycle's first station, 4U1UN, has the slot from 9:03:00.
    const struct {
        std::int64_t pause;   // from the last tick before it
        std::int64_t landing; // the first tick after it
        const char* caption;
        int bar;
        int station;        // shown after the tick, by index
        const char* played; // asked for on the tick
        bool shading;       // a shading run started
    } cases[] = {
        {1300, TestDayAt(9, 5, 10, 100), "9:05:10 UTC", 0, 13, "w14", false},
        {1300, TestDayAt(9, 5, 10, 900), "9:05:10 UTC", 0, 13, "w14", false},
        {1300, TestDayAt(9, 5, 15, 300), "9:05:15 UTC", 5, 13, "", false},
        {3000, TestDayAt(9, 5, 10, 100), "9:05:10 UTC", 0, 13, "w14", false},
        {3000, TestDayAt(9, 5, 10, 900), "9:05:10 UTC", 0, 13, "w14", false},
        {3000, TestDayAt(9, 5, 15, 300), "9:05:15 UTC", 5, 13, "", false},
        {10000, TestDayAt(9, 5, 10, 100), "9:05:10 UTC", 0, 13, "w14", false},
        {10000, TestDayAt(9, 5, 10, 900), "9:05:10 UTC", 0, 13, "w14", false},
        {10000, TestDayAt(9, 5, 15, 300), "9:05:15 UTC", 5, 13, "", false},
        {hour, TestDayAt(9, 5, 10, 100), "9:05:10 UTC", 0, 13, "w14", true},
        {hour, TestDayAt(9, 5, 10, 900), "9:05:10 UTC", 0, 13, "w14", true},
        {hour, TestDayAt(9, 5, 15, 300), "9:05:15 UTC", 5, 13, "", true},
        // Into the cycle's first slot after its first second: its shading run, late, but silent.
        {10000, TestDayAt(9, 3, 5, 300), "9:03:05 UTC", 5, 0, "", true},
    };
    std::printf("pause ms | landing      | tick due | before | caption      | bar | station | "
                "played | shading\n");
    for (const auto& c : cases) {
        const std::int64_t before = c.landing - c.pause;
        SCOPED_TRACE(std::to_string(c.pause) + " ms to " + std::to_string(c.landing % 60'000));
        MapFolder folder;
        TestWindow w(before - 1200);
        TForm1& f = *w.form;
        ASSERT_TRUE(WaitFor([&] { return w.clock.Asked() == 1; })); // the start-up run
        // On time up to the pause.
        while (w.clock.UtcMs() + MsUntilNextTick(w.clock.Now().localMsOfDay, !f.Mark->isHidden()) <=
               before)
            w.TickOnTime();
        const bool hidingTickDue = !f.Mark->isHidden();
        const QString shownBefore = w.Panel(1);
        ToneDone = false; // a tone owed from before the pause
        QStringList played;
        SetPlayWaveObserver([&](std::string_view name, bool) {
            played << QString::fromLatin1(name.data(), qsizetype(name.size()));
        });
        w.TickAt(c.landing);
        SetPlayWaveObserver({});

        EXPECT_EQ(f.StatusBar->Caption(), QLatin1String(c.caption));
        EXPECT_EQ(f.StatusBar->Position(), c.bar);
        EXPECT_EQ(CurrentBeacon, c.station);
        EXPECT_EQ(w.Panel(1), CallSignOf(c.station));
        EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(c.station));
        EXPECT_FALSE(f.Mark->isHidden()); // shown at once, where the station is
        EXPECT_EQ(played.join(QLatin1Char(',')), QLatin1String(c.played));
        // The tone follows an identification on this tick; one owed before the pause is dropped.
        EXPECT_EQ(ToneDone, played.isEmpty());
        const bool shading = WaitFor([&] { return w.clock.Asked() == 2; },
                                     std::chrono::milliseconds(c.shading ? 5000 : 200));
        EXPECT_EQ(shading, c.shading);
        std::printf("%8lld | %s | %-8s | %-6s | %s | %3d | %-7s | %-6s | %s\n", (long long)c.pause,
                    QTime::fromMSecsSinceStartOfDay(int(c.landing % MsPerDay))
                        .toString(QStringLiteral("HH:mm:ss.zzz"))
                        .toLatin1()
                        .constData(),
                    hidingTickDue ? "hiding" : "showing", shownBefore.toLatin1().constData(),
                    f.StatusBar->Caption().toLatin1().constData(), f.StatusBar->Position(),
                    w.Panel(1).toLatin1().constData(),
                    played.join(QLatin1Char(',')).toLatin1().constData(), shading ? "yes" : "no");
        // The next tick hides the marker on the next whole second, and shows that second.
        w.TickOnTime();
        EXPECT_TRUE(f.Mark->isHidden());
        EXPECT_EQ(w.clock.Now().localMsOfDay % 1000, TickLateMs);
        EXPECT_EQ(f.StatusBar->Position(), (c.bar + 1) % SecondsPerSlot);
    }
}
