// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tells on hovering, worked out at that moment from the clock: the station now on
// each band (its tab's tooltip), the marked station's time left (the marker's), a heard station's
// last hearing (its ring's), and how far the clock can be trusted (the UTC panel's). A tooltip
// that is showing is worked out again at each second (Refresh), so it never tells of a slot gone.
// The clock's synchronisation is read once a minute; a clock that becomes doubtful is logged under
// "halvaro.clock" (off by default).

#include "platform/clock.h"
#include "platform/clock_sync.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

class QTabBar;
class QWidget;
class TImage;
class TZarnStatusBar;

// The window's controls that tell something on hovering, and the station the marker marks.
struct TooltipControls {
    QTabBar* bands;
    TImage* map;
    QWidget* mark; // on the map, a sibling of it
    TZarnStatusBar* statusBar;
    std::function<int()> markedStation;
};

class WindowTooltips : public QObject {
    Q_OBJECT
public:
    // Lives as long as `window`, which holds the controls.
    WindowTooltips(QObject* window, TooltipControls controls, const Clock& clock,
                   const ClockSyncReader& clockSync);
    // Reads the clock's synchronisation now and then once a minute.
    void Start();
    // Reads it now.
    void ReadClockSync();
    // What was last heard of a station on a band ("heard 10 min ago …", or empty): added to the
    // tooltips of the bands' tabs and of the station on the air in the status bar.
    void SetLastHeard(std::function<std::string(int station, int band)> lastHeard);
    // The station whose ring on the map is at a point of the map, or -1: its ring tells its call
    // sign, place and last hearing on the band on view.
    void SetHeardRings(std::function<int(QPoint onMap)> stationAt);
    // The tooltip showing, if it is one of these, worked out again for the clock's moment now.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What `widget` tells at `pos` now, and the area it holds for; empty for nothing.
    std::string textAt(QWidget* widget, QPoint pos, QRect* area) const;

    TooltipControls controls_;
    const Clock& clock_;
    const ClockSyncReader& clockSync_;
    QTimer minute_;
    std::optional<ClockSyncState> sync_;
    std::optional<ClockTrust> trust_;
    std::function<std::string(int, int)> lastHeard_;
    std::function<int(QPoint)> ringAt_;
    // The tooltip last shown: on which control, where, and what it said.
    QPointer<QWidget> shownOn_;
    QPoint shownAt_;
    QString shownText_;
};
