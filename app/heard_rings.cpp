// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/heard_rings.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

QColor HeardColour(int steps) {
    static const QColor colours[] = {QColor(255, 48, 48), QColor(255, 160, 0), QColor(64, 224, 64),
                                     QColor(0, 224, 255)};
    if (steps < 1 || steps > PowerSteps)
        return {};
    return colours[steps - 1];
}

HeardRings::HeardRings(QWidget* map, QSize markSize) : QWidget(map), markSize_(markSize) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(map->rect());
    map->installEventFilter(this);
    hide();
}

void HeardRings::Show(const std::array<int, SlotsPerCycle>& steps) {
    if (steps == steps_)
        return;
    steps_ = steps;
    const bool any = std::any_of(steps_.begin(), steps_.end(), [](int s) { return s > 0; });
    setVisible(any);
    if (any)
        update();
}

QPoint HeardRings::CentreOf(int station) const {
    const TBaken& b = Beacons[std::size_t(station)];
    const MarkerPoint at = MarkerPosition(b.Latitude, b.Longitude, 0, 0, width(), height(),
                                          markSize_.width(), markSize_.height());
    return {at.left + markSize_.width() / 2, at.top + markSize_.height() / 2};
}

bool HeardRings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void HeardRings::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setBrush(Qt::NoBrush);
    for (int s = 0; s < SlotsPerCycle; ++s) {
        if (steps_[std::size_t(s)] <= 0)
            continue;
        painter.setPen(QPen(HeardColour(steps_[std::size_t(s)]), PenWidth));
        painter.drawEllipse(CentreOf(s), Radius, Radius);
    }
}
