// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_fixtures.h"
#include "map_fixture.h"
#include "platform/bitmap.h"
#include "window_fixture.h"

#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

TEST(Form, StartUp) {
    MapFolder folder(90, 45);
    TestWindow w(TestDayAt(12, 34, 56, 500));
    TForm1& f = *w.form;
    EXPECT_TRUE(w.errors.isEmpty());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Halvaro V" HALVARO_VERSION " by Quillet"));
    EXPECT_EQ(f.size(), QSize(632, 453));
    EXPECT_EQ(f.Image1->geometry(), QRect(0, 25, 632, 409));
    EXPECT_EQ(f.StatusBar->geometry(), QRect(0, 434, 632, 19));
    // The bar counts the seconds of a slot, as the form describes it.
    EXPECT_EQ(f.StatusBar->Min(), 0);
    EXPECT_EQ(f.StatusBar->Max(), SecondsPerSlot - 1);
    ASSERT_EQ(f.TabControl1->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(f.TabControl1->tabText(i).toStdString(), BandLabels[std::size_t(i)]);
    EXPECT_EQ(f.TabControl1->currentIndex(), 0);
    ASSERT_EQ(f.PopupMenu->actions().size(), 5); // the switches, a separator, two windows
    EXPECT_EQ(f.PopupMenu->actions()[0]->text(), QStringLiteral("Sound_On"));
    EXPECT_EQ(f.PopupMenu->actions()[1]->text(), QStringLiteral("Day/Night_On"));
    EXPECT_TRUE(f.PopupMenu->actions()[0]->isChecked());
    EXPECT_TRUE(f.PopupMenu->actions()[1]->isChecked());
    EXPECT_TRUE(ToneDone);
    EXPECT_EQ(WorldBitmap.size(), QSize(90, 45));
    EXPECT_EQ(f.Image1->Picture().size(), QSize(90, 45)); // the resize gives it the map's size

    // 12:34:56 on band 0 is row 12, Kilifi.
    EXPECT_EQ(CurrentBeacon, 11);
    EXPECT_EQ(w.Panel(1), QStringLiteral("5Z4B"));
    EXPECT_EQ(w.Panel(2), QStringLiteral(" Kilifi"));
    EXPECT_EQ(f.Mark->size(), QSize(10, 10));
    EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(11));
    EXPECT_TRUE(f.Mark->isVisible());
}

TEST(Form, MarkerPicture) {
    MapFolder folder;
    TestWindow w(TestDayAt(1, 0, 0));
    const QImage mark = w.form->Mark->Picture();
    ASSERT_EQ(mark.size(), QSize(10, 10));
    const int yellowColumns[10][2] = {{4, 5}, {2, 7}, {1, 8}, {1, 8}, {0, 9},
                                      {0, 9}, {1, 8}, {1, 8}, {2, 7}, {4, 5}};
    int yellow = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inDisc = x >= yellowColumns[y][0] && x <= yellowColumns[y][1];
            EXPECT_EQ(mark.pixel(x, y), inDisc ? qRgba(255, 255, 0, 255) : 0u) << x << "," << y;
            yellow += inDisc;
        }
    EXPECT_EQ(yellow, 68);
}

// Every tick blinks; every second tick updates clock and bar; second 0 of a slot starts it.
TEST(Form, TickCycle) {
    MapFolder folder;
    // Local time runs two hours ahead of UTC: the caption shows UTC, the schedule local time.
    const std::int64_t twoHours = 2 * 3'600'000;
    TestWindow w(TestDayAt(9, 5, 5, 4), {.offsetMs = twoHours});
    TForm1& f = *w.form;
    ASSERT_TRUE(ToneDone);
    const int before = CurrentBeacon;

    w.TickAt(TestDayAt(9, 5, 5, 4));
    EXPECT_FALSE(f.Mark->isVisible());
    EXPECT_EQ(f.StatusBar->Caption(), QStringLiteral("9:05:05 UTC"));
    EXPECT_EQ(f.StatusBar->Position(), 5);

    w.TickAt(TestDayAt(9, 5, 5, 504)); // a showing tick changes nothing but the marker
    EXPECT_TRUE(f.Mark->isVisible());
    EXPECT_EQ(f.StatusBar->Caption(), QStringLiteral("9:05:05 UTC"));
    EXPECT_EQ(f.StatusBar->Position(), 5);

    // On time through the slot (a tick after a pause would catch up at once: catch_up_test.cpp).
    for (std::int64_t t = TestDayAt(9, 5, 6, 4); t < TestDayAt(9, 5, 9, 999); t += 500)
        w.TickAt(t);
    w.TickAt(TestDayAt(9, 5, 9, 999)); // the last moment of the slot: still the old station
    EXPECT_EQ(f.StatusBar->Position(), 9);
    EXPECT_EQ(CurrentBeacon, before);
    EXPECT_TRUE(ToneDone);

    w.TickAt(TestDayAt(9, 5, 10, 504));
    w.TickAt(TestDayAt(9, 5, 10, 4)); // second 0 of the next slot
    const int now = BeaconIndexAt(w.clock.Now().localMsOfDay, 0);
    EXPECT_EQ(now, (before + 1) % 18);
    EXPECT_EQ(f.StatusBar->Position(), 0);
    EXPECT_EQ(f.StatusBar->Caption(), QStringLiteral("9:05:10 UTC"));
    EXPECT_EQ(CurrentBeacon, now);
    EXPECT_EQ(w.Panel(1), CallSignOf(now));
    EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(now));
    EXPECT_FALSE(ToneDone); // the tone is owed after the identification

    w.TickAt(TestDayAt(9, 5, 10, 504));
    EXPECT_TRUE(f.Mark->isVisible());
}

TEST(Form, BandChangeAndResizeMoveTheMarkerAndPlayNothing) {
    MapFolder folder;
    TestWindow w(TestDayAt(0, 0, 35));
    TForm1& f = *w.form;
    ASSERT_TRUE(ToneDone);
    f.TabControl1->setCurrentIndex(4);
    EXPECT_EQ(CurrentBeacon, 17);
    EXPECT_EQ(w.Panel(1), QStringLiteral("YV5B"));
    EXPECT_EQ(w.Panel(2), QStringLiteral(" Caracas"));
    EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(17));
    EXPECT_TRUE(ToneDone);

    f.resize(900, 600);
    EXPECT_EQ(f.Image1->geometry(), QRect(0, 25, 900, 556));
    EXPECT_EQ(f.Mark->pos(), w.ExpectedMark(17));
    EXPECT_EQ(f.Image1->Picture().size(), WorldBitmap.size());
    EXPECT_TRUE(ToneDone);
}

TEST(Form, SwitchesToggleTheirCheckMarks) {
    MapFolder folder(90, 45, QColor(10, 20, 30));
    TestWindow w(TestDayAt(3, 0, 1));
    TForm1& f = *w.form;
    for (QAction* item : {f.SoundOn, f.DayNightOn}) {
        item->trigger();
        EXPECT_FALSE(item->isChecked());
        item->trigger();
        EXPECT_TRUE(item->isChecked());
    }
    // Switching day/night off reloads the plain map and draws it.
    WorldBitmap.fill(Qt::black);
    f.DayNightOn->trigger();
    EXPECT_EQ(WorldBitmap.pixelColor(5, 5), QColor(10, 20, 30));
    EXPECT_EQ(f.Image1->Picture().pixelColor(5, 5), QColor(10, 20, 30));
    EXPECT_TRUE(w.errors.isEmpty());
}

// A map that cannot be loaded is reported; the window runs on without it, the tone owed.
TEST(Form, UnreadableMap) {
    const struct {
        const char* name;
        QByteArray content; // empty: no file at all
        const char* error;
    } cases[] = {
        {"missing", {}, "Cannot open file"},
        {"not a bitmap", "GIF89a and then some", "Bitmap image is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapFolder folder(0, 0);
        if (!c.content.isEmpty()) {
            QFile file(folder.Path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        TestWindow w(TestDayAt(0, 0, 5));
        ASSERT_EQ(w.errors.size(), 1);
        EXPECT_TRUE(w.errors[0].startsWith(QLatin1String(c.error))) << w.errors[0].toStdString();
        EXPECT_TRUE(w.errors[0].contains(QLatin1String("world.bmp")));
        EXPECT_FALSE(ToneDone);
        EXPECT_TRUE(WorldBitmap.isNull());
        EXPECT_TRUE(w.form->Image1->Picture().isNull());
        EXPECT_EQ(w.Panel(1), QStringLiteral("4U1UN"));
        w.TickAt(TestDayAt(0, 0, 10, 4));
        EXPECT_EQ(w.Panel(1), QStringLiteral("VE8AT"));
        EXPECT_EQ(w.form->StatusBar->Caption(), QStringLiteral("0:00:10 UTC"));

        // Switching day/night off reports the same failure; the check mark is off all the same.
        w.form->DayNightOn->trigger();
        EXPECT_FALSE(w.form->DayNightOn->isChecked());
        EXPECT_EQ(w.errors.size(), 2);
    }
}

// The timer is phase-locked to the local clock: each tick arms the next for just after the next
// half-second boundary, the one that hides the marker falling on a whole second.
TEST(Form, TimerArmedForTheNextBoundary) {
    MapFolder folder;
    TestWindow w(TestDayAt(5, 0, 0, 700)); // the fake clock stands still
    ASSERT_TRUE(w.form->Mark->isVisible());
    w.form->Timer1->start(0);
    // The tick ran and hid the marker (the wait is only for the event loop to deliver it).
    ASSERT_TRUE(WaitFor([&] { return !w.form->Mark->isVisible(); }));
    // Next: the showing tick at 5:00:01.504, 804 ms on by the window's clock.
    EXPECT_TRUE(w.form->Timer1->isActive());
    EXPECT_EQ(w.form->Timer1->interval(), 804);
}

// At the smallest size the window allows, every band's tab is still whole and readable.
TEST(Form, AllTabsReadableAtTheMinimumWidth) {
    MapFolder folder;
    TestWindow w(TestDayAt(1, 0, 0));
    TForm1& f = *w.form;
    f.resize(f.minimumSize());
    ASSERT_EQ(f.TabControl1->width(), f.minimumWidth());
    for (int i = 0; i < f.TabControl1->count(); ++i) {
        const QRect tab = f.TabControl1->tabRect(i);
        EXPECT_LE(tab.right(), f.TabControl1->width() - 1) << "tab " << i;
        EXPECT_GE(tab.width(),
                  f.TabControl1->fontMetrics().horizontalAdvance(f.TabControl1->tabText(i)))
            << "tab " << i;
    }
}

// The tab control shows the button face over its whole width, right of the last tab too; the
// form's button shadow shows only where no control covers it.
TEST(Form, TabControlFaceSpansItsWidth) {
    MapFolder folder;
    TestWindow w(TestDayAt(1, 0, 0));
    TForm1& f = *w.form;
    const QColor face = f.palette().color(QPalette::Button);
    ASSERT_NE(face, f.palette().color(QPalette::Window));
    f.resize(900, 600);
    const QImage shot = f.grab().toImage();
    const int lastTabEnd = f.TabControl1->tabRect(f.TabControl1->count() - 1).right();
    for (int x : {lastTabEnd + 2, (lastTabEnd + 900) / 2, 899})
        for (int y : {0, 12, 24})
            EXPECT_EQ(shot.pixelColor(x, y).name(), face.name()) << x << "," << y;
}

// Malformed and unusual map files at start-up and when day/night goes off: each is refused with a
// clear message, or converted, shown and shaded; the window goes on either way.
TEST(Form, MalformedAndUnusualMapFiles) {
    for (const MapFileCase& c : MapFileCases()) {
        SCOPED_TRACE(c.name);
        MapFolder folder(0, 0);
        if (c.bytes) {
            QFile file(folder.Path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.bytes);
        }
        // Midwinter night at the top-left corner, where even the smallest map lies.
        const std::int64_t winter = UtcMsOf(2024, 12, 21, 0, 2, 59, 4);
        TestWindow w(winter); // the next slot start begins a cycle on band 0
        if (c.size.isEmpty()) {
            ASSERT_EQ(w.errors.size(), 1);
            EXPECT_TRUE(w.errors[0].startsWith(QLatin1String(c.refusal())))
                << w.errors[0].toStdString();
            EXPECT_TRUE(WorldBitmap.isNull());
        } else {
            EXPECT_TRUE(w.errors.isEmpty());
            // The start-up shading run hands over a shaded 24-bit map of the file's size.
            const QImage plain = LoadBitmapFromFile(folder.Path(), nullptr);
            const auto shaded = [&] {
                return WorldBitmap.format() == QImage::Format_BGR888 &&
                       WorldBitmap.size() == c.size && WorldBitmap.pixel(0, 0) != plain.pixel(0, 0);
            };
            EXPECT_TRUE(WaitFor(shaded));
        }
        w.TickAt(winter + 1000);
        EXPECT_EQ(w.Panel(1), QStringLiteral("4U1UN"));
        w.form->DayNightOn->trigger();
        EXPECT_EQ(w.errors.size(), c.size.isEmpty() ? 2 : 0);
        if (!c.size.isEmpty()) {
            EXPECT_EQ(WorldBitmap.size(), c.size);
        }
    }
}
