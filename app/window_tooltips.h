// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window tells on hovering, worked out at that moment from the clock: the station now on
// each band (its tab's tooltip), the marked station's time left (the marker's), and how far the
// clock can be trusted (the UTC panel's). The clock's synchronisation is read once a minute; a
// clock that becomes doubtful is logged under "halvaro.clock" (off by default).

#include "platform/clock.h"
#include "platform/clock_sync.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QTabBar;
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TooltipControls controls_;
    const Clock& clock_;
    const ClockSyncReader& clockSync_;
    QTimer minute_;
    std::optional<ClockSyncState> sync_;
    std::optional<ClockTrust> trust_;
};
