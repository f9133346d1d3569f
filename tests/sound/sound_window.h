#pragma once
// What the sound tests share: the real window (PlayWave reads "Sound_On" through it) with its
// timer stopped, and waiting on a condition.

#include "app/unit1.h"
#include "fake_clock.h"
#include "map_fixture.h"
#include "platform/error_report.h"

#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

struct SoundWindow {
    explicit SoundWindow(std::int64_t utcMs = utcMsOf(2024, 6, 21, 12, 0, 0))
        : clock(utcMs) {
        SetErrorReportHandler([](const QString&) {});
        form = std::make_unique<TForm1>(clock);
        form->Timer1->stop();
    }
    ~SoundWindow() {
        form.reset();
        SetErrorReportHandler({});
    }

    MapFolder folder;
    FakeClock clock;
    std::unique_ptr<TForm1> form;
};

// Polls `done` every few milliseconds, events delivered meanwhile, until it holds or `limit`
// has passed; whether it held.
template <class Done> bool waitUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(5);
    }
    return true;
}
