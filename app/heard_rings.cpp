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
// The faint ring: heard with the slots of the last 9 or 15 minutes combined.
QString legendCombined() {
    return QStringLiteral("over 9\u201315 min");
}
// One row for each power step and a last one for the faint ring, which therefore counts as row
// PowerSteps + 1 in LegendRingCentre and paintEvent.
constexpr int legendRows = PowerSteps + 1;

QColor legendCombinedColour() {
    QColor c = HeardRings::CombinedColour();
    c.setAlpha(230);
    return c;
}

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
    // No layout resizes this child with the map, so it watches the map's resize events itself, in
    // eventFilter.
    map->installEventFilter(this);
    hide();
}

QColor HeardRings::CombinedColour() {
    QColor c = HeardColour(1);
    c.setAlpha(140);
    return c;
}

void HeardRings::Show(const std::array<int, SlotsPerCycle>& steps,
                      const std::array<bool, SlotsPerCycle>& combined) {
    // The faint flag is kept only where the station has no ring of its own: steps 2 with combined
    // true is stored as false. Comparing the flags in this form also avoids a repaint when a
    // combined result changes under a full ring.
    std::array<bool, SlotsPerCycle> faint{};
    for (std::size_t s = 0; s < faint.size(); ++s)
        faint[s] = combined[s] && steps[s] <= 0;
    if (steps == steps_ && faint == combined_)
        return;
    steps_ = steps;
    combined_ = faint;
    bool any = false;
    for (int s = 0; s < SlotsPerCycle; ++s)
        any = any || ringed(s);
    // Both arrays start out empty, so a first Show with nothing heard has already returned above
    // and the widget stays hidden, as the constructor left it.
    setVisible(any);
    if (any)
        update();
}

bool HeardRings::ringed(int station) const {
    return steps_[std::size_t(station)] > 0 || combined_[std::size_t(station)];
}

// MarkerPosition gives the upper left corner of a marker for the present size of the map; half the
// mark's size leads from there to its centre. Nothing is cached, so rings follow a resize by
// themselves.
QPoint HeardRings::CentreOf(int station) const {
    const TBaken& b = Beacons[std::size_t(station)];
    const MarkerPoint at = MarkerPosition(b.Latitude, b.Longitude, 0, 0, width(), height(),
                                          markSize_.width(), markSize_.height());
    return {at.left + markSize_.width() / 2, at.top + markSize_.height() / 2};
}

QList<QPoint> HeardRings::centresOf(int station) const {
    const QPoint c = CentreOf(station);
    QList<QPoint> centres{c};
    // 8 + 3 = 11 pixels. On a map 800 wide, a ring centred at x = 5 reaches past the left edge (5
    // - 11 < 0) and gets a copy at 805, whose left part shows at the right edge; one at 795 gets a
    // copy at -5.
    const int reach = Radius + PenWidth;
    if (c.x() - reach < 0)
        centres.append(c + QPoint(width(), 0));
    if (c.x() + reach > width())
        centres.append(c - QPoint(width(), 0));
    return centres;
}

int HeardRings::StationAt(QPoint point) const {
    // isHidden() tells whether the rings themselves are hidden; unlike !isVisible() it does not
    // also depend on the map being on screen.
    if (isHidden())
        return -1;
    const int reach = Radius + PenWidth;
    for (int s = 0; s < SlotsPerCycle; ++s) {
        if (!ringed(s))
            continue;
        for (QPoint c : centresOf(s)) {
            const QPoint d = point - c;
            // Compares squares, so no root is needed. The whole disc counts, not just its line,
            // and where rings overlap the station with the lowest index wins.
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
    textWidth = std::max(textWidth, metrics.horizontalAdvance(legendCombined()));
    // From left to right: padding, the ring's diameter, padding, the widest text, padding. The
    // width therefore follows the font, while the height is fixed: 2 * 5 + 5 * 16 = 90 pixels for
    // five rows.
    const int w = 2 * legendPadding + 2 * legendRingRadius + legendPadding + textWidth;
    const int h = 2 * legendPadding + legendRows * legendRowHeight;
    return {legendMargin, height() - legendMargin - h, w, h};
}

// `steps` counts from 1: the first centre lies 5 + 8 = 13 pixels below the box's top, and each
// further one 16 lower.
QPoint HeardRings::LegendRingCentre(int steps) const {
    const QRect box = LegendRect();
    return {box.left() + legendPadding + legendRingRadius,
            box.top() + legendPadding + (steps - 1) * legendRowHeight + legendRowHeight / 2};
}

bool HeardRings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // False lets the map handle the event as well.
    return false;
}

void HeardRings::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setBrush(Qt::NoBrush);
    for (int s = 0; s < SlotsPerCycle; ++s) {
        if (!ringed(s))
            continue;
        if (steps_[std::size_t(s)] > 0)
            painter.setPen(QPen(HeardColour(steps_[std::size_t(s)]), PenWidth));
        else
            painter.setPen(QPen(CombinedColour(), CombinedPenWidth));
        // What a copy has beyond the edge is clipped by the widget, so each copy shows just the
        // part the other one lacks.
        for (QPoint c : centresOf(s))
            painter.drawEllipse(c, Radius, Radius);
    }

    // The legend: dark and mostly opaque, so that its colours read alike over sea, land and night.
    const QRect box = LegendRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 176));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    // Drawn after the rings, so the legend covers those beneath it. Rows count from 1 as the steps
    // do, and the faint row has no entry in legendPowers, so it must take the other text.
    for (int row = 1; row <= legendRows; ++row) {
        const QPoint c = LegendRingCentre(row);
        const bool faint = row > PowerSteps;
        // The faint ring thinner; on the dark box more opaque than on the map, to read alike.
        painter.setPen(faint ? QPen(legendCombinedColour(), 1) : QPen(HeardColour(row), 2));
        painter.drawEllipse(c, legendRingRadius - 1, legendRingRadius - 1);
        painter.setPen(Qt::white);
        const QRect text(c.x() + legendRingRadius + legendPadding, c.y() - legendRowHeight / 2,
                         box.right() - c.x(), legendRowHeight);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         faint ? legendCombined() : QString::fromLatin1(legendPowers[row - 1]));
    }
}
