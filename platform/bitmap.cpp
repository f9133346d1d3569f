#include "platform/bitmap.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

QImage LoadBitmapFromFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot open file \"%1\". %2")
                         .arg(QFileInfo(path).absoluteFilePath(), file.errorString());
        return {};
    }
    // The map is a BMP file; anything else is not a valid bitmap, whatever Qt could decode.
    QImageReader reader(&file, "bmp");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("Bitmap image is not valid: \"%1\" (%2)")
                         .arg(QFileInfo(path).absoluteFilePath(), reader.errorString());
        return {};
    }
    if (image.format() != QImage::Format_BGR888)
        image = std::move(image).convertToFormat(QImage::Format_BGR888);
    if (image.isNull() && error)
        *error = QStringLiteral("Bitmap image is not valid: \"%1\" (out of memory)").arg(path);
    return image;
}
