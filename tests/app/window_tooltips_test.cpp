// SPDX-License-Identifier: GPL-3.0-or-later
// The tooltips of the band tabs, the marker and the UTC panel, with an injected clock and an
// injected reading of the clock's synchronisation.

#include "app/first_paint.h"
#include "app/window_tooltips.h"
#include "map_fixture.h"
#include "message_log.h"
#include "window_fixture.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

class FixedClockSync final : public ClockSyncReader {
public:
    ClockSyncState Read() const override {
        ++reads;
        return state;
    }
    ClockSyncState state;
    mutable int reads = 0;
};

// What the window shows when the mouse rests at `pos` of `widget`; empty when it shows nothing.
QString toolTipAt(QWidget* widget, QPoint pos) {
    const QString none = QStringLiteral("(none)");
    QToolTip::showText(widget->mapToGlobal(pos), none, widget);
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    const QString text = QToolTip::text();
    return text == none ? QString() : text;
}

QPoint markCentreOnMap(const TForm1& f) {
    return f.Image1->mapFrom(&f, f.Mark->geometry().center());
}

} // namespace

// Each tab names the station on its band at the moment it is asked, ticks or no ticks.
TEST(WindowTooltips, BandTabsNameTheStationNow) {
    MapFolder folder;
    TestWindow w(TestDayAt(12, 34, 56));
    TForm1& f = *w.form;
    const struct {
        std::int64_t at;
        const char* bands[5];
    } cases[] = {
        {TestDayAt(12, 34, 56),
         {"5Z4B — Kilifi", "ZS6DN — Pretoria", "4S7B — Colombo", "VR2HK — Hong Kong",
          "RR9O — Novosibirsk"}},
        {TestDayAt(12, 35, 0), // the next slot, before any tick has shown it
         {"4X6TU — Tel Aviv", "5Z4B — Kilifi", "ZS6DN — Pretoria", "4S7B — Colombo",
          "VR2HK — Hong Kong"}},
        {TestDayAt(0, 0, 5),
         {"4U1UN — New York", "YV5B — Caracas", "OA4B — Lima", "LU4AA — Buenos Aires",
          "CS3B — Santo da Serra"}},
    };
    for (const auto& c : cases) {
        w.clock.Set(c.at);
        for (int band = 0; band < 5; ++band)
            EXPECT_EQ(toolTipAt(f.TabControl1, f.TabControl1->tabRect(band).center()),
                      QString::fromUtf8(c.bands[band]))
                << c.at << " band " << band;
    }
    // Asking changes nothing on screen.
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
    EXPECT_EQ(w.Panel(1), QStringLiteral("5Z4B"));
    EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(11));
}

TEST(WindowTooltips, MarkerTellsItsStationAndTimeLeft) {
    MapFolder folder;
    TestWindow w(TestDayAt(12, 34, 56));
    TForm1& f = *w.form;
    ASSERT_EQ(CurrentBeacon, 11);
    EXPECT_EQ(toolTipAt(f.Image1, markCentreOnMap(f)),
              QString::fromUtf8("5Z4B — 4 s left in its slot"));
    w.TickAt(TestDayAt(12, 34, 59, 4)); // the marker blinks off: it still tells
    ASSERT_TRUE(f.Mark->isHidden());
    EXPECT_EQ(toolTipAt(f.Image1, markCentreOnMap(f)),
              QString::fromUtf8("5Z4B — 1 s left in its slot"));
    // Elsewhere on the map: nothing.
    EXPECT_EQ(toolTipAt(f.Image1, markCentreOnMap(f) + QPoint(40, 40)), QString());
}

TEST(WindowTooltips, UtcPanelTellsHowFarTheClockIsTrusted) {
    MapFolder folder;
    FixedClockSync sync;
    TestWindow w(TestDayAt(12, 34, 56), {.clockSync = &sync});
    TForm1& f = *w.form;
    const QPoint utcPanel = ToQRect(f.StatusBar->PanelRectOf(0)).center();
    EXPECT_EQ(toolTipAt(f.StatusBar, utcPanel), QString()); // not read before the first tick
    auto* tooltips = f.findChild<WindowTooltips*>();
    ASSERT_NE(tooltips, nullptr);

    const MessageLog log(QStringLiteral("halvaro.clock.info=true"));
    const auto clockLog = [&log] { return log.Of(QLatin1String("halvaro.clock")); };
    const QString unsynchronised =
        QStringLiteral("Clock not synchronised: the station shown may be wrong");
    const struct {
        ClockSyncState state;
        QString text;
        int logged; // lines in the log so far
    } readings[] = {
        {{true, 1'234, 20'000}, QString::fromUtf8("Clock synchronised (estimated error ±2 ms)"), 0},
        {{false, 16'000'000, 16'000'000}, unsynchronised, 1},
        {{false, 16'000'000, 16'000'000}, unsynchronised, 1}, // once per change, not per reading
        {{true, 3'000, 800'000},
         QString::fromUtf8("Clock synchronised (estimated error ±3 ms)"),
         2},
        {{true, 3'000, 900'000},
         QString::fromUtf8("Clock synchronised (estimated error ±3 ms)"),
         2},
        {{true, 400, 300'000}, QString::fromUtf8("Clock synchronised (estimated error ±1 ms)"), 2},
        {{false, 500, 16'000'000}, unsynchronised, 3},
    };
    for (std::size_t i = 0; i < std::size(readings); ++i) {
        sync.state = readings[i].state;
        if (i == 0)
            tooltips->Start();
        else
            tooltips->ReadClockSync();
        EXPECT_EQ(toolTipAt(f.StatusBar, utcPanel), readings[i].text) << i;
        EXPECT_EQ(clockLog().size(), readings[i].logged) << i;
    }
    const QStringList logged = clockLog();
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("timedatectl set-ntp true")));
    EXPECT_TRUE(logged[1].startsWith(QStringLiteral("Clock may be up to 800 ms off")));
    // The other panels tell nothing.
    EXPECT_EQ(toolTipAt(f.StatusBar, ToQRect(f.StatusBar->PanelRectOf(1)).center()), QString());
}

// The window reads the clock's state once it has been painted, and not before.
TEST(WindowTooltips, ClockSyncReadAfterTheFirstPaint) {
    MapFolder folder;
    FixedClockSync sync;
    TestWindow w(TestDayAt(12, 34, 56), {.clockSync = &sync});
    EXPECT_EQ(sync.reads, 0);
    bool painted = false;
    RunAfterFirstPaint(w.form->Image1, [&] { painted = sync.reads == 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return sync.reads == 1; }, 2000));
    EXPECT_TRUE(painted); // queued in turn after the paint, the reading right after it
}
