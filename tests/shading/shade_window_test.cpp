// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading_fixture.h"
#include "window_fixture.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace {

// 2024-06-21 12:00:05 UTC, local time the same: band 0 is in the slot of row 1 (index 0).
constexpr std::int64_t startUp = UtcMsOf(2024, 6, 21, 12, 0, 5);

// The real window (window_fixture.h) in a working directory holding its world.bmp. Its clock
// holds each run at its reading until the test lets it through.
struct Window : ::testing::Test {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    QString path = dir.filePath(QStringLiteral("world.bmp"));
    QImage plain = WriteMapFile(path, 11);
    std::optional<TestWindow> window;

    void SetUp() override {
        ASSERT_FALSE(plain.isNull());
        QDir::setCurrent(dir.path());
    }
    void TearDown() override {
        close();
        WorldBitmap = QImage();
        QDir::setCurrent(previousDir);
    }

    void open(bool holdRuns = true) {
        window.emplace(startUp, TestWindow::Options{.holdRuns = holdRuns});
    }
    void close() {
        if (!window)
            return;
        EXPECT_TRUE(window->errors.isEmpty())
            << window->errors.join(QLatin1Char('\n')).toStdString();
        window.reset();
    }
    FakeClock& clock() { return window->clock; }
    TForm1& form() { return *window->form; }
    // The window's map, and the picture drawn from it, are `map`.
    bool shows(const QImage& map) {
        const QImage picture = form().Image1->Picture();
        return WorldBitmap == map && picture.size() == map.size() &&
               picture.convertToFormat(QImage::Format_RGB32) ==
                   map.convertToFormat(QImage::Format_RGB32);
    }
    bool waitShows(const QImage& map) {
        return WaitFor([&] { return shows(map); });
    }
    bool waitAsked(int readings) {
        return WaitFor([&] { return clock().Asked() >= readings; });
    }
    // Lets the run held at the clock go on, and waits for its map.
    bool runShows(const QImage& plainMap) {
        clock().Allow(1);
        return waitShows(ShadedByRule(plainMap, clock()));
    }
    // True when no run is under way or waiting. Switching off and on asks for one run: served
    // at once it delivers after its reading; behind another run, that one's result is dropped
    // and the new run waits at a second reading, having delivered nothing.
    bool noRunUnderWay() {
        const int asked = clock().Asked();
        form().DayNightOn->trigger();
        form().DayNightOn->trigger();
        const qint64 before = WorldBitmap.cacheKey();
        clock().Allow(1);
        WaitFor([&] { return WorldBitmap.cacheKey() != before || clock().Asked() > asked + 1; });
        return WorldBitmap.cacheKey() != before && clock().Asked() == asked + 1 && WaitNoRun();
    }
};

} // namespace

// The plain map at once, then the shading exactly where the rule puts it, in the map and in the
// picture on screen.
TEST_F(Window, StartUpRun) {
    open();
    EXPECT_TRUE(shows(plain));
    EXPECT_TRUE(form().DayNightOn->isChecked());
    ASSERT_TRUE(waitAsked(1));
    EXPECT_TRUE(runShows(plain));
    EXPECT_EQ(clock().Asked(), 1);
    EXPECT_TRUE(noRunUnderWay());
}

// A run at the start of each cycle (the slot of index 0), none at other slot starts.
TEST_F(Window, RunAtEachCycleStart) {
    open();
    ASSERT_TRUE(runShows(plain));
    const struct {
        std::int64_t utcMs;
        int index;
    } starts[] = {
        {UtcMsOf(2024, 6, 21, 12, 0, 10), 1}, {UtcMsOf(2024, 6, 21, 12, 2, 50), 17},
        {UtcMsOf(2024, 6, 21, 12, 3, 0), 0},  {UtcMsOf(2024, 6, 21, 12, 3, 10), 1},
        {UtcMsOf(2024, 6, 21, 18, 36, 0), 0},
    };
    for (const auto& s : starts) {
        window->SecondTickAt(s.utcMs);
        ASSERT_EQ(CurrentBeacon, s.index);
        if (s.index == 0) {
            EXPECT_TRUE(runShows(plain)) << s.utcMs;
        }
        EXPECT_TRUE(noRunUnderWay()) << s.utcMs;
    }
}

// Off: the plain map at once, and the run under way delivers nothing; no runs while off.
// On: a run at once.
TEST_F(Window, SwitchOffAndOn) {
    open();
    ASSERT_TRUE(runShows(plain));
    const int asked = clock().Asked();
    window->SecondTickAt(UtcMsOf(2024, 6, 21, 12, 3, 0));
    ASSERT_TRUE(waitAsked(asked + 1)); // a run, held at the clock

    form().DayNightOn->trigger();
    EXPECT_FALSE(form().DayNightOn->isChecked());
    EXPECT_TRUE(shows(plain));
    clock().Allow(1);
    ASSERT_TRUE(WaitNoRun());
    EXPECT_TRUE(shows(plain));

    window->SecondTickAt(UtcMsOf(2024, 6, 21, 12, 6, 0)); // a cycle start while off
    EXPECT_TRUE(shows(plain));

    form().DayNightOn->trigger();
    EXPECT_TRUE(form().DayNightOn->isChecked());
    EXPECT_TRUE(runShows(plain));
    EXPECT_TRUE(noRunUnderWay()); // so the cycle start while off started none
}

// world.bmp gone or broken during a run: the run ends quietly and the map shown stays.
TEST_F(Window, BrokenMapDuringARun) {
    open();
    ASSERT_TRUE(runShows(plain));
    const QImage shaded = WorldBitmap;
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a bitmap at all")}) {
        const int asked = clock().Asked();
        window->SecondTickAt(UtcMsOf(2024, 6, 21, 12, 3, 0));
        ASSERT_TRUE(waitAsked(asked + 1));
        QFile::remove(path);
        if (!bytes.isEmpty())
            WriteFile(path, bytes);
        clock().Allow(1);
        ASSERT_TRUE(WaitNoRun());
        EXPECT_TRUE(shows(shaded));
        EXPECT_EQ(WorldBitmap.cacheKey(), shaded.cacheKey());
    }
    plain = WriteMapFile(path, 12);
    window->SecondTickAt(UtcMsOf(2024, 6, 21, 12, 6, 0));
    EXPECT_TRUE(runShows(plain));
}

// The switch toggled fast while the window changes size: one run at a time, and the last state
// wins.
TEST_F(Window, RapidTogglesWithResizes) {
    plain = WriteMapFile(path, 13, QImage::Format_RGB32, {450, 225}); // a quicker reload
    open(false);
    std::mt19937 random(4);
    for (int toggle = 0; toggle < 1000; ++toggle) {
        form().DayNightOn->trigger();
        form().resize(std::uniform_int_distribution(465, 1000)(random),
                      std::uniform_int_distribution(300, 700)(random));
        if (toggle % 7 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(form().DayNightOn->isChecked());
    EXPECT_TRUE(waitShows(ShadedByRule(plain, clock())));

    form().DayNightOn->trigger();
    EXPECT_TRUE(shows(plain));
    ASSERT_TRUE(WaitNoRun());
    EXPECT_TRUE(shows(plain));
}

// Closing while a run is under way, or with its result waiting: nothing of it reaches the window.
TEST_F(Window, CloseDuringARun) {
    for (const bool runEnded : {false, true}) {
        ASSERT_TRUE(WaitNoRun());
        open();
        ASSERT_TRUE(waitAsked(1));
        clock().Allow(1);
        if (runEnded) // the thread is gone, its end notice not yet handled
            while (ShadingThreads() > 0)
                QThread::yieldCurrentThread();
        form().close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shows(plain)) << runEnded;
        close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(WorldBitmap == plain) << runEnded;
    }
}
