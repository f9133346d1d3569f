// End to end: starts the real program on an X server, takes screenshots until the marker shows,
// and checks that it sits on the station now on the air on the first band. With SCALE 2 the
// program runs at a device pixel ratio of 2 and must be laid out as at 1, twice the size.
//   e2e_check HALVARO WORKDIR SCREENSHOT.png [SCALE]

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "platform/clock.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

int scale = 1;

int yellowIn(const QImage& shot, QPoint topLeft) {
    int n = 0;
    for (int y = 0; y < 10 * scale; ++y)
        for (int x = 0; x < 10 * scale; ++x) {
            const QPoint p = topLeft + QPoint(x, y);
            n += shot.rect().contains(p) && (shot.pixel(p) & 0xFFFFFF) == 0xFFFF00;
        }
    return n;
}

QPoint markerAt(QPoint window, int index) {
    const TBaken& b = Beacons[std::size_t(index)];
    const MarkerPoint p = MarkerPosition(b.Latitude, b.Longitude, 0, 25, 632, 409, 10, 10);
    return window + QPoint(p.left, p.top) * scale;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: e2e_check HALVARO WORKDIR SCREENSHOT.png [SCALE]\n");
        return 2;
    }
    scale = argc == 5 ? std::atoi(argv[4]) : 1;
    QProcess halvaro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    halvaro.setProcessEnvironment(env);
    halvaro.setWorkingDirectory(QString::fromLocal8Bit(argv[2]));
    halvaro.setProcessChannelMode(QProcess::ForwardedChannels);
    halvaro.start(QString::fromLocal8Bit(argv[1]), {});
    if (!halvaro.waitForStarted(10'000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // The program centres its 632 x 453 client area on the screen (there is no window manager),
    // in its own logical pixels.
    const QRect logicalScreen(QPoint(0, 0), screen->size() / scale);
    const QRect logicalClient(QPoint(0, 0), QSize(632, 453));
    const QPoint window = (logicalScreen.center() - logicalClient.center()) * scale;
    const QRect client(QPoint(0, 0), logicalClient.size() * scale);

    bool found = false;
    QImage shot;
    const QDeadlineTimer deadline(20'000);
    while (!found && !deadline.hasExpired() && halvaro.state() == QProcess::Running) {
        QThread::msleep(100);
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        // The station of this slot or of the one just ended, if the slot changed meanwhile.
        const std::int64_t now = SystemClock().Now().localMsOfDay;
        for (std::int64_t t : {now, now - 1000}) {
            const QPoint at = markerAt(window, BeaconIndexAt(t < 0 ? t + MsPerDay : t, 0));
            if (yellowIn(shot, at) >= 60 * scale * scale) {
                found = true;
                std::printf("marker found at (%d, %d) in the window\n",
                            (at.x() - window.x()) / scale, (at.y() - window.y()) / scale);
            }
        }
    }
    if (!shot.isNull())
        shot.copy(QRect(window, client.size())).save(QString::fromLocal8Bit(argv[3]));
    // The map fills the area between the tabs and the status bar: not the background colour.
    const QRgb mapPixel = shot.isNull() ? 0 : shot.pixel(window + QPoint(316, 230) * scale);
    const QRgb background = shot.isNull() ? 0 : shot.pixel(0, 0);
    halvaro.kill();
    halvaro.waitForFinished();
    if (!found) {
        std::fprintf(stderr, "no marker on the station on the air\n");
        return 1;
    }
    if (mapPixel == background) {
        std::fprintf(stderr, "no map in the window\n");
        return 1;
    }
    std::printf("1 passed, 0 failed\n");
    return 0;
}
