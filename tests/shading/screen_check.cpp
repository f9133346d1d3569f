// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a real X server, at a known instant (2024-06-21 12:00:05 UTC): once the
// start-up run has delivered, the map on screen must be, pixel for pixel, the built world.bmp as
// the per-pixel rule shades it. The window is sized so that the map is shown unscaled.
//   screen_check WORLD_BMP SCREENSHOT.png

#include "shading_fixture.h"
#include "window_fixture.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: screen_check WORLD_BMP SCREENSHOT.png\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("world.bmp"));
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), path) || !QDir::setCurrent(dir.path()))
        return 2;
    const QImage plain = LoadBitmapFromFile(path, nullptr);
    if (plain.isNull())
        return 2;

    TestWindow w(UtcMsOf(2024, 6, 21, 12, 0, 5), {.shown = false});
    const QImage expected = ShadedByRule(plain, w.clock).convertToFormat(QImage::Format_RGB32);
    TForm1& form = *w.form;
    form.Mark->hide(); // the marker would cover a few pixels of the map
    form.move(0, 0);
    form.resize(plain.width(), 25 + plain.height() + 19);
    form.show();

    const bool delivered =
        WaitFor([&] { return WorldBitmap.cacheKey() != plain.cacheKey() && WorldBitmap != plain; });
    QImage shot;
    int differing = -1;
    WaitFor([&] {
        const QRect map(form.Image1->mapToGlobal(QPoint(0, 0)), form.Image1->size());
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, map.x(), map.y(), map.width(), map.height())
                   .toImage()
                   .convertToFormat(QImage::Format_RGB32);
        differing = 0;
        if (shot.size() != expected.size())
            return false;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                differing += (shot.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
        return differing == 0;
    });
    shot.save(QString::fromLocal8Bit(argv[2]));
    for (const QString& error : w.errors)
        std::fprintf(stderr, "reported: %s\n", qPrintable(error));
    if (!delivered || differing != 0 || !w.errors.isEmpty()) {
        std::fprintf(stderr, "map on screen %dx%d, %d pixels differ from the rule's (run %s)\n",
                     shot.width(), shot.height(), differing,
                     delivered ? "delivered" : "never delivered");
        return 1;
    }
    std::printf("map on screen equals the rule's shading at 2024-06-21 12:00:05 UTC: %dx%d\n",
                shot.width(), shot.height());
    return 0;
}
