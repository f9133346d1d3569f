// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The propagation history: for the band chosen on its tabs, a grid of the 18 stations (rows, each
// named by call sign and place) over the last 24 hours (a column per 3-minute cycle, the newest at
// the right), each cell coloured by the power steps heard, as the map's rings are. Above it, a
// time axis in UTC: hours, the date of each day shown, the day's boundary and "now". The grid
// fills the window's room and grows with it. The logs are read on a thread of their own
// (app/heard_log_loader.h) each time the window is opened; the grid is painted once into a
// picture and repainted only when the data, the band, the cycle or the size changes; hovering a
// cell tells its station, date, time, SNR and steps, and what the cycles combined heard.

#include "listen/heard_history.h"
#include "platform/clock.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>
#include <filesystem>
#include <memory>

class HeardLogLoader;
struct HeardLogRead;
class QLabel;
class QScrollArea;
class QTabBar;

// Cells where the station was measured and not heard, where it was not heard in its slot but with
// its slots of the cycles before combined (a fainter layer), and where nothing was measured.
QColor NotHeardColour();
QColor CombinedHeardColour();
QColor NotMeasuredColour();

class HistoryGrid : public QWidget {
    Q_OBJECT
public:
    // The least a cell is given: below that the grid scrolls rather than hide cycles.
    static constexpr int MinCellWidth = 1;
    static constexpr int MinCellHeight = 12;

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

    // A text of the time axis or of the rows' names, where it is drawn.
    struct Label {
        QString text;
        QRect rect;
    };
    // The time axis as drawn for the cycle on the air now: "UTC", the hours, the date of each day
    // shown (left-aligned where the day begins in the grid), "now".
    QList<Label> AxisLabels() const;
    // Where 00:00 UTC falls in the grid (x), if it does.
    std::optional<int> DayBoundaryX() const;
    // The name of a row: "4U1UN  New York".
    static QString RowName(int station);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool stale() const;
    void paintPicture();
    QRect gridRect() const;
    int columnLeft(int column) const;
    int rowHeight() const;
    // The column and station at `at`; false outside the cells.
    bool cellAt(QPoint at, int& station, int& column) const;
    std::int64_t firstCycle(std::int64_t lastCycle) const { return lastCycle - (CyclesPerDay - 1); }

    const HeardHistory& history_;
    const Clock& clock_;
    int band_ = 0;
    int labelWidth_ = 0; // the rows' names, left of the cells
    int axisHeight_ = 0; // dates and hours, above the cells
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
    ~HistoryWindow() override;

    // Starts reading the last day's logs, off the UI thread; what they hold is added to the
    // history and shown when read. Lines that cannot be read are counted, and the first of them
    // named, at the window's foot. Closing the window drops a read under way.
    void ReadLogs();
    // A read of the logs is under way.
    bool ReadingLogs() const;
    // Redraws if anything changed (a slot measured, a new cycle).
    void Refresh();

    QTabBar* Bands() const { return bands_; }
    HistoryGrid* Grid() const { return grid_; }
    QLabel* Legend() const { return legend_; }
    QLabel* Note() const { return note_; }

signals:
    // The logs were read and what they hold is in the history.
    void logsRead();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeLogs(const HeardLogRead& read);

    HeardHistory& history_;
    const Clock& clock_;
    std::filesystem::path logFolder_;
    QTabBar* bands_;
    HistoryGrid* grid_;
    QScrollArea* scroll_;
    QLabel* legend_;
    QLabel* note_;
    HeardLogLoader* loader_;
    bool followNow_ = true; // the grid scrolled to its newest end
};
