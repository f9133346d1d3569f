// SPDX-License-Identifier: GPL-3.0-or-later
// Measures programs from outside, the same way for each, on the X server in $DISPLAY (whose root
// window must be black, Xvfb -br) with WORKDIR as their working directory.
//   desktop_probe start WORKDIR PROGRAM
//     Starts PROGRAM alone and prints the milliseconds from its start to the first paint of its
//     centred 632 x 453 window (pixels no longer the black of the bare screen), then ends it.
//   desktop_probe idle SECONDS WORKDIR PROGRAM...
//     Starts every PROGRAM at once and lets them all run side by side; once their start-up work
//     is over, prints for each, one line each in the order given: its resident memory (KiB) and
//     the CPU time it used over the same SECONDS, as a percentage of one core. The CPU time is
//     the process's own clock, exact to the nanosecond and counting every thread it ever had.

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
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int settleSeconds = 3; // start-up work over before memory and CPU are read

long rssKib(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// CPU time of the whole process so far (every thread, ended ones included), in seconds.
double cpuSeconds(qint64 pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid_t(pid), &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The middle of the window every program centres on the screen.
QRect probeArea(const QScreen& screen) {
    const QRect client(QPoint(0, 0), QSize(632, 453));
    const QRect window(screen.availableGeometry().center() - client.center(), client.size());
    return QRect(window.center() - QPoint(8, 8), QSize(16, 16));
}

bool painted(QScreen& screen, const QRect& area) {
    const QImage shot =
        screen.grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) != 0)
                return true;
    return false;
}

// Messages go to the probe's error output, nothing to a pipe that no one reads while the probe
// sleeps, and nothing into the figures on its standard output.
void quiet(QProcess& program) {
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
}

void stop(QProcess& program) {
    program.kill();
    program.waitForFinished();
}

int start(const QString& workDir, const QString& path) {
    QScreen& screen = *QGuiApplication::primaryScreen();
    const QRect area = probeArea(screen);
    // The window of a program measured before may still be going away.
    QElapsedTimer clock;
    clock.start();
    while (painted(screen, area)) {
        if (clock.elapsed() > 5'000) {
            std::fprintf(stderr, "desktop_probe: the screen is not bare\n");
            return 1;
        }
        QThread::msleep(5);
    }
    QProcess program;
    quiet(program);
    program.setWorkingDirectory(workDir);
    clock.restart();
    program.start(path, {});
    qint64 firstPaintMs = -1;
    while (firstPaintMs < 0 && clock.elapsed() < 20'000) {
        if (painted(screen, area))
            firstPaintMs = clock.elapsed();
        else
            QThread::msleep(1);
    }
    stop(program);
    if (firstPaintMs < 0) {
        std::fprintf(stderr, "desktop_probe: %s never painted\n", qPrintable(path));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(firstPaintMs));
    return 0;
}

int idle(int seconds, const QString& workDir, const QStringList& paths) {
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const QString& path : paths) {
        programs.push_back(std::make_unique<QProcess>());
        quiet(*programs.back());
        programs.back()->setWorkingDirectory(workDir);
        programs.back()->start(path, {});
    }
    for (const auto& program : programs)
        if (!program->waitForStarted()) {
            std::fprintf(stderr, "desktop_probe: %s did not start\n",
                         qPrintable(program->program()));
            return 1;
        }
    QThread::sleep(settleSeconds);
    std::vector<long> rss;
    std::vector<double> cpu0, cpu1;
    for (const auto& program : programs) {
        rss.push_back(rssKib(program->processId()));
        cpu0.push_back(cpuSeconds(program->processId()));
    }
    QThread::sleep(seconds);
    for (const auto& program : programs)
        cpu1.push_back(cpuSeconds(program->processId()));
    int status = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (programs[i]->state() != QProcess::Running || cpu0[i] < 0 || cpu1[i] < 0) {
            std::fprintf(stderr, "desktop_probe: %s ended early\n",
                         qPrintable(programs[i]->program()));
            status = 1;
        }
        std::printf("%ld %.4f\n", rss[i], 100.0 * (cpu1[i] - cpu0[i]) / seconds);
        stop(*programs[i]);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("start"))
        return start(args[1], args[2]);
    if (args.size() >= 4 && args[0] == QLatin1String("idle") && args[1].toInt() > 0)
        return idle(args[1].toInt(), args[2], args.mid(3));
    std::fprintf(stderr, "usage: desktop_probe start WORKDIR PROGRAM\n"
                         "       desktop_probe idle SECONDS WORKDIR PROGRAM...\n");
    return 2;
}
