// SPDX-License-Identifier: GPL-3.0-or-later
#include "bmp_fixtures.h"
#include "platform/bitmap.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Runs LoadBitmapFromFile on files placed in a temporary directory, which is removed with its
// contents when the test ends. The helper stores the given bytes and returns the full path; its
// QFile closes on going out of scope, so the bytes are written out before the loader opens the
// file. The tests then expect either a null image with an error text or a BGR888 image of the
// right size.
QString write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}
} // namespace

TEST(Bitmap, FailuresNameTheFileAndTheReason) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        // The six bytes of short.bmp are given with their length, because a QByteArray made from a
        // plain C string would stop at the first zero byte and hold only three.
        QByteArray bytes;
        bool create;
        const char* starts;
    } cases[] = {
        {"missing.bmp", {}, false, "Cannot open file"},
        {"empty.bmp", {}, true, "Bitmap image is not valid"},
        {"text.bmp", "hello, this is not a picture", true, "Bitmap image is not valid"},
        {"short.bmp", QByteArray("BM\x36\x00\x00\x00", 6), true, "Bitmap image is not valid"},
    };
    for (const auto& c : cases) {
        // A case that creates nothing still gets a path inside the existing directory, so only the
        // file itself is missing.
        const QString path = c.create ? write(dir, c.name, c.bytes) : dir.filePath(c.name);
        QString error;
        EXPECT_TRUE(LoadBitmapFromFile(path, &error).isNull()) << c.name;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.starts))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.name))) << error.toStdString();
    }
}

// Whatever the file's pixel format, the map arrives as 24-bit rows in blue, green, red order.
TEST(Bitmap, AnyFormatArrivesAs24BitBgr) {
    QTemporaryDir dir;
    // Three different values, so that swapped channels show up in the byte checks below.
    const QColor colour(51, 101, 200); // red, green, blue
    for (QImage::Format format :
         {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_Indexed8}) {
        QImage source(7, 3, QImage::Format_RGB32);
        source.fill(colour);
        source = source.convertToFormat(format);
        const QString path = dir.filePath(QStringLiteral("map%1.bmp").arg(int(format)));
        ASSERT_TRUE(source.save(path, "BMP"));
        QString error;
        const QImage map = LoadBitmapFromFile(path, &error);
        ASSERT_FALSE(map.isNull()) << error.toStdString();
        EXPECT_EQ(map.format(), QImage::Format_BGR888);
        EXPECT_EQ(map.size(), QSize(7, 3));
        // The last pixel of the last row: x = 6 at 3 bytes a pixel starts at byte 18.
        // constScanLine allows for the padding that widens each 21-byte row to 24.
        const uchar* px = map.constScanLine(2) + 3 * 6;
        EXPECT_EQ(px[0], 200);
        EXPECT_EQ(px[1], 101);
        EXPECT_EQ(px[2], 51);
    }
}

// Malformed and unusual map files: each is refused with a clear message that names the file, or
// arrives as 24-bit rows of the right size; none crashes or hangs.
TEST(Bitmap, MalformedAndUnusualFiles) {
    QTemporaryDir dir;
    for (const MapFileCase& c : MapFileCases()) {
        SCOPED_TRACE(c.name);
        const QString path = c.bytes ? write(dir, c.name, *c.bytes) : dir.filePath(c.name);
        QString error;
        const QImage map = LoadBitmapFromFile(path, &error);
        // An empty size marks a file that must be refused.
        if (c.size.isEmpty()) {
            EXPECT_TRUE(map.isNull());
            EXPECT_TRUE(error.startsWith(QLatin1String(c.refusal()))) << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.name)));
        } else {
            ASSERT_FALSE(map.isNull()) << error.toStdString();
            EXPECT_EQ(map.size(), c.size);
            EXPECT_EQ(map.format(), QImage::Format_BGR888);
        }
    }
}
