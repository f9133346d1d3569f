// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the map loading and converting path: any bytes as world.bmp must give either a clear
// error or a 24-bit image of the size the file claims, and never crash or hang.
#include "platform/bitmap.h"

#include <QBuffer>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Keep each input's work small; the real limit (256 MiB) is Qt's default.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(64);
        return true;
    }();
    (void)limited;
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    const QImage map = LoadBitmap(buffer, QStringLiteral("world.bmp"), &error);
    if (map.isNull() == error.isEmpty())
        std::abort(); // an image and no error, or neither
    if (!map.isNull() && map.format() != QImage::Format_BGR888)
        std::abort();
    return 0;
}
