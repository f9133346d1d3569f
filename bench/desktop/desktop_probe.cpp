// Starts a program on the X server in $DISPLAY and measures it from outside, the same way for
// every program: milliseconds from start to the first paint of its centred 632 x 453 window
// (pixels no longer the black of the bare screen), resident memory, and CPU time while idle.
//   desktop_probe PROGRAM WORKDIR IDLE_SECONDS
// Prints: first_paint_ms rss_kib idle_cpu_percent_of_a_core

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

long rssKib(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// User plus system CPU time of the process, in seconds.
double cpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: desktop_probe PROGRAM WORKDIR IDLE_SECONDS\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect client(QPoint(0, 0), QSize(632, 453));
    const QRect window(screen->availableGeometry().center() - client.center(), client.size());
    const QRect probe(window.center() - QPoint(8, 8), QSize(16, 16));

    QProcess program;
    program.setWorkingDirectory(QString::fromLocal8Bit(argv[2]));
    QElapsedTimer clock;
    clock.start();
    program.start(QString::fromLocal8Bit(argv[1]), {});
    qint64 firstPaintMs = -1;
    while (firstPaintMs < 0 && clock.elapsed() < 20'000) {
        const QImage shot =
            screen->grabWindow(0, probe.x(), probe.y(), probe.width(), probe.height()).toImage();
        for (int y = 0; y < shot.height() && firstPaintMs < 0; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) != 0) {
                    firstPaintMs = clock.elapsed();
                    break;
                }
        QThread::msleep(1);
    }
    const qint64 pid = program.processId();
    QThread::sleep(3); // settle: start-up work over
    const long rss = rssKib(pid);
    const double cpu0 = cpuSeconds(pid);
    QThread::sleep(std::atoi(argv[3]));
    const double cpu1 = cpuSeconds(pid);
    program.kill();
    program.waitForFinished();
    std::printf("%lld %ld %.4f\n", static_cast<long long>(firstPaintMs), rss,
                100.0 * (cpu1 - cpu0) / std::atof(argv[3]));
    return firstPaintMs < 0 ? 1 : 0;
}
