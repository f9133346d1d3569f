// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window as the tests drive it: on a fake clock of its own, its timer stopped so that
// the test ticks it by hand, error reports collected instead of shown. It opens world.bmp in the
// working directory, like the program (see map_fixture.h).

#include "app/unit1.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"
#include "fake_clock.h"
#include "app/error_report.h"
#include "wait.h"

#include <QStringList>
#include <QTimer>
#include <memory>

// The day the window tests run on, and UTC milliseconds at a time of that day.
constexpr std::int64_t testDay = UtcMsOf(2024, 6, 21);
constexpr std::int64_t TestDayAt(int h, int m, int s, int ms = 0) {
    return testDay + MsOfDay(h, m, s, ms);
}

// How a TestWindow starts.
struct TestWindowOptions {
    std::int64_t offsetMs = 0; // of the local zone from UTC
    bool shown = true;         // on screen, or only made (the sound tests need no screen)
    bool holdRuns = false;     // shading runs wait at their clock reading (FakeClock::Hold)
    const ClockSyncReader* clockSync = nullptr; // the machine's when not given
};

struct TestWindow {
    using Options = TestWindowOptions;

    explicit TestWindow(std::int64_t utcMs, Options options = {}) : clock(utcMs, options.offsetMs) {
        if (options.holdRuns)
            clock.Hold();
        SetErrorReportHandler([this](const QString& e) { errors << e; });
        ToneDone = false;
        form = std::make_unique<TForm1>(clock, nullptr,
                                        options.clockSync ? *options.clockSync : SystemClockSync());
        form->Timer1->stop();
        if (options.shown)
            form->show();
    }
    ~TestWindow() {
        clock.Open(); // a run held at the clock ends, and the window can wait for it
        form.reset();
        SetErrorReportHandler({});
    }

    void TickAt(std::int64_t utcMs) {
        clock.Set(utcMs);
        form->Timer1Timer();
    }
    // Lets the clock run to the next tick, as the window's own timer would wait for it, and ticks.
    // Returns the wait.
    int TickOnTime() {
        const int wait = MsUntilNextTick(clock.Now().localMsOfDay, form->Mark->isVisible());
        clock.Advance(wait);
        form->Timer1Timer();
        return wait;
    }
    // Ticks at this time until the tick that hides the marker and does the once-a-second work.
    void SecondTickAt(std::int64_t utcMs) {
        clock.Set(utcMs);
        do
            form->Timer1Timer();
        while (!form->Mark->isHidden());
    }
    QString Panel(int i) const { return form->StatusBar->Panel(i)->Text(); }
    // Where the marker goes for the station at this index.
    QPoint ExpectedMark(int index) const {
        const TBaken& b = Beacons[std::size_t(index)];
        const QRect map = form->Image1->geometry();
        const MarkerPoint p = MarkerPosition(b.Latitude, b.Longitude, map.x(), map.y(), map.width(),
                                             map.height(), 10, 10);
        return {p.left, p.top};
    }

    FakeClock clock;
    QStringList errors;
    std::unique_ptr<TForm1> form;
};

inline QString CallSignOf(int index) {
    return QString::fromLatin1(Beacons[std::size_t(index)].CallSign.data(),
                               qsizetype(Beacons[std::size_t(index)].CallSign.size()));
}
