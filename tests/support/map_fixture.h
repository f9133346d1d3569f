// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A working directory of its own holding a small world.bmp, for tests of the window.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

class MapFolder {
public:
    // A width x height map of one colour, or no world.bmp at all when width is 0.
    explicit MapFolder(int width = 90, int height = 45, QColor colour = QColor(200, 150, 100))
        : previous_(QDir::currentPath()) {
        if (width > 0) {
            QImage map(width, height, QImage::Format_RGB888);
            map.fill(colour);
            map.save(Path(), "BMP");
        }
        QDir::setCurrent(dir_.path());
    }
    ~MapFolder() { QDir::setCurrent(previous_); }
    QString Path() const { return dir_.filePath(QStringLiteral("world.bmp")); }

private:
    QTemporaryDir dir_;
    QString previous_;
};
