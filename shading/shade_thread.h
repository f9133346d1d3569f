// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One shading run on a thread of its own: the sun's position, a fresh copy of the map loaded
// from its file, shaded; the result waits for the UI thread to take it.

#include "platform/clock.h"

#include <QImage>
#include <QString>
#include <QThread>
#include <functional>
#include <mutex>

// What the window does with a shaded map, on the UI thread: it becomes the window's map.
using TakeShadedMap = std::function<void(QImage)>;

class ShadeThread : public QThread {
public:
    // The clock must outlive the run.
    ShadeThread(const Clock& clock, QString mapPath);
    // Waits for the run, if any, to end.
    ~ShadeThread() override;

    // The run, on this thread: reads the clock once, before anything else, for the sun's
    // position at that instant; loads the map file into a bitmap of its own and shades it. A map
    // that cannot be loaded ends the run quietly, with no result.
    void Execute();

    // On the UI thread, once the run has ended: hands the shaded map to `take`; nothing
    // when the run had no result.
    void ShowShadedMap(const TakeShadedMap& take);

protected:
    void run() override { Execute(); }

private:
    const Clock& clock_;
    const QString mapPath_;
    std::mutex mutex_; // hands the result from the run to the UI thread
    QImage shaded_;
};
