// SPDX-License-Identifier: GPL-3.0-or-later
// The main window. How one slot start flows: Timer1 fires a few milliseconds after a whole
// second of the local clock (armTimer keeps it phase-locked); Timer1Timer first plays the tone
// still owed, then, on the tick that hides the marker, reads the clock once and with that
// reading writes the UTC caption and the second into the bar. At second 0 it moves to the
// station on the air (ShowBeacon), asks for its identification (PlayWave, with the window's own
// "Sound_On"), owes the tone that follows, and at the first station of a cycle starts a shading
// run. The run reads the clock when it starts on its own thread, shades a fresh copy of the map
// and hands it back on the UI thread, where it becomes WorldBitmap and is drawn. The first tick
// after a pause (a stop, a suspend, a clock step) does all of that at once for the moment it
// reads (TickPlan), sounding only what is due at that moment.
#include "app/unit1.h"

#include "app/error_report.h"
#include "app/first_paint.h"
#include "app/heard_rings.h"
#include "app/heard_view.h"
#include "app/listening.h"
#include "app/map_path.h"
#include "app/receiver_follow.h"
#include "app/window_tooltips.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "beacons/slot_clock.h"
#include "listen/slot_log.h"
#include "platform/bitmap.h"
#include "shading/shade_runner.h"
#include "sound/play_wave.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <utility>

QImage WorldBitmap;
int CurrentBeacon = 0;
bool ToneDone = false;

namespace {

constexpr int tabHeight = 25;
constexpr int statusBarHeight = 19;
constexpr QSize windowSize(632, 453);
// Image1's size in the window as it opens.
constexpr QSize firstMapSize(windowSize.width(), windowSize.height() - tabHeight - statusBarHeight);

} // namespace

TForm1::TForm1(const Clock& clock, QWidget* parent, const ClockSyncReader& clockSync)
    : QWidget(parent), clock_(clock) {
    // The map is read, and scaled for the first frame, on the second processor core while this
    // one builds the window and loads its fonts.
    const QScreen* screen = QGuiApplication::primaryScreen();
    firstMap_ = std::async(std::launch::async, [dpr = screen ? screen->devicePixelRatio() : 1.0,
                                                path = WorldBitmapPath()] {
        LoadedMap loaded;
        loaded.map = LoadBitmapFromFile(path, &loaded.error);
        loaded.firstFrame = TImage::ScaledForPaint(loaded.map, firstMapSize, dpr);
        return loaded;
    });
    ui_.setupUi(this);
    setWindowTitle(windowTitle().arg(QStringLiteral(HALVARO_VERSION)));
    // The system locale is read once at start-up on this platform: its separator is too.
    timeSeparator_ =
        TimeSeparatorOf(QLocale::system().timeFormat(QLocale::LongFormat).toStdString());
    Image1 = ui_.Image1;
    Mark = ui_.Mark;
    TabControl1 = ui_.TabControl1;
    StatusBar = ui_.StatusBar;

    // The form's face, else a sans of much its width: the bands' tabs must fit side by side in
    // the narrowest window (the common fallback, DejaVu Sans, is too wide for that).
    QFont font = this->font();
    font.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(13);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Dark)); // the button-shadow colour
    setPalette(pal);
    setAutoFillBackground(true);

    Mark->setTransparent(true);
    Mark->setAutoSize(true);
    QImageReader mark(QStringLiteral(":/mark.xpm"), "xpm");
    mark.setAutoDetectImageFormat(false); // Qt's own reader: no image format plugin is loaded
    Mark->setPicture(mark.read());
    Mark->setAttribute(Qt::WA_TransparentForMouseEvents); // right-clicks reach the map beneath

    for (std::string_view label : BandLabels)
        TabControl1->addTab(QString::fromLatin1(label.data(), qsizetype(label.size())));
    TabControl1->setCurrentIndex(0);
    TabControl1->setExpanding(false);
    TabControl1->setDrawBase(false);
    // The tab control's face spans its whole width, right of the last tab too: the form's
    // button shadow shows only where no control covers it.
    QPalette tabs = TabControl1->palette();
    tabs.setColor(QPalette::Window, pal.color(QPalette::Button));
    TabControl1->setPalette(tabs);
    TabControl1->setAutoFillBackground(true);
    // The tabs stay on one row, so the window is never narrower than the five of them.
    setMinimumWidth(std::max(minimumWidth(), TabControl1->sizeHint().width()));

    const struct {
        const char* text;
        TAlignment alignment;
        int width;
        TStatusPanelStyle style;
    } panels[] = {{"UTC", taCenter, 120, psOwnerDraw}, // the clock inside the slot bar
                  {"", taCenter, 100, psText},
                  {"", taLeftJustify, 50, psText}};
    for (const auto& p : panels) {
        TStatusPanel* panel = StatusBar->AddPanel();
        panel->setText(QString::fromLatin1(p.text));
        panel->setAlignment(p.alignment);
        panel->setWidth(p.width);
        panel->setStyle(p.style);
    }

    PopupMenu = new QMenu(this);
    SoundOn = PopupMenu->addAction(QStringLiteral("Sound_On"));
    DayNightOn = PopupMenu->addAction(QStringLiteral("Day/Night_On"));
    for (QAction* item : {SoundOn, DayNightOn}) {
        item->setCheckable(true);
        item->setChecked(true);
    }
    PopupMenu->addSeparator();
    ListenItem = PopupMenu->addAction(QStringLiteral("Listen to receiver\u2026"));
    HistoryItem = PopupMenu->addAction(QStringLiteral("Propagation history\u2026"));
    heard_ = new HeardView(this, Image1, Mark->size(), clock_,
                           [this] { return TabControl1->currentIndex(); });

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setSingleShot(true);

    // Events bound to their handlers, all in one place.
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1Timer();
        armTimer();
    });
    connect(TabControl1, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });
    connect(Image1, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { PopupMenu->popup(Image1->mapToGlobal(at)); });
    connect(SoundOn, &QAction::triggered, this, [this] { SoundOnClick(); });
    connect(DayNightOn, &QAction::triggered, this, [this] { DayNightOnClick(); });
    connect(HistoryItem, &QAction::triggered, this,
            [this] { heard_->OpenHistory(SlotLogFolder()); });
    // The tooltips; the clock's synchronisation and the receiver are first read after the first
    // paint.
    auto* tooltips = new WindowTooltips(
        this, {TabControl1, Image1, Mark, StatusBar, [] { return CurrentBeacon; }}, clock_,
        clockSync);
    tooltips_ = tooltips;
    tooltips->SetLastHeard(
        [this](int station, int band) { return heard_->LastHeard(station, band); });
    tooltips->SetHeardRings([this](QPoint onMap) { return heard_->Rings()->StationAt(onMap); });
    auto* receiver = new ReceiverFollow(TabControl1, this);
    // Listening measures the receiver's band (its rigctld's, else the one chosen for it); the
    // tabs only choose what is viewed.
    listening_ = new Listening(this);
    connect(receiver, &ReceiverFollow::frequencyRead, listening_, &Listening::ReceiverRead);
    RunAfterFirstPaint(Image1, [tooltips, receiver, listening = listening_] {
        tooltips->Start();
        receiver->Start();
        listening->RestoreRemembered();
    });

    heard_->Follow(listening_, [] { return SlotLogFolder(); });
    connect(ListenItem, &QAction::triggered, this,
            [this] { heard_->OpenListenDialog(listening_); });

    shading_ = std::make_unique<ShadeRunner>(clock_, WorldBitmapPath(),
                                             [this](QImage map) { takeShadedMap(std::move(map)); });

    resize(windowSize);
    layOutControls();
    armTimer();
    FormCreate();
}

TForm1::~TForm1() {
    shading_.reset(); // before the controls go: no run reaches the window after this
}

void TForm1::FormCreate() {
    WorldBitmap = QImage();
    LoadedMap loaded;
    if (firstMap_.valid())
        loaded = firstMap_.get();
    else
        loaded.map = LoadBitmapFromFile(WorldBitmapPath(), &loaded.error);
    if (loaded.map.isNull()) {
        ReportError(loaded.error);
        return; // no shading run, and the tone stays owed
    }
    WorldBitmap = std::move(loaded.map);
    Image1->setScaledForPaint(WorldBitmap, std::move(loaded.firstFrame));
    DrawMap();
    StartShading();
    ToneDone = true;
}

void TForm1::DrawMap() {
    Image1->StretchDraw(WorldBitmap);
}

void TForm1::StartShading() {
    if (DayNightOn->isChecked() && shading_)
        shading_->Start();
}

void TForm1::FormResize() {
    Image1->SetPictureSize(WorldBitmap.width(), WorldBitmap.height());
    DrawMap();
    ShowBeacon();
}

void TForm1::ShowBeacon() {
    ShowBeacon(clock_.Now());
}

void TForm1::ShowBeacon(const ClockReading& now) {
    const int band = TabControl1->currentIndex();
    CurrentBeacon = BeaconIndexAt(now.localMsOfDay, band);
    const TBaken& b = Beacons[std::size_t(CurrentBeacon)];
    StatusBar->Panel(1)->setText(
        QString::fromLatin1(b.CallSign.data(), qsizetype(b.CallSign.size())));
    StatusBar->Panel(2)->setText(QLatin1Char(' ') +
                                 QString::fromLatin1(b.Place.data(), qsizetype(b.Place.size())));
    const MarkerPoint at =
        MarkerPosition(b.Latitude, b.Longitude, Image1->x(), Image1->y(), Image1->width(),
                       Image1->height(), Mark->width(), Mark->height());
    Mark->move(at.left, at.top);
    tickPlan_.StationShown(now.localMsOfDay);
    heard_->ShowRings(band, now.utcMs);
}

void TForm1::Timer1Timer() {
    const ClockReading now = clock_.Now();
    const TickSteps steps =
        tickPlan_.Tick(now.utcMs, now.localMsOfDay, nextTick_ == TickPhase::HideMark);
    if (steps.dropTone)
        ToneDone = true;
    if (!ToneDone)
        ToneDone = PlayWave(ToneName, SoundOn->isChecked());
    Mark->setVisible(steps.markVisible);
    nextTick_ = steps.markVisible ? TickPhase::HideMark : TickPhase::ShowMark;
    if (steps.showClock) {
        StatusBar->setCaption(
            QString::fromStdString(FormatUtcCaption(UtcMsOfDay(now), timeSeparator_)));
        StatusBar->setPosition(SecondInSlot(now.localMsOfDay));
    }
    if (steps.showStation)
        ShowBeacon(now);
    if (steps.showClock)
        tooltips_->Refresh(); // a tooltip showing tells of this second's station
    if (steps.identify) {
        PlayWave(IdentificationName(CurrentBeacon), SoundOn->isChecked());
        ToneDone = false;
    }
    if (steps.shadeNow || (steps.slotStart && CurrentBeacon == 0))
        StartShading();
}

void TForm1::TabControl1Change() {
    ShowBeacon();
}

// A click on a checkable item has already toggled its check mark. A clip that plays plays on.
void TForm1::SoundOnClick() {}

// Called after the click has toggled the check mark.
void TForm1::DayNightOnClick() {
    if (DayNightOn->isChecked()) {
        StartShading();
        return;
    }
    if (shading_)
        shading_->Discard();
    QString error;
    QImage plain = LoadBitmapFromFile(WorldBitmapPath(), &error);
    if (plain.isNull()) {
        ReportError(error); // the map shown before stays
        return;
    }
    WorldBitmap = std::move(plain);
    DrawMap();
}

void TForm1::takeShadedMap(QImage map) {
    WorldBitmap = std::move(map);
    DrawMap();
}

// A reading of its own, taken after the tick's work, so that the work does not delay the next tick.
void TForm1::armTimer() {
    Timer1->start(MsUntilNextTick(clock_.Now().localMsOfDay, nextTick_ == TickPhase::HideMark));
}

void TForm1::layOutControls() {
    const int w = width(), h = height();
    TabControl1->setGeometry(0, 0, w, tabHeight);
    StatusBar->setGeometry(0, h - statusBarHeight, w, statusBarHeight);
    Image1->setGeometry(0, tabHeight, w, std::max(0, h - tabHeight - statusBarHeight));
}

void TForm1::OpenMenuFromKeyboard() {
    if (PopupMenu->isVisible())
        return; // the platform may send both the key and a context menu event for it
    const QPoint at = Mark->geometry().center();
    PopupMenu->popup(
        mapToGlobal(Image1->geometry().contains(at) ? at : Image1->geometry().center()));
    PopupMenu->setActiveAction(SoundOn); // arrows and Enter from the first item
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        OpenMenuFromKeyboard();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    // A right-click on the map comes through Image1's own signal; this is the keyboard's.
    if (event->reason() == QContextMenuEvent::Keyboard)
        OpenMenuFromKeyboard();
    else
        QWidget::contextMenuEvent(event);
}

void TForm1::resizeEvent(QResizeEvent*) {
    layOutControls();
    FormResize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    Timer1->stop();
    shading_.reset(); // closing has begun: a run under way delivers nothing
    QWidget::closeEvent(event);
}
