#include "shading/shade_thread.h"

#include "platform/bitmap.h"
#include "shading/shade_kernel.h"
#include "shading/sun_position.h"

#include <exception>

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
        const ClockReading now = clock_.now();
        const SunPosition sun = ComputeSunPosition(UtcNow(now), UtcTimeOfDay(now));

        map = LoadBitmapFromFile(mapPath_, nullptr); // 24-bit whatever the file's format
        if (!map.isNull())
            ShadeMap(map.bits(), map.bytesPerLine(), map.width(), map.height(), sun);
    } catch (const std::exception&) {
        map = QImage(); // out of memory: the run ends quietly
    }
    const std::lock_guard lock(mutex_);
    shaded_ = std::move(map);
}

void ShadeThread::ShowShadedMap(const ShowShadedMapFn& show) {
    QImage map;
    {
        const std::lock_guard lock(mutex_);
        map = std::move(shaded_);
    }
    if (!map.isNull())
        show(std::move(map));
}
