// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Two ways lead to run(): the first paint or the limit timer, whichever comes first. The object is
// the widget's child, so when the widget is destroyed before that, the work is dropped.
class FirstPaint final : public QObject {
public:
    FirstPaint(QWidget* widget, std::function<void()> work, std::chrono::milliseconds limit)
        : QObject(widget), work_(std::move(work)) {
        widget->installEventFilter(this);
        limit_.setSingleShot(true);
        connect(&limit_, &QTimer::timeout, this, &FirstPaint::run);
        limit_.start(limit);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            limit_.stop();
            // Queued: the picture reaches the screen first.
            QTimer::singleShot(0, this, &FirstPaint::run);
        }
        return false;
    }

private:
    void run() {
        parent()->removeEventFilter(this);
        limit_.stop();
        deleteLater();
        // Taking the work out leaves work_ empty, so a second call, should paint and timer both
        // bring one, does nothing. deleteLater above only marks the object, which lives until
        // control is back in the event loop.
        if (auto work = std::exchange(work_, nullptr))
            work();
    }

    std::function<void()> work_;
    QTimer limit_;
};

} // namespace

void RunAfterFirstPaint(QWidget* widget, std::function<void()> work,
                        std::chrono::milliseconds limit) {
    new FirstPaint(widget, std::move(work), limit);
}
