// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stations heard in the last cycle, drawn on the map as small rings at their places, each
// coloured by the lowest power step heard, with a legend of the colours in the map's lower left
// corner. A station heard only with its slots of the cycles before combined gets a fainter ring:
// thinner, in the 100 W colour half seen through. A ring cut by the map's left or right edge shows
// on the other side too, as the world goes on there. It lies over the map (a child of it, beneath
// the marker) and lets the mouse through; with nothing to show it is hidden, so the map looks as
// without it.

#include "listen/heard_history.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <array>

// The colour of a slot heard down to the power of `steps` (1..4: 100 W, 10 W, 1 W, 0.1 W): red,
// orange, green, cyan. Invalid for steps out of range.
QColor HeardColour(int steps);

class HeardRings : public QWidget {
    Q_OBJECT
public:
    // Covers `map` and follows its size; places rings where a marker of `markSize` is centred.
    HeardRings(QWidget* map, QSize markSize);

    // The steps heard of each station (0: no ring), and whether it was heard combined over the
    // cycles before (a faint ring where it has no ring of its own).
    void Show(const std::array<int, SlotsPerCycle>& steps,
              const std::array<bool, SlotsPerCycle>& combined = {});
    const std::array<int, SlotsPerCycle>& Shown() const { return steps_; }
    // The faint rings drawn.
    const std::array<bool, SlotsPerCycle>& ShownCombined() const { return combined_; }
    // The centre of a station's ring, in the map's coordinates.
    QPoint CentreOf(int station) const;
    // The station whose ring (or its copy across the map's edge) is under `point`, in the map's
    // coordinates; -1 where there is none.
    int StationAt(QPoint point) const;
    // The legend, in the map's coordinates, and the centre of its ring for `steps` (1..4), and of
    // its faint ring, below them.
    QRect LegendRect() const;
    QPoint LegendRingCentre(int steps) const;
    QPoint LegendCombinedRingCentre() const { return LegendRingCentre(PowerSteps + 1); }

    static constexpr int Radius = 8; // outside the marker's disc, which it surrounds
    static constexpr int PenWidth = 3;
    static constexpr int CombinedPenWidth = 2;
    // The faint ring's colour, drawn over the map.
    static QColor CombinedColour();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    // The centres a station's ring is drawn at: its own, and across the edge when it is cut.
    QList<QPoint> centresOf(int station) const;

    // A station's ring, faint or not; the faint one only where there is no other.
    bool ringed(int station) const;

    QSize markSize_;
    std::array<int, SlotsPerCycle> steps_{};
    std::array<bool, SlotsPerCycle> combined_{};
};
