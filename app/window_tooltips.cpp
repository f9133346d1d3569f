// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_tooltips.h"

#include "beacons/station_texts.h"
#include "widgets/image_control.h"
#include "widgets/zarnsb.h"

#include <QHelpEvent>
#include <QLoggingCategory>
#include <QTabBar>
#include <QToolTip>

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
    if (minute_.isActive())
        return;
    ReadClockSync();
    minute_.start();
}

void WindowTooltips::ReadClockSync() {
    sync_ = clockSync_.Read();
    const ClockTrust trust = TrustOf(*sync_);
    if (trust != trust_ && trust != ClockTrust::Synchronised)
        qCInfo(lcClock, "%s", ClockSyncWarning(*sync_).c_str());
    trust_ = trust;
}

bool WindowTooltips::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    std::string text;
    QRect area;
    if (watched == controls_.bands) {
        const int band = controls_.bands->tabAt(help->pos());
        if (band >= 0) {
            text = StationOnBandText(band, clock_.Now().localMsOfDay);
            area = controls_.bands->tabRect(band);
        }
    } else if (watched == controls_.map) {
        // The marker lets the mouse through to the map, blinking or not.
        QWidget* mark = controls_.mark;
        area = QRect(controls_.map->mapFrom(mark->parentWidget(), mark->pos()), mark->size());
        if (area.contains(help->pos()))
            text = MarkerText(controls_.markedStation(), clock_.Now().localMsOfDay);
    } else if (watched == controls_.statusBar) {
        area = ToQRect(controls_.statusBar->PanelRectOf(0));
        if (sync_ && area.contains(help->pos()))
            text = ClockSyncText(*sync_);
    }
    if (text.empty())
        return false;
    QToolTip::showText(help->globalPos(), QString::fromStdString(text), widget, area);
    return true;
}
