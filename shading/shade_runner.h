// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Day/night shading runs for the main window, one at a time. Each run shades a fresh copy of the
// map on a thread of its own; the window's map is touched on the UI thread only, by the
// callback, which receives each shaded map.

#include "platform/clock.h"
#include "shading/shade_thread.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ShadeRunner : public QObject {
public:
    // Lives on the UI thread; the clock must outlive it. Each shaded map goes to `takeShadedMap`.
    ShadeRunner(const Clock& clock, QString mapPath, TakeShadedMap takeShadedMap,
                QObject* parent = nullptr);
    // Waits for a run under way (milliseconds) and delivers nothing more.
    ~ShadeRunner() override;

    // A run now, or when the one under way has ended.
    void Start();
    // Day/Night switched off: a result arriving before the next Start is dropped, and a
    // start still waiting is forgotten.
    void Discard();
    // A run is under way or waiting to start.
    bool Busy() const;

private:
    void runEnded(ShadeThread* thread);

    const Clock& clock_;
    const QString mapPath_;
    TakeShadedMap takeShadedMap_;
    std::unique_ptr<ShadeThread> run_;
    bool startWaiting_ = false;
    bool dropResult_ = false; // of the run under way
};
