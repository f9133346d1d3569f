// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bitmap.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QtEndian>

// Which map files were refused or converted, and why; off by default, on with
// QT_LOGGING_RULES="halvaro.map.debug=true". The caller gets the refusal's text as well.
Q_LOGGING_CATEGORY(lcMap, "halvaro.map", QtWarningMsg)

namespace {

// Qt's reader accepts a file cut short inside its pixel rows and leaves the missing rows blank.
// For uncompressed rows the header tells how long the file must be, so such a file is refused.
bool rowsCutShort(QIODevice& file) {
    const QByteArray head = file.peek(54);
    if (head.size() < 54 || !head.startsWith("BM"))
        return false; // the reader itself refuses these
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.constData() + at); };
    if (u32(14) < 40)
        return false; // an old core header: left to the reader
    const qint64 width = qint32(u32(18));
    const qint64 height = qAbs(qint64(qint32(u32(22))));
    const qint64 bitsPerPixel = u16(28);
    const quint32 compression = u32(30);
    if (compression != 0 && compression != 3) // run-length data has no fixed length
        return false;
    if (width <= 0 || height == 0)
        return false;
    const qint64 rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    const qint64 available = file.size() - qint64(u32(10));
    // Divided rather than multiplied: a header may claim sizes whose product overflows.
    return rowBytes > 0 && (available < 0 || available / rowBytes < height);
}

} // namespace

QImage LoadBitmapFromFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcMap) << "cannot open" << path << file.errorString();
        if (error)
            *error = QStringLiteral("Cannot open file \"%1\". %2")
                         .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
        return {};
    }
    return LoadBitmap(file, QFileInfo(path).absoluteFilePath(), error);
}

QImage LoadBitmap(QIODevice& device, const QString& name, QString* error) {
    // The map is a BMP file; anything else is not a valid bitmap, whatever Qt could decode.
    QImageReader reader(&device, "bmp");
    reader.setDecideFormatFromContent(false);
    // Qt's own BMP reader, without first loading every image format plugin to ask it.
    reader.setAutoDetectImageFormat(false);
    const bool cut = rowsCutShort(device);
    QImage image = cut ? QImage() : reader.read();
    if (image.isNull()) {
        const QString reason =
            cut ? QStringLiteral("the file ends inside its pixel rows") : reader.errorString();
        qCDebug(lcMap) << "refused" << name << reason;
        if (error)
            *error = QStringLiteral("Bitmap image is not valid: \"%1\" (%2)").arg(name, reason);
        return {};
    }
    if (image.format() != QImage::Format_BGR888) {
        qCDebug(lcMap) << "converting" << name << "from" << image.format() << "to 24 bits";
        image = std::move(image).convertToFormat(QImage::Format_BGR888);
    }
    if (image.isNull()) {
        qCDebug(lcMap) << "refused" << name << "out of memory";
        if (error)
            *error = QStringLiteral("Bitmap image is not valid: \"%1\" (out of memory)").arg(name);
    }
    return image;
}
