// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: starts the real program on a display server, takes screenshots until the marker
// shows, and checks that it sits on the station now on the air on the first band and blinks, that
// the map fills the window and that the tab control's face spans its width. With SCALE the program
// is laid out as at 1, SCALE times the size.
//   e2e_check HALVARO WORKDIR SCREENSHOT.png [SCALE]
// On an X server (the default) the check takes the screenshots itself, the program centres its
// window (there is no window manager) and runs at a device pixel ratio of SCALE. Under a Wayland
// compositor, commands given in the environment do what the compositor alone can:
//   E2E_GRAB         writes a PNG of the whole output, at its scale (SCALE), to standard output;
//   E2E_WINDOW PID   prints "x y width height app_id" of the process's native window, its place
//                    and size in the output's logical pixels, or nothing while there is none; the
//                    application id must name the program's desktop entry;
//   E2E_RIGHT_CLICK X Y  right-clicks there, in logical pixels, and keeps the pointer a while:
//                    the popup menu must then open at the pointer.

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "platform/clock.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdio>

namespace {

constexpr QSize clientSize(632, 453); // the window's client area, in logical pixels
double scale = 1;

QString command(const char* name) {
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

// Standard output of a shell command, empty if it failed.
QByteArray run(const QString& shellCommand) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shellCommand});
    if (!p.waitForFinished(10'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

QImage grab() {
    const QString grabber = command("E2E_GRAB");
    const QImage shot = grabber.isEmpty()
                            ? QGuiApplication::primaryScreen()->grabWindow(0).toImage()
                            : QImage::fromData(run(grabber), "PNG");
    return shot.convertToFormat(QImage::Format_RGB32);
}

// A point of the window, given in its logical pixels, in the screenshot's pixels.
QPoint inShot(QPoint window, QPointF logical) {
    return window +
           QPoint(int(std::lround(logical.x() * scale)), int(std::lround(logical.y() * scale)));
}

int yellowIn(const QImage& shot, QPoint topLeft) {
    const int side = int(std::lround(10 * scale));
    int n = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const QPoint p = topLeft + QPoint(x, y);
            n += shot.rect().contains(p) && (shot.pixel(p) & 0xFFFFFF) == 0xFFFF00;
        }
    return n;
}

QPoint markerAt(QPoint window, int index) {
    const TBaken& b = Beacons[std::size_t(index)];
    const MarkerPoint p = MarkerPosition(b.Latitude, b.Longitude, 0, 25, 632, 409, 10, 10);
    return inShot(window, QPointF(p.left, p.top));
}

// The colour that covers most of the area, and how much of it it covers (0..1).
std::pair<QRgb, double> mostOf(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[shot.pixel(x, y)];
    QRgb best = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > count.value(best))
            best = it.key();
    return {best, double(count.value(best)) / double(area.width() * area.height())};
}

double shareOf(const QImage& shot, const QRect& area, QRgb colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += shot.pixel(x, y) == colour;
    return double(n) / double(area.width() * area.height());
}

// Right-clicks the map at a point away from the blinking marker and checks that the popup menu
// opens there: an area right of and below the pointer turns to one new colour, the area left of
// and above it stays as it was.
bool menuOpensAtThePointer(QPoint window, QPoint windowLogical, QPoint marker) {
    const QSize area(90, 30);
    const auto menuArea = [&](QPoint at) { return QRect(at + QPoint(20, 6), area); };
    const auto aboveLeft = [&](QPoint at) {
        return QRect(at - QPoint(20, 6) - QPoint(area.width(), area.height()), area);
    };
    QPoint at;
    for (QPoint candidate : {QPoint(316, 150), QPoint(316, 330), QPoint(500, 250)}) {
        at = candidate;
        const QRect mark = QRect(marker, QSize(10, 10)).adjusted(-5, -5, 5, 5);
        if (!mark.intersects(menuArea(at)) && !mark.intersects(aboveLeft(at)))
            break;
    }
    const auto inShotRect = [&](const QRect& r) {
        return QRect(inShot(window, r.topLeft()), r.size() * scale);
    };
    const QRect opened = inShotRect(menuArea(at)), untouched = inShotRect(aboveLeft(at));
    const QImage before = grab();
    QProcess clicker;
    clicker.setProcessChannelMode(QProcess::ForwardedChannels);
    const QPoint logical = windowLogical + at;
    clicker.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         command("E2E_RIGHT_CLICK") + QStringLiteral(" %1 %2").arg(logical.x()).arg(logical.y())});
    bool open = false;
    const QDeadlineTimer deadline(5'000);
    while (!open && !deadline.hasExpired()) {
        QThread::msleep(100);
        const QImage shot = grab();
        const auto [colour, share] = mostOf(shot, opened);
        open = share >= 0.6 && shareOf(before, opened, colour) < 0.2 &&
               shot.copy(untouched) == before.copy(untouched);
        if (open)
            std::printf("popup menu open at the pointer (%d, %d) of the window\n", at.x(), at.y());
    }
    clicker.waitForFinished(15'000);
    return open;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: e2e_check HALVARO WORKDIR SCREENSHOT.png [SCALE]\n");
        return 2;
    }
    scale = argc == 5 ? std::atof(argv[4]) : 1;
    const QString windowFinder = command("E2E_WINDOW");
    QProcess halvaro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (windowFinder.isEmpty()) // a compositor gives its scale to the program itself
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    halvaro.setProcessEnvironment(env);
    halvaro.setWorkingDirectory(QString::fromLocal8Bit(argv[2]));
    halvaro.setProcessChannelMode(QProcess::ForwardedChannels);
    halvaro.start(QString::fromLocal8Bit(argv[1]), {});
    if (!halvaro.waitForStarted(10'000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const QDeadlineTimer deadline(20'000);
    // Where the window's client area is, in the screenshots and in logical pixels.
    QPoint window, windowLogical;
    QSize windowSize = clientSize;
    const QByteArray desktopEntry = "org.halvaro.Halvaro";
    QByteArray appId = desktopEntry;
    if (windowFinder.isEmpty()) {
        // The program centres its client area on the screen, in its own logical pixels.
        const QRect logicalScreen(QPoint(0, 0),
                                  QGuiApplication::primaryScreen()->size() / int(scale));
        windowLogical = logicalScreen.center() - QRect(QPoint(0, 0), clientSize).center();
        window = windowLogical * int(scale);
    } else {
        QList<QByteArray> found;
        while (found.size() != 5 && !deadline.hasExpired() &&
               halvaro.state() == QProcess::Running) {
            QThread::msleep(100);
            found = run(windowFinder + QStringLiteral(" %1").arg(halvaro.processId()))
                        .simplified()
                        .split(' ');
        }
        if (found.size() != 5) {
            std::fprintf(stderr, "no native window of the program\n");
            halvaro.kill();
            halvaro.waitForFinished();
            return 1;
        }
        windowLogical = QPoint(found[0].toInt(), found[1].toInt());
        windowSize = QSize(found[2].toInt(), found[3].toInt());
        appId = found[4];
        window = inShot(QPoint(0, 0), windowLogical);
    }
    const QRect client(window, QSize(int(std::lround(clientSize.width() * scale)),
                                     int(std::lround(clientSize.height() * scale))));

    bool found = false;
    QPoint marker; // in the window's logical pixels
    QImage shot;
    while (!found && !deadline.hasExpired() && halvaro.state() == QProcess::Running) {
        QThread::msleep(100);
        shot = grab();
        // The station of this slot or of the one just ended, if the slot changed meanwhile.
        const std::int64_t now = SystemClock().Now().localMsOfDay;
        for (std::int64_t t : {now, now - 1000}) {
            const QPoint at = markerAt(window, BeaconIndexAt(t < 0 ? t + MsPerDay : t, 0));
            if (yellowIn(shot, at) >= 60 * scale * scale) {
                found = true;
                marker = QPoint(int(std::lround((at.x() - window.x()) / scale)),
                                int(std::lround((at.y() - window.y()) / scale)));
                std::printf("marker found at (%d, %d) in the window\n", marker.x(), marker.y());
                break;
            }
        }
    }
    // It blinks: gone again within a second.
    bool blinks = false;
    const QDeadlineTimer blinkDeadline(1'500);
    while (found && !blinks && !blinkDeadline.hasExpired()) {
        QThread::msleep(50);
        blinks = yellowIn(grab(), inShot(window, marker)) < 10;
    }
    if (!shot.isNull())
        shot.copy(client).save(QString::fromLocal8Bit(argv[3]));
    // The map fills the area between the tabs and the status bar: not the background colour.
    const QRgb mapPixel = shot.isNull() ? 0 : shot.pixel(inShot(window, QPointF(316, 230)));
    const QRgb background = shot.isNull() ? 0 : shot.pixel(0, 0);
    // Right of the last tab, the tab control's own face.
    const QRgb beyondTabs = shot.isNull() ? 0 : shot.pixel(inShot(window, QPointF(620, 12)));
    const QRgb face = QGuiApplication::palette().color(QPalette::Button).rgb();
    const bool menu = command("E2E_RIGHT_CLICK").isEmpty() || !found ||
                      menuOpensAtThePointer(window, windowLogical, marker);
    halvaro.kill();
    halvaro.waitForFinished();
    if (windowSize != clientSize) {
        std::fprintf(stderr, "the window is %d x %d, not %d x %d\n", windowSize.width(),
                     windowSize.height(), clientSize.width(), clientSize.height());
        return 1;
    }
    if (appId != desktopEntry) {
        std::fprintf(stderr, "application id %s, not %s\n", appId.constData(),
                     desktopEntry.constData());
        return 1;
    }
    if (!found) {
        std::fprintf(stderr, "no marker on the station on the air\n");
        return 1;
    }
    if (!blinks) {
        std::fprintf(stderr, "the marker does not blink\n");
        return 1;
    }
    if (mapPixel == background) {
        std::fprintf(stderr, "no map in the window\n");
        return 1;
    }
    if ((beyondTabs & 0xFFFFFF) != (face & 0xFFFFFF)) {
        std::fprintf(stderr, "right of the tabs: #%06x, not the button face #%06x\n",
                     beyondTabs & 0xFFFFFF, face & 0xFFFFFF);
        return 1;
    }
    if (!menu) {
        std::fprintf(stderr, "no popup menu at the pointer after a right-click on the map\n");
        return 1;
    }
    std::printf("1 passed, 0 failed\n");
    return 0;
}
