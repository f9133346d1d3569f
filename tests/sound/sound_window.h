#pragma once
// What the sound tests share: the real window with its
// timer stopped, and waiting on a condition. The window has no map file: no map is drawn and no
// shading run starts, so the sound output's thread is the only one besides the UI thread.

#include "app/unit1.h"
#include "fake_clock.h"
#include "map_fixture.h"
#include "platform/error_report.h"

#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

struct SoundWindow {
    explicit SoundWindow(std::int64_t utcMs = utcMsOf(2024, 6, 21, 12, 0, 0)) : clock(utcMs) {
        SetErrorReportHandler([](const QString&) {});
        form = std::make_unique<TForm1>(clock);
        form->Timer1->stop();
        ToneDone = true; // as after a start with a map: no tone owed before the first slot
    }
    ~SoundWindow() {
        form.reset();
        SetErrorReportHandler({});
    }

    MapFolder folder{0};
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
