/*
 * Shows tooltips for the point under the mouse on the band tabs, the map image and the status bar,
 * and keeps watch on whether the clock is synchronised. Start takes a first reading and then one
 * each minute; the latest is kept for the status bar's tip, which does not appear before there is
 * one. The event filter works out text and area when a tip is asked for. Apart from this, a helper
 * puts a piece of work off until a widget's first paint.
 */
#include "app/glance.h"

#include "app/unit1.h"
#include "beacons/glance.h"

#include <QHelpEvent>
#include <QLoggingCategory>
#include <QTabBar>
#include <QToolTip>

Q_LOGGING_CATEGORY(lcClock, "halvaro.clock", QtWarningMsg)

namespace {

constexpr int clockSyncPeriodMs = 60'000;

class FirstPaint final : public QObject {
public:
    FirstPaint(QWidget* widget, std::function<void()> work)
        : QObject(widget), work_(std::move(work)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Removed first: another paint before deleteLater takes effect would find work_
            // already moved out.
            watched->removeEventFilter(this);
            // Queued: the picture reaches the screen first.
            QTimer::singleShot(0, watched, std::move(work_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> work_;
};

} // namespace

void RunAfterFirstPaint(QWidget* widget, std::function<void()> work) {
    new FirstPaint(widget, std::move(work));
}

// The clock and the reader are kept as references, so both have to outlive this object, which the
// form owns.
WindowGlance::WindowGlance(TForm1& form, const Clock& clock, const ClockSyncReader& clockSync)
    : QObject(&form), form_(form), clock_(clock), clockSync_(clockSync) {
    minute_.setInterval(clockSyncPeriodMs);
    connect(&minute_, &QTimer::timeout, this, [this] { ReadClockSync(); });
    for (QWidget* w : {static_cast<QWidget*>(form.TabControl1), static_cast<QWidget*>(form.Image1),
                       static_cast<QWidget*>(form.StatusBar)})
        w->installEventFilter(this);
}

void WindowGlance::Start() {
    if (minute_.isActive())
        return;
    ReadClockSync();
    minute_.start();
}

void WindowGlance::ReadClockSync() {
    sync_ = clockSync_.Read();
    const ClockTrust trust = TrustOf(*sync_);
    // Logged only on a change to an unsynchronised state, not every minute. A return to
    // Synchronised is stored silently, so the next loss is logged again.
    if (trust != trust_ && trust != ClockTrust::Synchronised)
        qCInfo(lcClock, "%s", ClockSyncWarning(*sync_).c_str());
    trust_ = trust;
}

bool WindowGlance::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    std::string text;
    QRect area;
    if (watched == form_.TabControl1) {
        const int band = form_.TabControl1->tabAt(help->pos());
        if (band >= 0) {
            text = StationOnBandText(band, clock_.Now().localMsOfDay);
            area = form_.TabControl1->tabRect(band);
        }
    } else if (watched == form_.Image1) {
        // The marker lets the mouse through to the map, blinking or not.
        area = QRect(form_.Image1->mapFrom(&form_, form_.Mark->pos()), form_.Mark->size());
        if (area.contains(help->pos()))
            text = MarkerText(CurrentBeacon, clock_.Now().localMsOfDay);
    } else if (watched == form_.StatusBar) {
        area = ToQRect(form_.StatusBar->PanelRectOf(0));
        if (sync_ && area.contains(help->pos()))
            text = ClockSyncText(*sync_);
    }
    if (text.empty())
        return false;
    // Qt hides the tip once the mouse leaves the area, so moving to another tab does not keep the
    // old text up.
    QToolTip::showText(help->globalPos(), QString::fromStdString(text), widget, area);
    return true;
}
