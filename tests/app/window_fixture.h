#pragma once
// The main window on the offscreen platform with an injected clock, its timer stopped so that a
// test ticks it by hand.

#include "app/unit1.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"
#include "fake_clock.h"
#include "platform/error_report.h"

#include <QStringList>
#include <QTimer>
#include <memory>

constexpr std::int64_t day = utcMsOf(2024, 6, 21);
constexpr std::int64_t at(int h, int m, int s, int ms = 0) {
    return day + ((h * 60 + m) * 60 + s) * std::int64_t(1000) + ms;
}

// The window on the offscreen platform, its timer stopped so the test ticks it by hand.
struct Window {
    explicit Window(std::int64_t utcMs, std::int64_t offsetMs = 0,
                    const ClockSyncReader& clockSync = systemClockSync())
        : clock(utcMs, offsetMs) {
        SetErrorReportHandler([this](const QString& e) { errors << e; });
        ToneDone = false;
        form = std::make_unique<TForm1>(clock, nullptr, clockSync);
        form->Timer1->stop();
        form->show();
    }
    ~Window() { SetErrorReportHandler({}); }
    void tickAt(std::int64_t utcMs) {
        clock.set(utcMs);
        form->Timer1Timer();
    }
    // Lets the clock run to the next tick, as the window's own timer would wait for it, and ticks.
    // Returns the wait.
    int tickOnTime() {
        const int wait = MsUntilNextTick(clock.now().localMsOfDay, form->Mark->isVisible());
        clock.advance(wait);
        form->Timer1Timer();
        return wait;
    }
    QString panel(int i) const { return form->StatusBar->Panel(i)->Text(); }
    QPoint expectedMark(int index) const {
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

inline QString callSign(int index) {
    return QString::fromLatin1(Beacons[std::size_t(index)].CallSign.data(),
                               qsizetype(Beacons[std::size_t(index)].CallSign.size()));
}
