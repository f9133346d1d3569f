#include "app/unit1.h"
#include "gate_clock.h"
#include "platform/error_report.h"
#include "shading_fixture.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// 2024-06-21 12:00:05 UTC, local time the same: band 0 is in the slot of row 1 (index 0).
constexpr std::int64_t startUp = utcMsOf(2024, 6, 21, 12, 0, 5);

// The real window on the offscreen platform, in a working directory holding its world.bmp, with
// the tick stopped so that the test drives it. The clock holds each run at its first reading.
struct Window : ::testing::Test {
    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    QString path = dir.filePath(QStringLiteral("world.bmp"));
    QImage plain = WriteMapFile(path, 11);
    GateClock clock{startUp};
    std::unique_ptr<TForm1> form;
    QStringList errors;

    void SetUp() override {
        ASSERT_FALSE(plain.isNull());
        QDir::setCurrent(dir.path());
        SetErrorReportHandler([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        clock.open();
        form.reset();
        WorldBitmap = QImage();
        QDir::setCurrent(previousDir);
        SetErrorReportHandler({});
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    }

    void open() {
        form = std::make_unique<TForm1>(clock);
        form->Timer1->stop();
        form->show();
        form->Timer1->stop();
    }
    // The window's map, and the picture drawn from it, are `map`.
    bool shows(const QImage& map) const {
        const QImage picture = form->Image1->Picture();
        return WorldBitmap == map && picture.size() == map.size() &&
               picture.convertToFormat(QImage::Format_RGB32) ==
                   map.convertToFormat(QImage::Format_RGB32);
    }
    bool waitShows(const QImage& map) {
        return WaitFor([&] { return shows(map); });
    }
    bool waitAsked(int readings) {
        return WaitFor([&] { return clock.asked() >= readings; });
    }
    // Lets the run held at the clock go on, and waits for its map.
    bool runShows(const QImage& plainMap) {
        clock.allow(1);
        return waitShows(ShadedByRule(plainMap, clock));
    }
    // The tick on which the marker goes, with the once-a-second steps, at this time.
    void secondTick(std::int64_t utcMs) {
        clock.time().set(utcMs);
        do
            form->Timer1Timer();
        while (!form->Mark->isHidden());
    }
    // True when no run is under way or waiting. Switching off and on asks for one run: served
    // at once it delivers after its reading; behind another run, that one's result is dropped
    // and the new run waits at a second reading, having delivered nothing.
    bool noRunUnderWay() {
        const int asked = clock.asked();
        form->DayNightOn->trigger();
        form->DayNightOn->trigger();
        const qint64 before = WorldBitmap.cacheKey();
        clock.allow(1);
        WaitFor([&] { return WorldBitmap.cacheKey() != before || clock.asked() > asked + 1; });
        return WorldBitmap.cacheKey() != before && clock.asked() == asked + 1 && WaitNoRun();
    }
};

} // namespace

// The plain map at once, then the shading exactly where the rule puts it, in the map and in the
// picture on screen.
TEST_F(Window, StartUpRun) {
    open();
    EXPECT_TRUE(shows(plain));
    EXPECT_TRUE(form->DayNightOn->isChecked());
    ASSERT_TRUE(waitAsked(1));
    EXPECT_TRUE(runShows(plain));
    EXPECT_EQ(clock.asked(), 1);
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
        {utcMsOf(2024, 6, 21, 12, 0, 10), 1}, {utcMsOf(2024, 6, 21, 12, 2, 50), 17},
        {utcMsOf(2024, 6, 21, 12, 3, 0), 0},  {utcMsOf(2024, 6, 21, 12, 3, 10), 1},
        {utcMsOf(2024, 6, 21, 18, 36, 0), 0},
    };
    for (const auto& s : starts) {
        secondTick(s.utcMs);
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
    const int asked = clock.asked();
    secondTick(utcMsOf(2024, 6, 21, 12, 3, 0));
    ASSERT_TRUE(waitAsked(asked + 1)); // a run, held at the clock

    form->DayNightOn->trigger();
    EXPECT_FALSE(form->DayNightOn->isChecked());
    EXPECT_TRUE(shows(plain));
    clock.allow(1);
    ASSERT_TRUE(WaitNoRun());
    EXPECT_TRUE(shows(plain));

    secondTick(utcMsOf(2024, 6, 21, 12, 6, 0)); // a cycle start while off
    EXPECT_TRUE(shows(plain));

    form->DayNightOn->trigger();
    EXPECT_TRUE(form->DayNightOn->isChecked());
    EXPECT_TRUE(runShows(plain));
    EXPECT_TRUE(noRunUnderWay()); // so the cycle start while off started none
}

// world.bmp gone or broken during a run: the run ends quietly and the map shown stays.
TEST_F(Window, BrokenMapDuringARun) {
    open();
    ASSERT_TRUE(runShows(plain));
    const QImage shaded = WorldBitmap;
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a bitmap at all")}) {
        const int asked = clock.asked();
        secondTick(utcMsOf(2024, 6, 21, 12, 3, 0));
        ASSERT_TRUE(waitAsked(asked + 1));
        QFile::remove(path);
        if (!bytes.isEmpty())
            WriteFile(path, bytes);
        clock.allow(1);
        ASSERT_TRUE(WaitNoRun());
        EXPECT_TRUE(shows(shaded));
        EXPECT_EQ(WorldBitmap.cacheKey(), shaded.cacheKey());
    }
    plain = WriteMapFile(path, 12);
    secondTick(utcMsOf(2024, 6, 21, 12, 6, 0));
    EXPECT_TRUE(runShows(plain));
}

// The switch toggled fast while the window changes size: one run at a time, and the last state
// wins.
TEST_F(Window, RapidTogglesWithResizes) {
    plain = WriteMapFile(path, 13, QImage::Format_RGB32, {450, 225}); // a quicker reload
    clock.open();
    open();
    std::mt19937 random(4);
    for (int toggle = 0; toggle < 1000; ++toggle) {
        form->DayNightOn->trigger();
        form->resize(std::uniform_int_distribution(465, 1000)(random),
                     std::uniform_int_distribution(300, 700)(random));
        if (toggle % 7 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(form->DayNightOn->isChecked());
    EXPECT_TRUE(waitShows(ShadedByRule(plain, clock)));

    form->DayNightOn->trigger();
    EXPECT_TRUE(shows(plain));
    ASSERT_TRUE(WaitNoRun());
    EXPECT_TRUE(shows(plain));
}

// Closing while a run is under way, or with its result waiting: nothing of it reaches the window.
TEST_F(Window, CloseDuringARun) {
    for (const bool runEnded : {false, true}) {
        ASSERT_TRUE(WaitNoRun());
        const int asked = clock.asked();
        open();
        ASSERT_TRUE(waitAsked(asked + 1));
        clock.allow(1);
        if (runEnded) // the thread is gone, its end notice not yet handled
            while (ShadingThreads() > 0)
                QThread::yieldCurrentThread();
        form->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shows(plain)) << runEnded;
        form.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(WorldBitmap == plain) << runEnded;
    }
}
