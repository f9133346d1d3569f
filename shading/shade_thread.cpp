// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/shade_thread.h"

#include "platform/bitmap.h"
#include "shading/shade_kernel.h"
#include "shading/shading_log.h"
#include "shading/sun_position.h"

#include <exception>

Q_LOGGING_CATEGORY(lcShading, "halvaro.shading", QtWarningMsg)

ShadeThread::ShadeThread(const Clock& clock, QString mapPath)
    : clock_(clock), mapPath_(std::move(mapPath)) {
    setObjectName(QStringLiteral("shading")); // the thread's name in top and debuggers
}

ShadeThread::~ShadeThread() {
    wait();
    // The run let go of this lock last: taking it orders all the run's writes before the members
    // go. Qt's wait does so too, but through locks the thread sanitizer cannot see.
    const std::lock_guard lock(mutex_);
}

void ShadeThread::Execute() {
    QImage map;
    try {
        const ClockReading now = clock_.Now();
        const SunPosition sun = ComputeSunPosition(UtcNow(now), UtcTimeOfDay(now));

        QString error;
        map = LoadBitmapFromFile(mapPath_, &error); // 24-bit whatever the file's format
        if (map.isNull())
            qCDebug(lcShading) << "run ended without a map:" << error;
        else
            ShadeMap(map.bits(), map.bytesPerLine(), map.width(), map.height(), sun);
    } catch (const std::exception& e) {
        map = QImage(); // out of memory: the run ends quietly
        qCDebug(lcShading) << "run ended without a map:" << e.what();
    }
    const std::lock_guard lock(mutex_);
    shaded_ = std::move(map);
}

void ShadeThread::ShowShadedMap(const TakeShadedMap& take) {
    QImage map;
    {
        const std::lock_guard lock(mutex_);
        map = std::move(shaded_);
    }
    if (!map.isNull())
        take(std::move(map));
}
