// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: map, blinking marker, band tabs, status bar, and the half-second tick that
// drives them.

#include "beacons/tick_plan.h"
#include "platform/clock.h"
#include "platform/clock_sync.h"
#include "ui_unit1.h"

#include <QImage>
#include <QWidget>
#include <future>
#include <memory>
#include <string>

class HeardView;
class QAction;
class QMenu;
class Listening;
class QTimer;
class ShadeRunner;
class WindowTooltips;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // The clock and its synchronisation state are the machine's unless a test injects them; they
    // must outlive the window.
    explicit TForm1(const Clock& clock = SystemClock(), QWidget* parent = nullptr,
                    const ClockSyncReader& clockSync = SystemClockSync());
    ~TForm1() override;

    // Handlers.
    void FormCreate();
    void Timer1Timer();
    void FormResize();
    void TabControl1Change();
    void SoundOnClick();
    void DayNightOnClick();

    void StartShading();
    // Shows the station on the air at `now` on the chosen band; without a reading, at the clock's.
    void ShowBeacon(const ClockReading& now);
    void ShowBeacon();
    // Draws WorldBitmap over the whole of Image1's picture.
    void DrawMap();

    // Controls, by their form names.
    QTimer* Timer1 = nullptr;
    TImage* Mark = nullptr;
    QTabBar* TabControl1 = nullptr;
    TImage* Image1 = nullptr;
    TZarnStatusBar* StatusBar = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* SoundOn = nullptr;
    QAction* DayNightOn = nullptr;
    // Below the switches, after a separator.
    QAction* ListenItem = nullptr;
    QAction* HistoryItem = nullptr;

    // What was heard: the rings on the map, the last-heard tooltips, the history window.
    HeardView* Heard() const { return heard_; }

    // Listening to the receiver on the band of the tab; off unless started.
    Listening* Listen() const { return listening_; }

    // Opens the map's menu as the keyboard asks for it (the Menu key, Shift+F10), at the marker.
    void OpenMenuFromKeyboard();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void layOutControls();
    void armTimer();
    // A shaded map from a run becomes WorldBitmap and is drawn.
    void takeShadedMap(QImage map);

    // The map as FormCreate loads it; with its picture for the first frame, scaled ahead.
    struct LoadedMap {
        QImage map;
        QString error;
        QImage firstFrame;
    };

    // Ticks take turns: one shows the marker; the next hides it and does the once-a-second work
    // (clock caption, slot bar, and at a slot start the new station).
    enum class TickPhase { ShowMark, HideMark };

    Ui::TForm1 ui_;
    const Clock& clock_;
    TickPhase nextTick_ = TickPhase::HideMark; // the marker starts shown
    TickPlan tickPlan_;                        // what each tick shows, and after a pause catches up
    std::string timeSeparator_;                // the locale's, for the clock caption
    std::unique_ptr<ShadeRunner> shading_;
    // world.bmp, read and scaled on another thread while the window is built; taken by the first
    // FormCreate.
    std::future<LoadedMap> firstMap_;
    Listening* listening_ = nullptr;
    HeardView* heard_ = nullptr;
    WindowTooltips* tooltips_ = nullptr;
};

extern QImage WorldBitmap; // the map as loaded from world.bmp, or shaded
extern int CurrentBeacon;  // index into Beacons of the station shown
extern bool ToneDone;      // false while the tone after an identification is owed

// The map file's name; where it is looked for: app/map_path.h.
inline constexpr char WorldBitmapFile[] = "world.bmp";
