// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/heard_rings.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace {

constexpr int legendMargin = 4;     // from the map's edges
constexpr int legendPadding = 5;    // inside the legend's box
constexpr int legendRowHeight = 16; // a ring of the legend and its power
constexpr int legendRingRadius = 5;
constexpr const char* legendPowers[] = {"100 W", "10 W", "1 W", "0.1 W"};

} // namespace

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

QList<QPoint> HeardRings::centresOf(int station) const {
    const QPoint c = CentreOf(station);
    QList<QPoint> centres{c};
    const int reach = Radius + PenWidth;
    if (c.x() - reach < 0)
        centres.append(c + QPoint(width(), 0));
    if (c.x() + reach > width())
        centres.append(c - QPoint(width(), 0));
    return centres;
}

int HeardRings::StationAt(QPoint point) const {
    if (isHidden())
        return -1;
    const int reach = Radius + PenWidth;
    for (int s = 0; s < SlotsPerCycle; ++s) {
        if (steps_[std::size_t(s)] <= 0)
            continue;
        for (QPoint c : centresOf(s)) {
            const QPoint d = point - c;
            if (d.x() * d.x() + d.y() * d.y() <= reach * reach)
                return s;
        }
    }
    return -1;
}

QRect HeardRings::LegendRect() const {
    const QFontMetrics metrics(font());
    int textWidth = 0;
    for (const char* power : legendPowers)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(QString::fromLatin1(power)));
    const int w = 2 * legendPadding + 2 * legendRingRadius + legendPadding + textWidth;
    const int h = 2 * legendPadding + PowerSteps * legendRowHeight;
    return {legendMargin, height() - legendMargin - h, w, h};
}

QPoint HeardRings::LegendRingCentre(int steps) const {
    const QRect box = LegendRect();
    return {box.left() + legendPadding + legendRingRadius,
            box.top() + legendPadding + (steps - 1) * legendRowHeight + legendRowHeight / 2};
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
        for (QPoint c : centresOf(s))
            painter.drawEllipse(c, Radius, Radius);
    }

    // The legend: dark and mostly opaque, so that its colours read alike over sea, land and night.
    const QRect box = LegendRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 176));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    for (int steps = 1; steps <= PowerSteps; ++steps) {
        const QPoint c = LegendRingCentre(steps);
        painter.setPen(QPen(HeardColour(steps), 2));
        painter.drawEllipse(c, legendRingRadius - 1, legendRingRadius - 1);
        painter.setPen(Qt::white);
        const QRect text(c.x() + legendRingRadius + legendPadding, c.y() - legendRowHeight / 2,
                         box.right() - c.x(), legendRowHeight);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromLatin1(legendPowers[steps - 1]));
    }
}
