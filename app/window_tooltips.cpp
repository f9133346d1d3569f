// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_tooltips.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/station_texts.h"
#include "widgets/image_control.h"
#include "widgets/zarnsb.h"

#include <QHelpEvent>
#include <QLoggingCategory>
#include <QTabBar>
#include <QToolTip>

// Answers tooltip events on the band tabs, the map and the status bar with text worked out at that
// moment. eventFilter and Refresh both get their text from textAt, so a fresh tooltip and a
// refreshed one follow the same rules. eventFilter remembers the control, position and text it
// showed, and Refresh starts from these. The clock's synchronisation is instead read ahead by
// ReadClockSync, so the first status panel has no such text until that has run once.
Q_LOGGING_CATEGORY(lcClock, "halvaro.clock", QtWarningMsg)

namespace {

constexpr int clockSyncPeriodMs = 60'000;

} // namespace

WindowTooltips::WindowTooltips(QObject* window, TooltipControls controls, const Clock& clock,
                               const ClockSyncReader& clockSync)
    : QObject(window), controls_(std::move(controls)), clock_(clock), clockSync_(clockSync) {
    minute_.setInterval(clockSyncPeriodMs);
    connect(&minute_, &QTimer::timeout, this, [this] { ReadClockSync(); });
    for (QWidget* w : {static_cast<QWidget*>(controls_.bands), static_cast<QWidget*>(controls_.map),
                       static_cast<QWidget*>(controls_.statusBar)})
        w->installEventFilter(this);
}

void WindowTooltips::Start() {
    // A second call changes nothing, so the minute under way is not started over.
    if (minute_.isActive())
        return;
    // The timer first fires after a full interval; without this reading the first minute would
    // have no synchronisation state.
    ReadClockSync();
    minute_.start();
}

void WindowTooltips::ReadClockSync() {
    sync_ = clockSync_.Read();
    const ClockTrust trust = TrustOf(*sync_);
    // Logs on a change of trust only, so a lasting doubt gives one line and not one a minute.
    // trust_ is empty at first and differs from any value, so a doubtful first reading is logged
    // too.
    if (trust != trust_ && trust != ClockTrust::Synchronised)
        qCInfo(lcClock, "%s", ClockSyncWarning(*sync_).c_str());
    trust_ = trust;
}

void WindowTooltips::SetLastHeard(std::function<std::string(int, int)> lastHeard) {
    lastHeard_ = std::move(lastHeard);
}

void WindowTooltips::SetHeardRings(std::function<int(QPoint)> stationAt) {
    ringAt_ = std::move(stationAt);
}

// Writes `area` in some cases where the text stays empty, such as a point on the map away from the
// marker, so callers look at the text first.
std::string WindowTooltips::textAt(QWidget* widget, QPoint pos, QRect* area) const {
    std::string text;
    if (widget == controls_.bands) {
        const int band = controls_.bands->tabAt(pos);
        if (band >= 0) {
            // One reading serves both the station and its last hearing; with two, a slot boundary
            // between them could pair one station with another's hearing.
            const std::int64_t localMs = clock_.Now().localMsOfDay;
            text = StationOnBandText(band, localMs);
            if (lastHeard_) {
                const std::string heard = lastHeard_(BeaconIndexAt(localMs, band), band);
                if (!heard.empty())
                    text.append("\n").append(heard);
            }
            *area = controls_.bands->tabRect(band);
        }
    } else if (widget == controls_.map) {
        // The marker lets the mouse through to the map, blinking or not; so do the rings.
        QWidget* mark = controls_.mark;
        *area = QRect(controls_.map->mapFrom(mark->parentWidget(), mark->pos()), mark->size());
        const int ring = ringAt_ ? ringAt_(pos) : -1;
        // The marker comes before a ring under the same point.
        if (area->contains(pos)) {
            text = MarkerText(controls_.markedStation(), clock_.Now().localMsOfDay);
        } else if (ring >= 0 && lastHeard_) {
            const std::string heard = lastHeard_(ring, controls_.bands->currentIndex());
            if (!heard.empty()) {
                const TBaken& b = Beacons[std::size_t(ring)];
                text = std::string(b.CallSign).append(" \u2014 ").append(b.Place);
                text.append("\n").append(heard);
                *area = QRect(pos - QPoint(6, 6), QSize(13, 13)); // about the ring's width
            }
        }
    } else if (widget == controls_.statusBar) {
        *area = ToQRect(controls_.statusBar->PanelRectOf(0));
        if (sync_ && area->contains(pos)) {
            text = ClockSyncText(*sync_);
        } else if (lastHeard_) {
            // The panels of the station on the air: its call sign and its place.
            const QRect station = ToQRect(controls_.statusBar->PanelRectOf(1))
                                      .united(ToQRect(controls_.statusBar->PanelRectOf(2)));
            if (station.contains(pos)) {
                text = lastHeard_(controls_.markedStation(), controls_.bands->currentIndex());
                *area = station;
            }
        }
    }
    return text;
}

bool WindowTooltips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    QRect area;
    const std::string text = textAt(widget, help->pos(), &area);
    // Returning false passes the event on to the control, and the remembered tooltip stays as it
    // was.
    if (text.empty())
        return false;
    shownOn_ = widget;
    shownAt_ = help->pos();
    shownText_ = QString::fromStdString(text);
    QToolTip::showText(help->globalPos(), shownText_, widget, area);
    return true;
}

void WindowTooltips::Refresh() {
    // shownOn_ stays set when a tooltip goes away by itself, hence the question of visibility;
    // comparing texts tells whether the one showing came from here.
    if (!shownOn_ || !QToolTip::isVisible() || QToolTip::text() != shownText_)
        return; // none showing, or another's
    QRect area;
    const QString text = QString::fromStdString(textAt(shownOn_, shownAt_, &area));
    if (text == shownText_)
        return;
    // With shownOn_ cleared, later calls return at once until the next hover.
    if (text.isEmpty()) {
        QToolTip::hideText();
        shownOn_ = nullptr;
        return;
    }
    // Without this the next Refresh would find a text it does not know and stop updating the
    // tooltip.
    shownText_ = text;
    QToolTip::showText(shownOn_->mapToGlobal(shownAt_), text, shownOn_, area);
}
