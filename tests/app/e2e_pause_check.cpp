// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: the real program stopped for 3 s (SIGSTOP) and continued (SIGCONT) within the first
// second of a slot, once with its showing tick due and once with its hiding tick due. Screenshots
// of the window, every few milliseconds, must show within 100 ms of the continue the marker on the
// station now on the air and its call sign in status panel 1, and then in the clock panel one
// caption of its own for every second, none skipped.
//   e2e_pause_check HALVARO WORKDIR SCREENSHOT.png
// On an X server without a window manager: the program centres its window on the screen.

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "platform/clock.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize clientSize(632, 453);
QRect client; // on the screen

QImage grab() {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, client.x(), client.y(), client.width(), client.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QPoint markerAt(int index) {
    const TBaken& b = Beacons[std::size_t(index)];
    const MarkerPoint p = MarkerPosition(b.Latitude, b.Longitude, 0, 25, 632, 409, 10, 10);
    return {p.left, p.top};
}

bool markerShownAt(const QImage& shot, int index) {
    int n = 0;
    const QPoint at = markerAt(index);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            n += (shot.pixel(at + QPoint(x, y)) & 0xFFFFFF) == 0xFFFF00;
    return n >= 60;
}

// The status bar's panels in the window: the clock over the slot bar, and the call sign.
const QRect clockPanel(0, 434, 120, 19);
const QRect callSignPanel(122, 434, 96, 19);

std::int64_t localMs() {
    return SystemClock().Now().localMsOfDay;
}

struct Frame {
    qint64 atMs;                  // since the continue, when the screenshot was complete
    std::int64_t fromMs, untilMs; // local time of day, as it was taken
    QImage shot;
};

// Stops the program at `stopAtInSlot` ms into a slot, continues it 3 s later, and checks what it
// shows. Returns false with a message on failure; `delayMs` is from the continue to the first
// screenshot with the new station's marker and call sign.
bool trial(qint64 pid, int stopAtInSlot, const char* screenshot, double& delayMs) {
    // Wait for that moment of a slot, at least a second away.
    std::int64_t now = localMs();
    std::int64_t stopAt = now - now % MsPerSlot + stopAtInSlot;
    while (stopAt < now + 1000)
        stopAt += MsPerSlot;
    QThread::msleep(std::uint64_t(stopAt - now - 300));
    const QImage callSignBefore = grab().copy(callSignPanel);
    while (localMs() < stopAt)
        QThread::usleep(500);
    ::kill(pid_t(pid), SIGSTOP);
    const int stoppedIn = BeaconIndexAt(localMs(), 0);
    QThread::msleep(100);
    const QImage frozen = grab();
    QThread::msleep(2900);
    QElapsedTimer sinceContinue;
    ::kill(pid_t(pid), SIGCONT);
    sinceContinue.start();
    const std::int64_t continuedAt = localMs();
    const int onAir = BeaconIndexAt(continuedAt, 0);
    std::vector<Frame> frames;
    while (sinceContinue.elapsed() < 2600) {
        const std::int64_t from = localMs();
        QImage shot = grab();
        frames.push_back({sinceContinue.elapsed(), from, localMs(), std::move(shot)});
    }
    const QImage settledCallSign = frames.back().shot.copy(callSignPanel);
    std::printf("stopped %d ms into a slot, in station %s's; continued %lld ms into %s's\n",
                stopAtInSlot, Beacons[std::size_t(stoppedIn)].CallSign.data(),
                (long long)(continuedAt % MsPerSlot), Beacons[std::size_t(onAir)].CallSign.data());
    if (stoppedIn == onAir || continuedAt % MsPerSlot >= 1000) {
        std::fprintf(stderr, "the continue did not fall in the first second of the next slot\n");
        return false;
    }
    if (settledCallSign == callSignBefore) {
        std::fprintf(stderr, "the call sign panel shows the same before and after\n");
        return false;
    }
    // The marker and the call sign of the station on the air.
    const Frame* shown = nullptr;
    for (const Frame& f : frames)
        if (markerShownAt(f.shot, onAir) && f.shot.copy(callSignPanel) == settledCallSign) {
            shown = &f;
            break;
        }
    if (!shown) {
        std::fprintf(stderr, "the new station's marker and call sign never showed together\n");
        return false;
    }
    delayMs = double(shown->atMs);
    shown->shot.save(QString::fromLocal8Bit(screenshot));
    std::printf("marker and call sign of %s on screen %lld ms after the continue (%zu "
                "screenshots, %.1f ms apart)\n",
                Beacons[std::size_t(onAir)].CallSign.data(), (long long)shown->atMs, frames.size(),
                2600.0 / double(frames.size()));
    if (shown->atMs > 100) {
        std::fprintf(stderr, "later than 100 ms after the continue\n");
        return false;
    }
    // The clock: one caption per second, from the continue's second on. From 100 ms after the
    // continue, and away from the first quarter of each second (where the caption may still be
    // turning on a busy machine), every screenshot taken within a second shows the same caption,
    // and that caption differs from the one before it, the first from the one frozen.
    std::vector<QImage> captions{frozen.copy(clockPanel)};
    std::int64_t lastSecond = continuedAt / 1000 - 1;
    for (const Frame& f : frames) {
        const std::int64_t second = f.untilMs / 1000;
        if (f.atMs <= 100 || f.fromMs / 1000 != second || f.fromMs % 1000 < 250)
            continue;
        const QImage caption = f.shot.copy(clockPanel);
        if (second == lastSecond) {
            if (caption != captions.back()) {
                std::fprintf(stderr, "the caption changed within second %lld\n",
                             (long long)(second % 60));
                return false;
            }
            continue;
        }
        if (second != lastSecond + 1) {
            std::fprintf(stderr, "no screenshot in second %lld\n",
                         (long long)((lastSecond + 1) % 60));
            return false;
        }
        if (caption == captions.back()) {
            std::fprintf(stderr, "second %lld shows the caption of the second before%s\n",
                         (long long)(second % 60), captions.size() == 1 ? " the stop" : "");
            return false;
        }
        captions.push_back(caption);
        lastSecond = second;
    }
    std::printf("the clock showed %zu seconds in turn from the continue's, none skipped\n",
                captions.size() - 1);
    return captions.size() - 1 >= 2;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: e2e_pause_check HALVARO WORKDIR SCREENSHOT.png\n");
        return 2;
    }
    const QRect screen(QPoint(0, 0), QGuiApplication::primaryScreen()->size());
    client = QRect(screen.center() - QRect(QPoint(0, 0), clientSize).center(), clientSize);
    QProcess halvaro;
    halvaro.setWorkingDirectory(QString::fromLocal8Bit(argv[2]));
    halvaro.setProcessChannelMode(QProcess::ForwardedChannels);
    halvaro.start(QString::fromLocal8Bit(argv[1]), {});
    if (!halvaro.waitForStarted(10'000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    // Up once the marker shows on the station on the air.
    QElapsedTimer up;
    up.start();
    bool found = false;
    while (!found && up.elapsed() < 20'000 && halvaro.state() == QProcess::Running) {
        QThread::msleep(50);
        const QImage shot = grab();
        const std::int64_t now = localMs();
        found = markerShownAt(shot, BeaconIndexAt(now, 0)) ||
                markerShownAt(shot, BeaconIndexAt(now < 1000 ? now : now - 1000, 0));
    }
    bool ok = found;
    if (!found)
        std::fprintf(stderr, "no marker on the station on the air\n");
    // Stopped after its hiding tick, so that a showing tick is due at the continue; then after a
    // showing tick, a hiding one due.
    double delays[2] = {0, 0};
    const int stops[2] = {7250, 7750};
    for (int i = 0; ok && i < 2; ++i)
        ok = trial(halvaro.processId(), stops[i], argv[3], delays[i]) &&
             halvaro.state() == QProcess::Running;
    ::kill(pid_t(halvaro.processId()), SIGCONT);
    halvaro.kill();
    halvaro.waitForFinished();
    if (!ok)
        return 1;
    std::printf("delays from the continue to the new station on screen: %.0f ms (showing tick "
                "due), %.0f ms (hiding tick due)\n1 passed, 0 failed\n",
                delays[0], delays[1]);
    return 0;
}
