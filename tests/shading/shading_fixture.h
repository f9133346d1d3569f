// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the run and window tests share: map files written by the test, the rule's picture of a
// map at the clock's instant, and waiting on the event loop.

#include "platform/bitmap.h"
#include "platform/clock.h"
#include "shading/sun_position.h"
#include "shading_rule/shading_rule.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <random>

// Writes a BMP of random colours stored in `format`, and returns it as the program loads it.
inline QImage WriteMapFile(const QString& path, std::uint64_t seed,
                           QImage::Format format = QImage::Format_RGB32, QSize size = {900, 450}) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937_64 random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, 0xFF000000u | std::uint32_t(random() & 0xFFFFFF));
    if (format == QImage::Format_Indexed8)
        image = image.convertToFormat(format, Qt::ThresholdDither);
    else
        image = image.convertToFormat(format);
    if (!image.save(path, "BMP"))
        return {};
    return LoadBitmapFromFile(path, nullptr);
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// The map as the per-pixel rule shades it at the clock's present instant.
inline QImage ShadedByRule(QImage map, const Clock& clock) {
    const ClockReading now = clock.Now();
    const SunPosition sun = ComputeSunPosition(UtcNow(now), UtcTimeOfDay(now));
    ReferenceShadeMap(map.bits(), map.bytesPerLine(), map.width(), map.height(), sun);
    return map;
}

// Shading threads alive in this process (by the name the run gives its thread): a run under
// way holds one from its start, synchronously.
inline int ShadingThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "shading")
            ++count;
    }
    return count;
}

// Until no shading thread is left; then the end notice of the last run is handled.
inline bool WaitNoRun() {
    const bool gone = WaitFor([] { return ShadingThreads() == 0; });
    QCoreApplication::processEvents();
    return gone;
}
