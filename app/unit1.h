#pragma once
// The main window: map, blinking marker, band tabs, status bar, and the half-second tick that
// drives them.

#include "platform/clock.h"
#include "ui_unit1.h"

#include <QImage>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class QTimer;
class ShadeRunner;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // The clock is the machine's unless a test injects one; it must outlive the window.
    explicit TForm1(const Clock& clock = systemClock(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Handlers.
    void FormCreate();
    void Timer1Timer();
    void FormResize();
    void TabControl1Change();
    void SoundOnClick();
    void DayNightOnClick();

    void StartShading();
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void layOutControls();
    void armTimer();
    void showShadedMap(QImage map);

    Ui::TForm1 ui_;
    const Clock& clock_;
    std::unique_ptr<ShadeRunner> shading_;
};

extern QImage WorldBitmap; // the map as loaded from world.bmp, or shaded
extern int CurrentBeacon;  // index into Beacons of the station shown
extern bool ToneDone;      // false while the tone after an identification is owed

// The map file, opened by its bare name in the working directory.
inline constexpr char WorldBitmapFile[] = "world.bmp";
