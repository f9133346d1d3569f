// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The propagation history: for the band chosen on its tabs, a grid of the 18 stations (rows) over
// the last 24 hours (a column per 3-minute cycle, the newest at the right), each cell coloured by
// the power steps heard, as the map's rings are. The grid is painted once into a picture and
// repainted only when the data, the band or the cycle changes; hovering a cell tells its station,
// time, SNR and steps.

#include "listen/heard_history.h"
#include "platform/clock.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <filesystem>

class QLabel;
class QTabBar;

// Cells where the station was measured and not heard, and where nothing was measured.
QColor NotHeardColour();
QColor NotMeasuredColour();

class HistoryGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int CellWidth = 2;
    static constexpr int CellHeight = 16;
    static constexpr int LabelWidth = 64;  // call signs, left of the rows
    static constexpr int ScaleHeight = 18; // hours of UTC, above the columns

    HistoryGrid(const HeardHistory& history, const Clock& clock, QWidget* parent = nullptr);

    void SetBand(int band);
    int Band() const { return band_; }
    // Repaints the picture if the data or the cycle on the air changed since it was painted (when
    // shown; a hidden grid repaints when shown).
    void Refresh();
    // Where a cell is: column 0 is the oldest cycle shown, CyclesPerDay - 1 the one on the air.
    QRect CellRect(int station, int column) const;
    // What hovering at `at` tells; empty outside the cells.
    QString TextAt(QPoint at) const;
    // Times the picture was painted (for tests: it is not repainted without a change).
    int Paints() const { return paints_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool stale() const;
    void paintPicture();
    std::int64_t firstCycle() const { return lastCycle_ - (CyclesPerDay - 1); }

    const HeardHistory& history_;
    const Clock& clock_;
    int band_ = 0;
    QImage picture_;
    std::uint64_t paintedRevision_ = 0;
    std::int64_t lastCycle_ = 0; // the cycle on the air when painted
    bool painted_ = false;
    int paints_ = 0;
};

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    // Reads the logs of `logFolder` into `history` (which must outlive the window) when shown.
    HistoryWindow(HeardHistory& history, const Clock& clock, std::filesystem::path logFolder,
                  QWidget* parent = nullptr);

    // Reads the last day's logs into the history and redraws; lines that cannot be read are
    // counted, and the first of them named, at the window's foot.
    void ReadLogs();
    // Redraws if anything changed (a slot measured, a new cycle).
    void Refresh();

    QTabBar* Bands() const { return bands_; }
    HistoryGrid* Grid() const { return grid_; }
    QLabel* Note() const { return note_; }

private:
    HeardHistory& history_;
    const Clock& clock_;
    std::filesystem::path logFolder_;
    QTabBar* bands_;
    HistoryGrid* grid_;
    QLabel* note_;
};
