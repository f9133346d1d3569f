// SPDX-License-Identifier: GPL-3.0-or-later
// Build step: turns the earth image into the program's map, world.bmp, a 900 x 450 24-bit BMP
// (equirectangular, north up, 180 degrees west at the left edge).

#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_world_bmp EARTH_IMAGE OUTPUT.bmp\n");
        return 2;
    }
    QImage earth(QString::fromLocal8Bit(argv[1]));
    if (earth.isNull()) {
        std::fprintf(stderr, "make_world_bmp: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage map = earth.scaled(900, 450, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB888);
    if (!map.save(QString::fromLocal8Bit(argv[2]), "BMP")) {
        std::fprintf(stderr, "make_world_bmp: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
