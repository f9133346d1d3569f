// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up work deferred past the first paint: done right after that paint when it comes, and
// done all the same, after a limit, when the widget is never painted.
#include "app/first_paint.h"
#include "map_fixture.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Counts the paints a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

class CountingClockSync final : public ClockSyncReader {
public:
    ClockSyncState Read() const override {
        ++reads;
        return {};
    }
    mutable int reads = 0;
};

} // namespace

TEST(FirstPaint, WorkRunsAfterThePaintOrAfterTheLimitWithoutOne) {
    constexpr std::chrono::milliseconds limit = 600ms;
    // The work waits for a window, or for a control in it.
    const struct {
        const char* what;
        bool control;
        bool painted;
        void (*prepare)(QWidget& window, QWidget& watched);
    } cases[] = {
        {"window shown", false, true, [](QWidget& top, QWidget&) { top.show(); }},
        {"control shown", true, true, [](QWidget& top, QWidget&) { top.show(); }},
        {"window never shown", false, false, [](QWidget&, QWidget&) {}},
        {"control hidden in a shown window", true, false,
         [](QWidget& top, QWidget& watched) {
             watched.hide();
             top.show();
         }},
        // The window beneath controls that cover it whole: they are painted, it is not.
        {"window covered by an opaque control", false, false,
         [](QWidget& top, QWidget&) {
             auto* cover = new QWidget(&top);
             cover->setGeometry(top.rect());
             cover->setAutoFillBackground(true);
             cover->setAttribute(Qt::WA_OpaquePaintEvent);
             top.show();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto top = std::make_unique<QWidget>();
        top->resize(200, 100);
        QWidget* watched = c.control ? new QWidget(top.get()) : top.get();
        if (c.control)
            watched->setGeometry(10, 10, 50, 50);
        PaintCounter counter(watched);
        int runs = 0, paintsBefore = -1;
        QElapsedTimer clock;
        clock.start();
        RunAfterFirstPaint(
            watched,
            [&] {
                ++runs;
                paintsBefore = counter.paints;
            },
            limit);
        c.prepare(*top, *watched);
        EXPECT_EQ(runs, 0); // never at once
        ASSERT_TRUE(WaitFor([&] { return runs > 0; }, 10s));
        if (c.painted) {
            EXPECT_EQ(paintsBefore, 1); // right after the first paint
        } else {
            EXPECT_EQ(paintsBefore, 0);
            EXPECT_GE(clock.elapsed(), limit.count() * 9 / 10); // a coarse timer may be early
        }
        QTest::qWait(int(limit.count()) + 100);
        EXPECT_EQ(runs, 1); // once only: the limit after a paint, or a paint after the limit
        if (!c.painted) {
            watched->show();
            top->show();
            watched->update();
            QTest::qWait(100);
            EXPECT_EQ(runs, 1);
        }
    }
}

TEST(FirstPaint, NothingRunsForAWidgetGoneBeforeIt) {
    bool ran = false;
    auto widget = std::make_unique<QWidget>();
    RunAfterFirstPaint(
        widget.get(), [&] { ran = true; }, 100ms);
    widget.reset();
    QTest::qWait(300);
    EXPECT_FALSE(ran);
}

// A window that is not painted as it opens (here never shown: minimised, covered or on no screen
// all look alike to it) still starts reading the clock's synchronisation, and the receiver with
// it, within the limit.
TEST(FirstPaint, WindowNeverPaintedStillStartsItsReadings) {
    MapFolder folder;
    CountingClockSync sync;
    QElapsedTimer clock;
    clock.start();
    TestWindow w(TestDayAt(12, 34, 56), {.shown = false, .clockSync = &sync});
    EXPECT_EQ(sync.reads, 0);
    ASSERT_TRUE(WaitFor([&] { return sync.reads > 0; }, FirstPaintWaitLimit + 10s));
    EXPECT_GE(clock.elapsed(), FirstPaintWaitLimit.count() * 9 / 10);
    EXPECT_EQ(sync.reads, 1);
}
