// Slot-start lag: the real window on the machine's clock, and for each slot start the time from
// the true boundary (local clock) to the marker's move onto the new station.
//   slot_lag WORLD_BMP_FOLDER SLOTS        prints p50, p95 and max in milliseconds

#include "app/unit1.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Runs after each tick of the window (connected after it): notes when the marker has moved.
// The marker is hidden at that moment, so Qt delivers its move event only when it shows again;
// the position itself is what the tick changed.
struct MoveRecorder {
    const TForm1& form;
    QPoint last = form.Mark->pos();
    std::vector<long> lagsMs;
    void afterTick() {
        if (form.Mark->pos() == last)
            return;
        last = form.Mark->pos();
        const long inSlot = long(systemClock().now().localMsOfDay % 10'000);
        lagsMs.push_back(inSlot < 5000 ? inSlot : inSlot - 10'000);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: slot_lag WORLD_BMP_FOLDER SLOTS\n");
        return 2;
    }
    QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    const std::size_t slotCount = std::size_t(std::atoi(argv[2]));
    TForm1 form;
    form.show();
    QApplication::processEvents();
    MoveRecorder recorder{form, form.Mark->pos(), {}};
    QObject::connect(form.Timer1, &QTimer::timeout, [&] { recorder.afterTick(); });
    while (recorder.lagsMs.size() < slotCount)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::vector<long> lags = recorder.lagsMs;
    std::sort(lags.begin(), lags.end());
    const auto pct = [&](double p) { return lags[std::size_t(p * double(lags.size() - 1) + 0.5)]; };
    std::printf("slot starts: %zu  marker move after the boundary: p50 %ld ms, p95 %ld ms, "
                "max %ld ms, min %ld ms\n",
                lags.size(), pct(0.5), pct(0.95), lags.back(), lags.front());
    return 0;
}
