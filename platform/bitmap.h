// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Map bitmaps: 24-bit rows of blue, green, red bytes, row 0 at the top (QImage::Format_BGR888).

#include <QImage>
#include <QString>

// Loads a BMP file through Qt's image reader and converts it to 24 bits per pixel.
// On failure returns a null image and sets *error to a text that names the file and the reason.
QImage LoadBitmapFromFile(const QString& path, QString* error);
// The same from an open device; `name` stands for it in the error text.
QImage LoadBitmap(QIODevice& device, const QString& name, QString* error);
