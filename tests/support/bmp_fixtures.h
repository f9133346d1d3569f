// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small BMP files made byte by byte, well-formed or broken on purpose, and the table of map files
// that the loader and the window are both tried on.

#include <QByteArray>
#include <QSize>
#include <QtEndian>
#include <optional>
#include <vector>

// An uncompressed BMP of w x h pixels at bpp bits (1, 4, 8 with a grey palette; 16, 24, 32 plain),
// every pixel byte `fill`. `keep` cuts the file to that many bytes (-1: whole).
inline QByteArray BmpBytes(int w, int h, int bpp, unsigned char fill = 0x80, qsizetype keep = -1) {
    const int paletteEntries = bpp <= 8 ? 1 << bpp : 0;
    const qint64 rowBytes = (qint64(w) * bpp + 31) / 32 * 4;
    const qint64 dataBytes = rowBytes * h;
    const qint64 offset = 14 + 40 + 4 * paletteEntries;
    QByteArray b;
    const auto u16 = [&](quint16 v) {
        v = qToLittleEndian(v);
        b.append(reinterpret_cast<const char*>(&v), 2);
    };
    const auto u32 = [&](quint32 v) {
        v = qToLittleEndian(v);
        b.append(reinterpret_cast<const char*>(&v), 4);
    };
    b.append("BM");
    u32(quint32(offset + dataBytes));
    u32(0);
    u32(quint32(offset));
    u32(40);
    u32(quint32(w));
    u32(quint32(h));
    u16(1);
    u16(quint16(bpp));
    u32(0); // no compression
    u32(quint32(dataBytes));
    u32(2835);
    u32(2835);
    u32(quint32(paletteEntries));
    u32(0);
    for (int i = 0; i < paletteEntries; ++i) {
        const char grey = char(i * 255 / (paletteEntries - 1));
        b.append(grey).append(grey).append(grey).append('\0');
    }
    // Only build the pixel data that is kept: a header may claim far more than is there.
    const qint64 want =
        keep < 0 ? dataBytes : std::max<qint64>(0, std::min<qint64>(dataBytes, keep - b.size()));
    b.append(QByteArray(qsizetype(want), char(fill)));
    if (keep >= 0 && keep < b.size())
        b.truncate(keep);
    return b;
}

// Malformed and unusual map files, for the loader and for the window alike: each is refused with
// a clear message, or arrives as 24-bit rows of the given size.
struct MapFileCase {
    const char* name;                // also the file's name where the test chooses it
    std::optional<QByteArray> bytes; // none: no file at all
    QSize size;                      // empty: refused
    // How the refusal's text begins.
    const char* refusal() const { return bytes ? "Bitmap image is not valid" : "Cannot open file"; }
};

inline std::vector<MapFileCase> MapFileCases() {
    const QByteArray whole = BmpBytes(40, 20, 24);
    return {
        {"missing.bmp", std::nullopt, {}},
        {"empty.bmp", QByteArray(), {}},
        {"header-cut.bmp", whole.left(30), {}},
        {"pixels-cut.bmp", whole.left(whole.size() / 2), {}},
        {"huge-claim.bmp", BmpBytes(60000, 60000, 24, 0x80, 4096), {}},
        {"png-inside.bmp", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'x'), {}},
        {"gif-inside.bmp", QByteArray("GIF89a") + QByteArray(64, '\0'), {}},
        {"one-pixel.bmp", BmpBytes(1, 1, 24), {1, 1}},
        {"palette-1.bmp", BmpBytes(33, 3, 1), {33, 3}},
        {"palette-8.bmp", BmpBytes(30, 10, 8), {30, 10}},
        {"rgb-16.bmp", BmpBytes(30, 10, 16), {30, 10}},
        {"rgb-32.bmp", BmpBytes(30, 10, 32), {30, 10}},
        {"large.bmp", BmpBytes(1800, 900, 24), {1800, 900}},
    };
}
