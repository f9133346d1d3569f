// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A working directory of its own holding a small world.bmp, for tests of the window. The data
// folders are its own too: a map installed on the machine is not found instead.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

class MapFolder {
public:
    // A width x height map of one colour, or no world.bmp at all when width is 0.
    explicit MapFolder(int width = 90, int height = 45, QColor colour = QColor(200, 150, 100))
        : previous_(QDir::currentPath()), dataDirsSet_(qEnvironmentVariableIsSet("XDG_DATA_DIRS")),
          previousDataDirs_(qgetenv("XDG_DATA_DIRS")) {
        if (width > 0) {
            QImage map(width, height, QImage::Format_RGB888);
            map.fill(colour);
            map.save(Path(), "BMP");
        }
        QDir::setCurrent(dir_.path());
        qputenv("XDG_DATA_DIRS", dir_.path().toLocal8Bit());
    }
    ~MapFolder() {
        QDir::setCurrent(previous_);
        if (dataDirsSet_)
            qputenv("XDG_DATA_DIRS", previousDataDirs_);
        else
            qunsetenv("XDG_DATA_DIRS");
    }
    QString Path() const { return dir_.filePath(QStringLiteral("world.bmp")); }

private:
    QTemporaryDir dir_;
    QString previous_;
    bool dataDirsSet_;
    QByteArray previousDataDirs_;
};
