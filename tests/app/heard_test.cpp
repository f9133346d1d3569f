// SPDX-License-Identifier: GPL-3.0-or-later
// What was heard, in the window: the popup menu's items, the rings on the map, the last-heard
// tooltips and the history window read from a folder of day logs.

#include "app/heard_rings.h"
#include "app/heard_view.h"
#include "app/history_window.h"
#include "app/listen_dialog.h"
#include "app/listening.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"
#include "map_fixture.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSysInfo>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 12:00:00 UTC starts a cycle; in the zone of the tests local time is UTC.
constexpr std::int64_t noon = TestDayAt(12, 0, 0);

// The slot of `station` on `band` in the cycle starting at `cycleStart`.
constexpr std::int64_t SlotOf(std::int64_t cycleStart, int station, int band) {
    return cycleStart + (station + band) % 18 * MsPerSlot;
}

SlotResult Result(std::int64_t slotStart, int band, int station, bool heard, int steps,
                  double snr = 0) {
    SlotResult r;
    r.slotStartUtcMs = slotStart;
    r.band = band;
    r.beacon = station;
    r.heard = heard;
    r.steps = steps;
    r.snrDb = snr;
    return r;
}

// A station's slots of `cycles` cycles combined, ending in the slot at `slotStart`.
CyclesHeard Cycles(std::int64_t slotStart, int band, int station, int cycles, bool heard,
                   double snr = 0) {
    CyclesHeard c;
    c.combined = Result(slotStart, band, station, heard, 0, snr);
    c.cycles = cycles;
    c.slotsCombined = cycles;
    return c;
}

QString toolTipAt(QWidget* widget, QPoint pos) {
    const QString none = QStringLiteral("(none)");
    QToolTip::showText(widget->mapToGlobal(pos), none, widget);
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    const QString text = QToolTip::text();
    return text == none ? QString() : text;
}

// The window at `at` on the plain map (no shading run lands between two pictures).
struct PlainWindow : TestWindow {
    explicit PlainWindow(std::int64_t at) : TestWindow(at) {
        form->DayNightOn->trigger();
        EXPECT_FALSE(form->DayNightOn->isChecked());
    }
    QImage Map() const {
        return form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// Where a ring's colour shows, in the map's coordinates: its left and top (Masterton's ring
// is cut by the right edge).
std::array<QPoint, 2> RingPixels(const HeardRings& rings, int station) {
    const QPoint c = rings.CentreOf(station);
    return {c - QPoint(HeardRings::Radius, 0), c - QPoint(0, HeardRings::Radius)};
}

} // namespace

// The two switches stay where every reader looks for them; the new items follow a separator.
TEST(Heard, PopupMenuKeepsItsSwitchesFirst) {
    MapFolder folder;
    TestWindow w(noon);
    const QList<QAction*> items = w.form->PopupMenu->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], w.form->SoundOn);
    EXPECT_EQ(items[1], w.form->DayNightOn);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Sound_On"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Day/Night_On"));
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], w.form->ListenItem);
    EXPECT_EQ(items[3]->text(), QStringLiteral("Listen to receiver\u2026"));
    EXPECT_EQ(items[4], w.form->HistoryItem);
    EXPECT_EQ(items[4]->text(), QStringLiteral("Propagation history\u2026"));
    for (int i = 3; i < 5; ++i)
        EXPECT_FALSE(items[i]->isCheckable());
}

TEST(Heard, FourDistinctColours) {
    for (int a = 1; a <= 4; ++a) {
        ASSERT_TRUE(HeardColour(a).isValid());
        for (int b = a + 1; b <= 4; ++b)
            EXPECT_NE(HeardColour(a), HeardColour(b));
        EXPECT_NE(HeardColour(a), NotHeardColour());
        EXPECT_NE(HeardColour(a), NotMeasuredColour());
        EXPECT_NE(HeardColour(a), QColor(255, 255, 0)); // the marker
    }
    EXPECT_FALSE(HeardColour(0).isValid());
    EXPECT_FALSE(HeardColour(5).isValid());
}

// Rings for the band on view, at the stations' places, in the colour of the lowest step heard;
// none for other bands, slots not heard or older than a cycle, and then the map is as without
// listening, pixel for pixel.
TEST(Heard, RingsOnTheMap) {
    MapFolder folder(900, 450);
    const std::int64_t cycle = noon + 10 * MsPerCycle;
    const std::int64_t now = cycle + MsPerCycle + 500; // the first slot of the next cycle
    PlainWindow w(now);
    TForm1& f = *w.form;
    const QImage plain = w.Map();
    HeardView& heard = *f.Heard();
    const HeardRings& rings = *heard.Rings();

    // Far apart: New York, Masterton, Novosibirsk, Pretoria; Lima heard on band 1 only, Caracas
    // not heard, Tel Aviv heard a cycle too early.
    const struct {
        int station, band, steps;
        bool heard;
        std::int64_t cycleStart;
    } results[] = {
        {0, 0, 1, true, cycle},
        {4, 0, 2, true, cycle},
        {7, 0, 3, true, cycle},
        {10, 0, 4, true, cycle},
        {16, 1, 4, true, cycle},
        {17, 0, 0, false, cycle},
        {12, 0, 4, true, cycle - MsPerCycle},
    };
    // Out of sight first: other bands, not heard, too old.
    for (const auto& r : results)
        if (r.band != 0 || !r.heard || r.cycleStart != cycle)
            heard.TakeResult(Result(SlotOf(r.cycleStart, r.station, r.band), r.band, r.station,
                                    r.heard, r.steps));
    EXPECT_TRUE(rings.isHidden());
    EXPECT_EQ(w.Map(), plain);

    for (const auto& r : results)
        heard.TakeResult(
            Result(SlotOf(r.cycleStart, r.station, r.band), r.band, r.station, r.heard, r.steps));
    ASSERT_TRUE(rings.isVisible());
    const auto ringsAreAsShown = [&](int band) {
        const QImage map = w.Map();
        for (const auto& r : results) {
            const bool ring = r.band == band && r.heard && r.cycleStart == cycle;
            for (QPoint p : RingPixels(rings, r.station)) {
                if (ring)
                    EXPECT_EQ(QColor(map.pixel(p)), HeardColour(r.steps))
                        << r.station << " at " << p.x() << "," << p.y();
                else
                    EXPECT_EQ(map.pixel(p), plain.pixel(p)) << r.station;
            }
        }
    };
    ringsAreAsShown(0);
    // The ring is centred where the marker goes for its station.
    f.ShowBeacon(); // 12:33:00 on band 0 is New York's slot
    ASSERT_EQ(CurrentBeacon, 0);
    EXPECT_EQ(f.Image1->mapTo(&f, rings.CentreOf(0)), f.Mark->geometry().topLeft() + QPoint(5, 5));

    // Another band, and back.
    f.TabControl1->setCurrentIndex(1);
    ringsAreAsShown(1);
    f.TabControl1->setCurrentIndex(0);
    ringsAreAsShown(0);

    // A bigger window: the rings move with the map.
    f.resize(900, 600);
    QApplication::processEvents();
    ASSERT_EQ(rings.size(), f.Image1->size());
    ringsAreAsShown(0);
    f.resize(632, 453);
    QApplication::processEvents();

    // A cycle on, nothing newer heard: the rings go, at the slot start that shows the next station.
    w.SecondTickAt(now + MsPerCycle);
    EXPECT_TRUE(rings.isHidden());
    EXPECT_EQ(w.Map(), plain);
}

// The tabs' and the status bar's tooltips add what was last heard.
TEST(Heard, LastHeardInTooltips) {
    MapFolder folder;
    const std::int64_t now = TestDayAt(12, 34, 56); // band 0: 5Z4B (11); band 1: ZS6DN (10)
    TestWindow w(now);
    TForm1& f = *w.form;
    const QPoint onAirPanel = ToQRect(f.StatusBar->PanelRectOf(1)).center();
    const QString tab0 = QStringLiteral("5Z4B \u2014 Kilifi");
    EXPECT_EQ(toolTipAt(f.TabControl1, f.TabControl1->tabRect(0).center()), tab0);
    EXPECT_EQ(toolTipAt(f.StatusBar, onAirPanel), QString());

    // Heard 10 minutes before, down to 1 W; then not heard since.
    const std::int64_t slot = SlotOf(TestDayAt(12, 21, 0), 11, 0); // 12:22:50
    f.Heard()->TakeResult(Result(slot, 0, 11, true, 3, 6.3));
    f.Heard()->TakeResult(Result(slot + MsPerCycle, 0, 11, false, 0, -2));
    const QString heard = QStringLiteral("heard 12 min ago down to 1 W, +6 dB");
    EXPECT_EQ(toolTipAt(f.TabControl1, f.TabControl1->tabRect(0).center()), tab0 + '\n' + heard);
    EXPECT_EQ(toolTipAt(f.StatusBar, onAirPanel), heard);
    EXPECT_EQ(toolTipAt(f.TabControl1, f.TabControl1->tabRect(1).center()),
              QStringLiteral("ZS6DN \u2014 Pretoria"));
    // The UTC panel keeps its own.
    EXPECT_NE(toolTipAt(f.StatusBar, ToQRect(f.StatusBar->PanelRectOf(0)).center()), heard);
}

namespace {

// A folder of day logs under a private XDG_DATA_HOME, as the program finds it.
class LogFolder {
public:
    LogFolder()
        : previous_(qgetenv("XDG_DATA_HOME")), had_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", dir_.path().toLocal8Bit());
        QDir(dir_.path()).mkpath(QStringLiteral("halvaro"));
    }
    ~LogFolder() {
        if (had_)
            qputenv("XDG_DATA_HOME", previous_);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    // Writes the day's file with these lines after the header.
    void Write(std::int64_t dayUtcMs, const QStringList& lines) const {
        QFile file(QString::fromStdString(SlotLogFile(SlotLogFolder(), dayUtcMs).string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        if (file.size() == 0)
            file.write(QByteArray::fromStdString(std::string(SlotTableHeader)) + '\n');
        for (const QString& l : lines)
            file.write(l.toUtf8());
    }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool had_;
};

QString Row(const SlotResult& r) {
    return QString::fromStdString(SlotTableRow(r)) + '\n';
}

} // namespace

// The history window reads the last day's logs, skipping what it cannot read, colours each
// station's cycle by the steps heard, tells a cell's story on hovering, and takes new slots as
// they are measured without repainting for nothing.
TEST(Heard, HistoryFromTheLogs) {
    MapFolder folder;
    LogFolder logs;
    const std::int64_t now = TestDayAt(0, 40, 5); // just after midnight: yesterday's file counts
    const std::int64_t lastCycle = CycleOf(now) * MsPerCycle;
    const std::int64_t columnOf0 = CycleOf(now) - (CyclesPerDay - 1);
    const auto column = [&](std::int64_t cycleStart) {
        return int(CycleOf(cycleStart) - columnOf0);
    };

    const std::int64_t yesterday = lastCycle - 100 * MsPerCycle;
    const std::int64_t tooOld = lastCycle - CyclesPerDay * MsPerCycle;
    const std::int64_t today = lastCycle - 2 * MsPerCycle;
    logs.Write(yesterday, {Row(Result(SlotOf(tooOld, 3, 0), 0, 3, true, 4, 9)),
                           Row(Result(SlotOf(yesterday, 3, 0), 0, 3, true, 2, 7.5)),
                           QStringLiteral("garbage\n"),
                           Row(Result(SlotOf(yesterday, 5, 2), 2, 5, true, 4, 20))});
    logs.Write(today,
               {Row(Result(SlotOf(today, 3, 0), 0, 3, false, 0, -4.25)), QStringLiteral("\t\t\t\n"),
                Row(Result(SlotOf(today, 8, 0), 0, 8, true, 1, 1)),
                Row(Result(SlotOf(today, 9, 0), 0, 9, true, 3, 12)).left(30)}); // torn

    TestWindow w(now);
    TForm1& f = *w.form;
    f.HistoryItem->trigger();
    HistoryWindow* history = f.Heard()->HistoryView();
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->Bands()->currentIndex(), 0);
    ASSERT_TRUE(WaitFor([&] { return !history->ReadingLogs(); }));
    EXPECT_TRUE(history->Note()->text().startsWith(
        QStringLiteral("3 problem(s) reading the logs; the first: ")))
        << history->Note()->text().toStdString();
    HistoryGrid& grid = *history->Grid();

    const auto colourAt = [&grid](int station, int col) {
        return QColor(grid.grab().toImage().pixel(grid.CellRect(station, col).center()));
    };
    const struct {
        int band, station;
        std::int64_t cycleStart;
        QColor colour;
        const char* text;
    } cells[] = {
        {0, 3, yesterday, HeardColour(2),
         "KH6WO 2024-06-20 19:39 UTC: heard down to 10 W (2 steps), +7.5 dB"},
        {0, 3, today, NotHeardColour(), "KH6WO 2024-06-21 00:33 UTC: not heard, -4.2 dB"},
        {0, 8, today, HeardColour(1),
         "VR2HK 2024-06-21 00:34 UTC: heard down to 100 W (1 step), +1.0 dB"},
        {0, 9, today, NotMeasuredColour(), "4S7B 2024-06-21 00:34 UTC: not measured"},
        {0, 3, tooOld + MsPerCycle, NotMeasuredColour(),
         "KH6WO 2024-06-20 00:42 UTC: not measured"},
        {2, 5, yesterday, HeardColour(4),
         "VK6RBP 2024-06-20 19:40 UTC: heard down to 0.1 W (4 steps), +20.0 dB"},
        {2, 3, yesterday, NotMeasuredColour(), "KH6WO 2024-06-20 19:39 UTC: not measured"},
    };
    for (int band : {0, 2}) {
        history->Bands()->setCurrentIndex(band);
        ASSERT_EQ(grid.Band(), band);
        for (const auto& c : cells) {
            if (c.band != band)
                continue;
            const QRect cell = grid.CellRect(c.station, column(c.cycleStart));
            EXPECT_EQ(colourAt(c.station, column(c.cycleStart)), c.colour) << c.text;
            EXPECT_EQ(grid.TextAt(cell.center()).toStdString(), c.text);
            EXPECT_EQ(toolTipAt(&grid, cell.center()).toStdString(), c.text);
        }
    }
    EXPECT_EQ(toolTipAt(&grid, QPoint(2, 2)), QString()); // no cell there

    // A slot measured now lands in the rightmost column; nothing changed, nothing repainted.
    history->Bands()->setCurrentIndex(0);
    const int paints = grid.Paints();
    grid.Refresh();
    EXPECT_EQ(grid.Paints(), paints);
    f.Heard()->TakeResult(Result(SlotOf(lastCycle, 14, 0), 0, 14, true, 3, 5));
    EXPECT_EQ(grid.Paints(), paints + 1);
    EXPECT_EQ(colourAt(14, CyclesPerDay - 1), HeardColour(3));
}

// A missing folder is no history and no complaint.
TEST(Heard, HistoryWithoutLogs) {
    MapFolder folder;
    LogFolder logs;
    QDir(QString::fromStdString(SlotLogFolder().string())).removeRecursively();
    TestWindow w(noon);
    w.form->HistoryItem->trigger();
    HistoryWindow* history = w.form->Heard()->HistoryView();
    ASSERT_TRUE(history);
    ASSERT_TRUE(WaitFor([&] { return !history->ReadingLogs(); }));
    EXPECT_TRUE(history->Note()->text().isEmpty());
    HistoryGrid& grid = *history->Grid();
    const QImage picture = grid.grab().toImage();
    for (int s : {0, 17})
        for (int c : {0, CyclesPerDay - 1})
            EXPECT_EQ(QColor(picture.pixel(grid.CellRect(s, c).center())), NotMeasuredColour());
}

namespace {

// The window with its listening dialog opened from the menu; the user's choices are remembered, and
// the logs kept, in folders of the test's own, not in the tester's home.
struct DialogOpened {
    MapFolder folder;
    LogFolder logs; // where listening keeps its lock
    QTemporaryDir settingsDir;
    bool settingsMoved = [this] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        return true;
    }();
    TestWindow w{noon};
    TForm1& f = *w.form;
    Listening& listening = *f.Listen();
    ListenDialog* dialog = [this] {
        f.ListenItem->trigger();
        return f.Heard()->Dialog();
    }();
};

} // namespace

// The dialog shows what Listening offers and says, and starts, moves and stops it.
TEST(Heard, ListenDialog) {
    DialogOpened opened;
    TForm1& f = opened.f;
    Listening& listening = opened.listening;
    ListenDialog* dialog = opened.dialog;
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Pitch()->value(), Listening::DefaultPitchHz);
    EXPECT_EQ(dialog->Pitch()->minimum(), 300);
    EXPECT_EQ(dialog->Pitch()->maximum(), 1500);
    EXPECT_FALSE(dialog->OnOff()->isChecked());
    EXPECT_EQ(dialog->State()->text(), QStringLiteral("Off"));

    emit listening.sourcesListed(
        {{QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")},
         {QStringLiteral("nullsink.monitor"), QStringLiteral("Monitor of Null Output")}});
    ASSERT_EQ(dialog->Sources()->count(), 2);
    EXPECT_EQ(dialog->Sources()->currentIndex(), 0); // the default first
    EXPECT_EQ(dialog->Sources()->itemText(1), QStringLiteral("Monitor of Null Output"));
    dialog->Sources()->setCurrentIndex(1);
    emit dialog->Sources()->activated(1);
    EXPECT_FALSE(listening.IsOn()); // choosing is not starting

    dialog->OnOff()->click();
    EXPECT_TRUE(listening.IsOn());
    EXPECT_EQ(listening.Source(), QStringLiteral("nullsink.monitor"));
    EXPECT_EQ(listening.PitchHz(), Listening::DefaultPitchHz);
    dialog->Pitch()->setValue(900);
    emit dialog->Pitch()->editingFinished();
    EXPECT_EQ(listening.PitchHz(), 900);
    EXPECT_EQ(listening.Source(), QStringLiteral("nullsink.monitor"));
    {
        const QSettings remembered(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
        EXPECT_EQ(remembered.value(QStringLiteral("listening/source")).toString(),
                  QStringLiteral("nullsink.monitor"));
        EXPECT_EQ(remembered.value(QStringLiteral("listening/pitch")).toDouble(), 900);
    }

    emit listening.levelChanged(-20);
    EXPECT_EQ(dialog->Level()->value(), 600);
    EXPECT_EQ(dialog->Level()->text(), QStringLiteral("-20 dBFS"));
    emit listening.levelChanged(5);
    EXPECT_EQ(dialog->Level()->value(), dialog->Level()->maximum());
    emit listening.stateChanged(QStringLiteral("source gone"));
    EXPECT_EQ(dialog->State()->text(), QStringLiteral("Paused: source gone"));
    emit listening.stateChanged(QString());
    EXPECT_EQ(dialog->State()->text(), QStringLiteral("Listening"));
    // A new list keeps the source listened to.
    emit listening.sourcesListed(
        {{QStringLiteral("nullsink.monitor"), QStringLiteral("Monitor of Null Output")},
         {QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")}});
    EXPECT_EQ(dialog->Sources()->currentIndex(), 0);
    EXPECT_EQ(dialog->Sources()->currentData().toString(), QStringLiteral("nullsink.monitor"));

    dialog->OnOff()->click();
    EXPECT_FALSE(listening.IsOn());
    EXPECT_EQ(dialog->State()->text(), QStringLiteral("Off"));
    EXPECT_EQ(dialog->Level()->value(), 0);
    // Opened again: the same dialog.
    dialog->close();
    f.ListenItem->trigger();
    EXPECT_EQ(f.Heard()->Dialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
}

// Band hopping in the dialog: off at first, the two patterns by name, CW mode only with one of
// them, and the choice remembered for the next start.
TEST(Heard, ListenDialogBandHopping) {
    DialogOpened opened;
    Listening& listening = opened.listening;
    ListenDialog* dialog = opened.dialog;
    ASSERT_TRUE(dialog);
    QComboBox& hopping = *dialog->Hopping();
    ASSERT_EQ(hopping.count(), 3);
    EXPECT_EQ(hopping.itemText(0), QStringLiteral("Off"));
    EXPECT_EQ(hopping.itemText(1), QStringLiteral("Follow one station across the bands"));
    EXPECT_EQ(hopping.itemText(2), QStringLiteral("One band per cycle"));
    EXPECT_EQ(hopping.currentIndex(), 0);
    EXPECT_EQ(listening.Hopping(), HopPattern::Off);
    EXPECT_FALSE(dialog->CwMode()->isChecked());
    EXPECT_FALSE(dialog->CwMode()->isEnabled());

    const struct {
        int item;
        bool cwMode;
        HopPattern pattern;
        const char* remembered;
    } steps[] = {{1, false, HopPattern::FollowStation, "station"},
                 {1, true, HopPattern::FollowStation, "station"},
                 {2, true, HopPattern::BandPerCycle, "cycle"},
                 {0, true, HopPattern::Off, "off"}}; // the tick kept, greyed out
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        hopping.setCurrentIndex(step.item);
        emit hopping.activated(step.item);
        if (dialog->CwMode()->isChecked() != step.cwMode)
            dialog->CwMode()->click();
        EXPECT_EQ(listening.Hopping(), step.pattern);
        EXPECT_EQ(listening.HoppingSetsCwMode(), step.cwMode);
        EXPECT_EQ(dialog->CwMode()->isEnabled(), step.pattern != HopPattern::Off);
        const QSettings remembered(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
        EXPECT_EQ(remembered.value(QStringLiteral("listening/hop")).toString(),
                  QLatin1String(step.remembered));
        // The next start finds it so.
        const Listening next;
        EXPECT_EQ(next.Hopping(), step.pattern);
    }
    EXPECT_FALSE(listening.IsOn()); // choosing hopping is not starting to listen
}

// The band the receiver is on is the receiver's: chosen in the dialog (the five bands),
// remembered, and left alone by the band tabs, which only change what is viewed.
TEST(Heard, ListenDialogReceiverOn) {
    DialogOpened opened;
    Listening& listening = opened.listening;
    ListenDialog* dialog = opened.dialog;
    ASSERT_TRUE(dialog);
    QComboBox& receiverOn = *dialog->ReceiverOn();
    ASSERT_EQ(receiverOn.count(), BandCount);
    EXPECT_EQ(receiverOn.itemText(0), QStringLiteral("14.100 MHz"));
    EXPECT_EQ(receiverOn.itemText(4), QStringLiteral("28.200 MHz"));
    EXPECT_EQ(receiverOn.currentIndex(), 0);
    EXPECT_EQ(listening.ReceiverBand(), 0);
    receiverOn.setCurrentIndex(3);
    emit receiverOn.activated(3);
    EXPECT_EQ(listening.ReceiverBand(), 3);
    for (int tab : {1, 4, 0}) {
        opened.f.TabControl1->setCurrentIndex(tab);
        EXPECT_EQ(listening.ReceiverBand(), 3) << "a tab clicked to look";
    }
    const QSettings remembered(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
    EXPECT_EQ(remembered.value(QStringLiteral("listening/receiverBand")).toInt(), 3);
    EXPECT_EQ(Listening().ReceiverBandChosen(), 3);
    // The receiver's rigctld, while it answers, says where it is; off the beacon bands nothing
    // is measured.
    listening.ReceiverRead(21'150'000);
    EXPECT_EQ(listening.ReceiverBand(), 2);
    listening.ReceiverRead(7'030'000);
    EXPECT_EQ(listening.ReceiverBand(), std::nullopt);
}

// The audio's delay: found by default (nothing written), or set by the user, which is remembered;
// the line says how it stands.
TEST(Heard, ListenDialogAudioDelay) {
    DialogOpened opened;
    Listening& listening = opened.listening;
    ListenDialog* dialog = opened.dialog;
    ASSERT_TRUE(dialog);
    const QSettings remembered(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
    QComboBox& mode = *dialog->DelayMode();
    QDoubleSpinBox& seconds = *dialog->DelaySeconds();
    EXPECT_EQ(mode.currentIndex(), 0) << "found by default";
    EXPECT_FALSE(seconds.isEnabled());
    EXPECT_EQ(listening.DelaySet(), std::nullopt);
    EXPECT_FALSE(remembered.contains(QStringLiteral("listening/delay")));

    seconds.setValue(1.8);
    mode.setCurrentIndex(1);
    emit mode.activated(1);
    EXPECT_TRUE(seconds.isEnabled());
    ASSERT_TRUE(listening.DelaySet().has_value());
    EXPECT_NEAR(*listening.DelaySet(), 1800, 1e-6);
    EXPECT_EQ(listening.DelayNow().fixedMs, listening.DelaySet());
    EXPECT_NEAR(remembered.value(QStringLiteral("listening/delay")).toDouble(), 1.8, 1e-9);
    EXPECT_EQ(Listening().DelaySet(), listening.DelaySet()) << "remembered for the next start";
    seconds.setValue(2.5);
    emit seconds.editingFinished();
    EXPECT_NEAR(*listening.DelaySet(), 2500, 1e-6);
    mode.setCurrentIndex(0);
    emit mode.activated(0);
    EXPECT_EQ(listening.DelaySet(), std::nullopt);
    EXPECT_EQ(Listening().DelaySet(), std::nullopt);

    using D = Listening::Delay;
    const struct {
        bool on;
        D delay;
        const char* line;
    } lines[] = {
        {false, {}, ""},
        {true, {}, "finding the audio's delay\u2026"},
        {true, {std::nullopt, true, 230, false}, "audio 0.2 s late"},
        {true, {std::nullopt, true, -400, false}, "audio 0.4 s early"},
        {true, {std::nullopt, true, 1800, false}, "audio 1.8 s late \u2014 a web receiver?"},
        {true, {1500, true, 1500, false}, "set to 1.5 s late"},
        {true,
         {std::nullopt, false, 0, true},
         "finding the audio's delay\u2026; the keying keeps being found at the search's edge: "
         "the delay may be more than 5 s"},
    };
    for (const auto& l : lines)
        EXPECT_EQ(DelayLine(l.on, l.delay), QString::fromUtf8(l.line)) << l.line;
}

// Listening on: its slots go onto the map, and, the first time, what the day's logs hold too.
TEST(Heard, ListeningFeedsTheMap) {
    MapFolder folder;
    LogFolder logs;
    const std::int64_t cycle = noon + 5 * MsPerCycle;
    const std::int64_t now = cycle + MsPerCycle + 30'000;
    logs.Write(cycle, {Row(Result(SlotOf(cycle, 7, 0), 0, 7, true, 2, 4)),
                       Row(Result(SlotOf(cycle - MsPerCycle, 9, 0), 0, 9, true, 4, 4))});
    TestWindow w(now);
    TForm1& f = *w.form;
    Listening& listening = *f.Listen();
    const HeardRings& rings = *f.Heard()->Rings();
    EXPECT_TRUE(rings.isHidden()); // off: nothing read

    listening.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
    ASSERT_TRUE(listening.IsOn());
    QApplication::processEvents();
    ASSERT_TRUE(WaitFor([&] { return !f.Heard()->ReadingLogs(); }));
    std::array<int, 18> expected{};
    expected[7] = 2; // station 9's slot is older than the last cycle
    EXPECT_EQ(rings.Shown(), expected);
    EXPECT_TRUE(rings.isVisible());
    EXPECT_EQ(f.Heard()->LastHeard(9, 0), "heard 5 min ago down to 0.1 W, +4 dB");

    emit listening.slotMeasured(Result(SlotOf(cycle + MsPerCycle, 1, 0), 0, 1, true, 3));
    expected[1] = 3;
    EXPECT_EQ(rings.Shown(), expected);
    listening.Stop(false);
}

namespace {

// The history window opened from the menu at `now`, its logs read.
struct HistoryOpened {
    explicit HistoryOpened(std::int64_t now) : w(now) {
        w.form->HistoryItem->trigger();
        history = w.form->Heard()->HistoryView();
        EXPECT_TRUE(history && WaitFor([this] { return !history->ReadingLogs(); }));
    }
    MapFolder folder;
    LogFolder logs;
    TestWindow w;
    HistoryWindow* history = nullptr;
};

const HistoryGrid::Label* labelOf(const QList<HistoryGrid::Label>& labels, const QString& text) {
    for (const HistoryGrid::Label& l : labels)
        if (l.text == text)
            return &l;
    return nullptr;
}

} // namespace

// Above the cells, the time in UTC: the date of each day shown from where it begins, the day's
// boundary at 00:00, the hours at their columns and "now" at the right; no text covers another.
// Each row is named by the station's call sign and place.
TEST(Heard, HistoryTimeAxisAndPlaces) {
    const struct {
        std::int64_t now;
        const char *earlier, *later; // the dates shown
    } cases[] = {
        {TestDayAt(0, 40, 5), "2024-06-20", "2024-06-21"},
        {TestDayAt(12, 1, 0), "2024-06-20", "2024-06-21"},
        {TestDayAt(23, 58, 30), nullptr, "2024-06-21"}, // the day on view starts in the grid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        HistoryOpened opened(c.now);
        ASSERT_TRUE(opened.history);
        const HistoryGrid& grid = *opened.history->Grid();
        const QList<HistoryGrid::Label> labels = grid.AxisLabels();
        const QRect firstCell = grid.CellRect(0, 0), lastCell = grid.CellRect(0, CyclesPerDay - 1);
        for (const HistoryGrid::Label& l : labels) {
            EXPECT_TRUE(grid.rect().contains(l.rect)) << l.text.toStdString();
            EXPECT_LE(l.rect.bottom(), firstCell.top()) << l.text.toStdString();
            for (const HistoryGrid::Label& other : labels)
                EXPECT_TRUE(&l == &other || !l.rect.intersects(other.rect))
                    << l.text.toStdString() << " covers " << other.text.toStdString();
        }
        const auto* utc = labelOf(labels, QStringLiteral("UTC"));
        ASSERT_TRUE(utc);
        EXPECT_LT(utc->rect.right(), firstCell.left());
        const auto* now = labelOf(labels, QStringLiteral("now"));
        ASSERT_TRUE(now);
        EXPECT_GE(now->rect.right(), lastCell.left());
        EXPECT_LE(now->rect.right(), lastCell.right() + 1);

        // 00:00 of the later day: its column, the boundary, its hour and its date there.
        const std::int64_t midnight = TestDayAt(0, 0, 0);
        const int column = int(CycleOf(midnight) - (CycleOf(c.now) - (CyclesPerDay - 1)));
        const auto boundary = grid.DayBoundaryX();
        ASSERT_TRUE(boundary);
        if (column >= 0 && column < CyclesPerDay) {
            EXPECT_EQ(*boundary, grid.CellRect(0, column).left());
            const auto* later = labelOf(labels, QLatin1String(c.later));
            ASSERT_TRUE(later);
            EXPECT_LE(std::abs(later->rect.left() - *boundary), later->rect.width());
        }
        if (c.earlier) {
            const auto* earlier = labelOf(labels, QLatin1String(c.earlier));
            ASSERT_TRUE(earlier);
            EXPECT_EQ(earlier->rect.left(), firstCell.left());
        }
        // Each hour shown is centred on the column its hour starts.
        int hours = 0;
        for (int h = 0; h < 24; ++h) {
            const auto* hour = labelOf(labels, QStringLiteral("%1:00").arg(h, 2, 10, QChar('0')));
            if (!hour)
                continue;
            ++hours;
            const std::int64_t cycle = (CycleOf(c.now) / 480 * 480) + h * 20;
            const std::int64_t inGrid = cycle > CycleOf(c.now) ? cycle - 480 : cycle;
            const int x = grid.CellRect(0, int(inGrid - (CycleOf(c.now) - 479))).left();
            EXPECT_LE(std::abs(hour->rect.center().x() - x), 1) << h;
        }
        EXPECT_GE(hours, 6);
    }

    HistoryOpened opened(noon);
    const HistoryGrid& grid = *opened.history->Grid();
    EXPECT_EQ(HistoryGrid::RowName(0), QStringLiteral("4U1UN  New York"));
    EXPECT_EQ(HistoryGrid::RowName(17), QStringLiteral("YV5B  Caracas"));
    for (int s = 0; s < 18; ++s)
        EXPECT_LT(grid.fontMetrics().horizontalAdvance(HistoryGrid::RowName(s)),
                  grid.CellRect(s, 0).left());
}

// In the history, a slot not heard but heard with the cycles before combined is a cell of a
// fainter colour, which the legend names and hovering explains; other cells are as they were.
TEST(Heard, HistoryCombinedLayer) {
    const std::int64_t now = TestDayAt(12, 40, 5);
    HistoryOpened opened(now);
    ASSERT_TRUE(opened.history);
    HistoryWindow& history = *opened.history;
    HistoryGrid& grid = *history.Grid();
    Listening& listening = *opened.w.form->Listen();
    const std::int64_t cycle = CycleOf(now) * MsPerCycle - 2 * MsPerCycle; // 12:33
    const int column = CyclesPerDay - 3;

    EXPECT_NE(CombinedHeardColour(), NotHeardColour());
    EXPECT_NE(CombinedHeardColour(), NotMeasuredColour());
    for (int steps = 1; steps <= 4; ++steps)
        EXPECT_NE(CombinedHeardColour(), HeardColour(steps));
    EXPECT_TRUE(history.Legend()->text().contains(CombinedHeardColour().name()));
    EXPECT_TRUE(history.Legend()->text().contains(QStringLiteral("heard only over 9\u201315 min")));

    const struct {
        int station;
        std::optional<SlotResult> slot;
        std::vector<CyclesHeard> combined;
        QColor colour;
        const char* text;
    } cells[] = {
        {3,
         Result(SlotOf(cycle, 3, 0), 0, 3, false, 0, -28),
         {Cycles(SlotOf(cycle, 3, 0), 0, 3, 3, false, -29),
          Cycles(SlotOf(cycle, 3, 0), 0, 3, 5, true, -30.12)},
         CombinedHeardColour(),
         "KH6WO 2024-06-21 12:33 UTC: not heard, -28.0 dB; heard over the last 5 cycles (15 min), "
         "-30.1 dB"},
        {4,
         Result(SlotOf(cycle, 4, 0), 0, 4, false, 0, -25),
         {Cycles(SlotOf(cycle, 4, 0), 0, 4, 3, true, -26),
          Cycles(SlotOf(cycle, 4, 0), 0, 4, 5, true, -27)},
         CombinedHeardColour(),
         "ZL6B 2024-06-21 12:33 UTC: not heard, -25.0 dB; heard over the last 3 cycles (9 min), "
         "-26.0 dB"},
        {5,
         Result(SlotOf(cycle, 5, 0), 0, 5, false, 0, -20),
         {Cycles(SlotOf(cycle, 5, 0), 0, 5, 3, false, -21),
          Cycles(SlotOf(cycle, 5, 0), 0, 5, 5, false, -22)},
         NotHeardColour(),
         "VK6RBP 2024-06-21 12:33 UTC: not heard, -20.0 dB"},
        {6,
         Result(SlotOf(cycle, 6, 0), 0, 6, true, 2, 3),
         {Cycles(SlotOf(cycle, 6, 0), 0, 6, 3, true, 5)},
         HeardColour(2),
         "JA2IGY 2024-06-21 12:34 UTC: heard down to 10 W (2 steps), +3.0 dB"},
        {8,
         std::nullopt,
         {Cycles(SlotOf(cycle, 8, 0), 0, 8, 5, true, -30)},
         NotMeasuredColour(),
         "VR2HK 2024-06-21 12:34 UTC: not measured"},
    };
    for (const auto& c : cells) {
        if (c.slot)
            emit listening.slotMeasured(*c.slot);
        for (const CyclesHeard& combined : c.combined) {
            const int paints = grid.Paints();
            emit listening.cyclesCombined(combined);
            EXPECT_EQ(grid.Paints(), paints + 1) << c.text; // the window follows as they come
        }
    }
    const QImage picture = grid.grab().toImage();
    for (const auto& c : cells) {
        const QRect cell = grid.CellRect(c.station, column);
        EXPECT_EQ(QColor(picture.pixel(cell.center())), c.colour) << c.text;
        EXPECT_EQ(grid.TextAt(cell.center()).toStdString(), c.text);
        EXPECT_EQ(toolTipAt(&grid, cell.center()).toStdString(), c.text);
    }
    // On another band, none of it.
    history.Bands()->setCurrentIndex(1);
    EXPECT_EQ(QColor(grid.grab().toImage().pixel(grid.CellRect(3, column).center())),
              NotMeasuredColour());
}

// The grid takes the window's room as it grows; in a window too small for it, it scrolls beneath
// the legend, which stays whole and covers no row.
TEST(Heard, HistoryGridGrowsAndTheLegendKeepsClear) {
    HistoryOpened opened(noon);
    HistoryWindow& history = *opened.history;
    const HistoryGrid& grid = *history.Grid();
    const auto legendClear = [&] {
        QApplication::processEvents();
        const QRect legend(history.Legend()->mapTo(&history, QPoint()), history.Legend()->size());
        const QRect visible = grid.visibleRegion().boundingRect();
        ASSERT_FALSE(visible.isEmpty());
        const QRect shown(grid.mapTo(&history, visible.topLeft()), visible.size());
        EXPECT_FALSE(legend.intersects(shown)) << legend.y() << "+" << legend.height() << " over "
                                               << shown.y() << "+" << shown.height();
        EXPECT_TRUE(history.rect().contains(legend));
        EXPECT_GE(history.Legend()->height(),
                  history.Legend()->heightForWidth(history.Legend()->width()));
    };
    legendClear();
    const QRect before = grid.CellRect(17, CyclesPerDay - 1);

    history.resize(history.width() + 500, history.height() + 300);
    legendClear();
    const QRect after = grid.CellRect(17, CyclesPerDay - 1);
    EXPECT_GT(after.right(), before.right() + 400);
    EXPECT_GT(after.bottom(), before.bottom() + 200);
    EXPECT_GT(grid.CellRect(0, 0).height(), HistoryGrid::MinCellHeight);
    EXPECT_LE(after.right(), grid.mapFrom(&history, QPoint(history.width(), 0)).x());

    history.resize(400, 200);
    QApplication::processEvents();
    EXPECT_EQ(history.size(), QSize(400, 200));
    legendClear();
    // Every cell is still there, at its least, to scroll to; "now" in view.
    const QRect nowShown = grid.visibleRegion().boundingRect();
    EXPECT_TRUE(nowShown.contains(grid.CellRect(0, CyclesPerDay - 1)));
    EXPECT_GE(grid.CellRect(0, 1).left() - grid.CellRect(0, 0).left(), HistoryGrid::MinCellWidth);
    EXPECT_GE(grid.CellRect(0, 0).height(), HistoryGrid::MinCellHeight);
}

// Escape and Ctrl+W close the history window, wherever its focus is.
TEST(Heard, HistoryClosesOnEscapeAndCtrlW) {
    HistoryOpened opened(noon);
    HistoryWindow& history = *opened.history;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
    } keys[] = {{Qt::Key_Escape, Qt::NoModifier, history.Bands()},
                {Qt::Key_W, Qt::ControlModifier, history.Bands()},
                {Qt::Key_Escape, Qt::NoModifier, history.Grid()},
                {Qt::Key_W, Qt::ControlModifier, &history}};
    for (const auto& k : keys) {
        opened.w.form->HistoryItem->trigger();
        ASSERT_EQ(opened.w.form->Heard()->HistoryView(), &history);
        ASSERT_TRUE(history.isVisible());
        QTest::keyClick(k.focus, k.key, k.modifiers);
        EXPECT_FALSE(history.isVisible()) << k.key;
    }
    QTest::keyClick(opened.w.form.get(), Qt::Key_Escape); // the main window stays
    EXPECT_TRUE(opened.w.form->isVisible());
}

// A big log is read while the window goes on: shown at once with a note, painted, its events
// served, and the cells filled when the read ends; closed before that, the read is dropped.
TEST(Heard, HistoryReadsABigLogWithoutHoldingTheWindow) {
    MapFolder folder;
    LogFolder logs;
    const std::int64_t now = TestDayAt(18, 0, 5);
    const std::int64_t lastCycle = CycleOf(now) * MsPerCycle;
    {
        QStringList rows;
        // Each band, station and cycle of the last 15 hours, again and again.
        for (int i = 0; i < 200'000; ++i) {
            const int band = i % 5, station = i / 5 % 18;
            const std::int64_t cycleStart = lastCycle - (i / 90 % 300) * MsPerCycle;
            rows << Row(
                Result(SlotOf(cycleStart, station, band), band, station, true, 1 + band % 4));
        }
        logs.Write(now, rows);
    }
    TestWindow w(now);
    for (bool closeAtOnce : {true, false}) {
        SCOPED_TRACE(closeAtOnce);
        w.form->HistoryItem->trigger();
        HistoryWindow* history = w.form->Heard()->HistoryView();
        ASSERT_TRUE(history);
        EXPECT_TRUE(history->isVisible());
        EXPECT_TRUE(history->ReadingLogs());
        EXPECT_EQ(history->Note()->text(), QStringLiteral("Reading the logs\u2026"));
        if (closeAtOnce) {
            history->close();
            ASSERT_TRUE(WaitFor([&] { return !history->ReadingLogs(); }));
            EXPECT_TRUE(w.form->Heard()->History().Empty());
            continue;
        }
        // The window's own work goes on during the read: a timer's ticks, the grid painted.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(0);
        const QImage during = history->Grid()->grab().toImage();
        EXPECT_EQ(QColor(during.pixel(history->Grid()->CellRect(0, CyclesPerDay - 1).center())),
                  NotMeasuredColour());
        ASSERT_TRUE(WaitFor([&] { return !history->ReadingLogs(); }));
        EXPECT_GT(ticks, 0);
        EXPECT_TRUE(history->Note()->text().isEmpty());
        HistoryGrid& grid = *history->Grid();
        for (int band = 0; band < 5; ++band) {
            history->Bands()->setCurrentIndex(band);
            EXPECT_EQ(
                QColor(grid.grab().toImage().pixel(grid.CellRect(0, CyclesPerDay - 1).center())),
                HeardColour(1 + band % 4))
                << band;
        }
    }
}

// The rings' legend, a ring across the map's edge, and a ring's tooltip.
TEST(Heard, RingsExplainedAndWrappedAtTheEdge) {
    MapFolder folder(900, 450);
    const std::int64_t cycle = noon + 10 * MsPerCycle;
    const std::int64_t now = cycle + MsPerCycle + 500; // New York's slot on band 0
    PlainWindow w(now);
    TForm1& f = *w.form;
    const QImage plain = w.Map();
    HeardView& heard = *f.Heard();
    const HeardRings& rings = *heard.Rings();
    // Kilifi heard a minute ago down to 1 W; Masterton, at 175.6° E, down to 100 W.
    heard.TakeResult(Result(SlotOf(cycle, 11, 0), 0, 11, true, 3, -12.3));
    heard.TakeResult(Result(SlotOf(cycle, 4, 0), 0, 4, true, 1, 9));
    ASSERT_TRUE(rings.isVisible());
    const QImage map = w.Map();

    // The legend: a ring of each colour, over what was plain map.
    const QRect legend = rings.LegendRect();
    ASSERT_TRUE(f.Image1->rect().contains(legend));
    EXPECT_NE(map.copy(legend), plain.copy(legend));
    for (int steps = 1; steps <= 4; ++steps) {
        const QPoint c = rings.LegendRingCentre(steps);
        bool found = false;
        for (int dx = -6; dx <= 6 && !found; ++dx)
            found = QColor(map.pixel(c + QPoint(dx, 0))) == HeardColour(steps);
        EXPECT_TRUE(found) << steps;
    }

    // Masterton's ring, cut by the right edge, goes on at the left edge.
    const QPoint masterton = rings.CentreOf(4);
    ASSERT_GT(masterton.x() + HeardRings::Radius, map.width() - 1);
    const QPoint acrossTheEdge(masterton.x() - map.width() + HeardRings::Radius, masterton.y());
    ASSERT_GE(acrossTheEdge.x(), 0);
    EXPECT_EQ(QColor(map.pixel(acrossTheEdge)), HeardColour(1));

    // A ring tells whose it is and what was heard, on either side of the edge.
    const QString kilifi =
        QStringLiteral("5Z4B \u2014 Kilifi\nheard 1 min ago down to 1 W, -12 dB");
    EXPECT_EQ(toolTipAt(f.Image1, rings.CentreOf(11) + QPoint(HeardRings::Radius, 0)), kilifi);
    EXPECT_EQ(toolTipAt(f.Image1, acrossTheEdge).section('\n', 0, 0),
              QStringLiteral("ZL6B \u2014 Masterton"));
    EXPECT_EQ(toolTipAt(f.Image1, rings.CentreOf(11) + QPoint(40, 40)), QString());

    // No rings, no legend.
    w.SecondTickAt(now + MsPerCycle);
    EXPECT_TRUE(rings.isHidden());
    EXPECT_EQ(w.Map().copy(legend), plain.copy(legend));
}

// A station heard in the last cycle only with its slots of the cycles before combined gets a
// faint ring, which the legend explains and a tooltip tells of; a station with a ring of its own
// keeps it; a cycle on, they go, and the map is plain again.
TEST(Heard, FaintRingsOnTheMap) {
    MapFolder folder(900, 450);
    const std::int64_t cycle = noon + 10 * MsPerCycle;
    const std::int64_t now = cycle + MsPerCycle + 500;
    PlainWindow w(now);
    TForm1& f = *w.form;
    const QImage plain = w.Map();
    HeardView& heard = *f.Heard();
    const HeardRings& rings = *heard.Rings();
    Listening& listening = *f.Listen();
    const std::array<bool, 18> noFaintRing{};

    // Novosibirsk heard in its slot a cycle too early; in the last cycle not heard in its slot,
    // nor over 3 cycles. Pretoria heard over neither; Lima over 5 cycles on another band.
    const std::int64_t novosibirsk = SlotOf(cycle, 7, 0);
    heard.TakeResult(Result(novosibirsk - MsPerCycle, 0, 7, true, 3, 2));
    heard.TakeResult(Result(novosibirsk, 0, 7, false, 0, -28));
    heard.TakeCycles(Cycles(novosibirsk, 0, 7, 3, false, -29));
    heard.TakeCycles(Cycles(SlotOf(cycle, 10, 0), 0, 10, 3, false));
    heard.TakeCycles(Cycles(SlotOf(cycle, 10, 0), 0, 10, 5, false));
    heard.TakeCycles(Cycles(SlotOf(cycle, 16, 1), 1, 16, 5, true));
    EXPECT_TRUE(rings.isHidden());
    EXPECT_EQ(rings.ShownCombined(), noFaintRing);
    EXPECT_EQ(w.Map(), plain);

    // Novosibirsk heard over 5 cycles, as listening tells it; New York heard in its slot and
    // over 3 cycles.
    emit listening.cyclesCombined(Cycles(novosibirsk, 0, 7, 5, true, -30.2));
    heard.TakeResult(Result(SlotOf(cycle, 0, 0), 0, 0, true, 2, 3));
    heard.TakeCycles(Cycles(SlotOf(cycle, 0, 0), 0, 0, 3, true, 4));
    ASSERT_TRUE(rings.isVisible());
    std::array<int, 18> steps{};
    steps[0] = 2;
    std::array<bool, 18> faint{};
    faint[7] = true;
    EXPECT_EQ(rings.Shown(), steps);
    EXPECT_EQ(rings.ShownCombined(), faint);

    // The faint ring: the 100 W colour, the map seen through it; thinner than a ring of its own.
    const QImage map = w.Map();
    const QColor over = HeardRings::CombinedColour();
    ASSERT_GT(over.alpha(), 60);
    ASSERT_LT(over.alpha(), 200);
    const auto blend = [&over](QColor under, QColor seen) {
        const double a = over.alphaF();
        for (auto [o, u, s] : {std::tuple{over.red(), under.red(), seen.red()},
                               {over.green(), under.green(), seen.green()},
                               {over.blue(), under.blue(), seen.blue()}})
            if (std::abs(int(std::lround(o * a + u * (1 - a))) - s) > 2)
                return false;
        return true;
    };
    for (QPoint p : RingPixels(rings, 7))
        EXPECT_TRUE(blend(QColor(plain.pixel(p)), QColor(map.pixel(p))))
            << QColor(map.pixel(p)).name().toStdString() << " at " << p.x() << "," << p.y();
    for (QPoint p : RingPixels(rings, 0))
        EXPECT_EQ(QColor(map.pixel(p)), HeardColour(2));
    const auto ringWidth = [&](int station) {
        int width = 0;
        for (int r = 0; r <= HeardRings::Radius + HeardRings::PenWidth; ++r) {
            const QPoint p = rings.CentreOf(station) - QPoint(r, 0);
            width += map.pixel(p) != plain.pixel(p);
        }
        return width;
    };
    EXPECT_GT(ringWidth(7), 0);
    EXPECT_LT(ringWidth(7), ringWidth(0));
    // Pretoria and Lima: nothing.
    for (int station : {10, 16})
        for (QPoint p : RingPixels(rings, station))
            EXPECT_EQ(map.pixel(p), plain.pixel(p)) << station;

    // The legend's last line: a faint ring, below those of the powers, inside the legend.
    const QRect legend = rings.LegendRect();
    ASSERT_TRUE(f.Image1->rect().contains(legend));
    const QPoint faintInLegend = rings.LegendCombinedRingCentre();
    EXPECT_TRUE(legend.contains(faintInLegend + QPoint(0, 6)));
    EXPECT_GT(faintInLegend.y(), rings.LegendRingCentre(4).y());
    bool reddish = false;
    for (int dx = -6; dx <= 6 && !reddish; ++dx) {
        const QColor c(map.pixel(faintInLegend + QPoint(dx, 0)));
        reddish = c.red() > 60 && c.red() > 2 * c.green() && c.red() < HeardColour(1).red();
    }
    EXPECT_TRUE(reddish);

    // Hovering the faint ring tells what was heard, before the station's last slot heard.
    EXPECT_EQ(toolTipAt(f.Image1, rings.CentreOf(7) + QPoint(HeardRings::Radius, 0)).toStdString(),
              "RR9O \u2014 Novosibirsk\nheard within the last 15 min (5 cycles "
              "combined), -30 dB\nheard 4 min ago down to 1 W, +2 dB");
    EXPECT_EQ(heard.LastHeard(0, 0), "heard 3 min ago down to 10 W, +3 dB");
    EXPECT_EQ(heard.LastHeard(10, 0), "");

    // A cycle on: nothing heard since, no ring; then heard in its slot, its own ring.
    w.SecondTickAt(now + MsPerCycle);
    EXPECT_TRUE(rings.isHidden());
    EXPECT_EQ(rings.ShownCombined(), noFaintRing);
    EXPECT_EQ(w.Map(), plain);
    heard.TakeResult(Result(novosibirsk + MsPerCycle, 0, 7, true, 1, 1));
    heard.TakeCycles(Cycles(novosibirsk + MsPerCycle, 0, 7, 5, true, -2));
    EXPECT_EQ(rings.Shown()[7], 1);
    EXPECT_EQ(rings.ShownCombined(), noFaintRing);
}

// A tooltip that is showing tells of the station on the air now, not of the slot it was opened in.
TEST(Heard, TooltipShowingFollowsTheSlot) {
    MapFolder folder;
    TestWindow w(TestDayAt(12, 34, 59, 500));
    TForm1& f = *w.form;
    const QPoint tab0 = f.TabControl1->tabRect(0).center();
    EXPECT_EQ(toolTipAt(f.TabControl1, tab0), QStringLiteral("5Z4B \u2014 Kilifi"));
    w.SecondTickAt(TestDayAt(12, 35, 0, 5));
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("4X6TU \u2014 Tel Aviv"));
    QToolTip::hideText();
}

// While listening is on, the map's corner says whether it listens or why not; off, it says nothing.
TEST(Heard, ListeningStateOnTheMap) {
    MapFolder folder;
    LogFolder logs;
    TestWindow w(noon);
    TForm1& f = *w.form;
    Listening& listening = *f.Listen();
    QLabel& badge = *f.Heard()->StateBadge();
    EXPECT_TRUE(badge.isHidden());
    listening.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
    ASSERT_TRUE(listening.IsOn());
    EXPECT_TRUE(badge.isVisible());
    EXPECT_TRUE(badge.text().startsWith(QStringLiteral("Paused: "))) << badge.text().toStdString();
    const struct {
        const char* reason;
        const char* shown;
    } states[] = {
        {"", "Listening"},
        {"source gone", "Paused: source gone"},
        {"cannot write the log: disk full", "Listening \u2014 cannot write the log: disk full"},
        {"the clock went back: slots already in the log are not written again",
         "Listening \u2014 the clock went back: slots already in the log are not written again"},
    };
    for (const auto& s : states) {
        emit listening.stateChanged(QString::fromUtf8(s.reason));
        EXPECT_EQ(badge.text(), QString::fromUtf8(s.shown));
        EXPECT_TRUE(f.Image1->rect().contains(badge.geometry()));
    }
    listening.Stop(false);
    EXPECT_TRUE(badge.isHidden());
}

// The map's menu opens from the keyboard (the Menu key, Shift+F10), and each item is reached
// with the arrow keys and Enter.
TEST(Heard, PopupMenuFromTheKeyboard) {
    MapFolder folder;
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    TestWindow w(noon);
    TForm1& f = *w.form;
    QMenu& menu = *f.PopupMenu;
    const struct {
        int downs;
        QAction* item;
    } items[] = {{0, f.SoundOn}, {1, f.DayNightOn}, {2, f.ListenItem}, {3, f.HistoryItem}};
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        for (const auto& item : items) {
            QSignalSpy triggered(item.item, &QAction::triggered);
            QWidget* focus = f.focusWidget() ? f.focusWidget() : &f; // the window's, or itself
            QTest::keyClick(focus, key, modifiers);
            ASSERT_TRUE(menu.isVisible()) << key << " " << item.downs;
            for (int i = 0; i < item.downs; ++i)
                QTest::keyClick(&menu, Qt::Key_Down);
            QTest::keyClick(&menu, Qt::Key_Return);
            EXPECT_EQ(triggered.size(), 1) << item.downs;
            EXPECT_FALSE(menu.isVisible());
            for (QWidget* opened : QApplication::topLevelWidgets())
                if (opened != &f && opened != &menu && opened->isVisible())
                    opened->close();
        }
    }
    // A right-click still opens it where the mouse is.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(50, 50),
                            f.Image1->mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(f.Image1, &click);
    EXPECT_TRUE(menu.isVisible());
    menu.hide();
}

// One program at a time listens into the logs: a second one says so and waits, and takes over when
// the first stops. A lock left by a program that is gone is taken over at once.
TEST(Heard, OneProgramListensIntoTheLogs) {
    LogFolder logs;
    const QString another = QStringLiteral("another Halvaro is listening");
    {
        Listening first, second;
        first.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
        EXPECT_NE(first.Reason(), another);
        second.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
        EXPECT_TRUE(second.IsOn());
        EXPECT_EQ(second.Reason(), another);
        EXPECT_EQ(ListeningStateLine(second.IsOn(), second.Reason()),
                  QStringLiteral("Paused: another Halvaro is listening"));
        first.Stop(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return second.Reason() != another; }, 3000));
        second.Stop(false);
    }

    // A lock whose program has ended.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    QFile lock(QString::fromStdString((SlotLogFolder() / "listening.lock").string()));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\n%2\n%3\n")
                   .arg(gone)
                   .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName())
                   .toUtf8());
    lock.close();
    Listening listening;
    listening.Start(QStringLiteral("default"), Listening::DefaultPitchHz, false);
    EXPECT_NE(listening.Reason(), another);
    listening.Stop(false);
}

// The dialog names sources that share a description by their names too, shows a source asked for
// that is not there as not found (never another in its place), and says what listening does.
TEST(Heard, ListenDialogSaysWhatIsTrue) {
    DialogOpened opened;
    Listening& listening = opened.listening;
    ListenDialog& dialog = *opened.dialog;
    const QString monitor = QStringLiteral("Monitor of Null Output");
    const QList<QPair<QString, QString>> sources = {
        {QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")},
        {QStringLiteral("nullsink.monitor"), monitor},
        {QStringLiteral("recordsink.monitor"), monitor},
        {QStringLiteral("othersink.monitor"), monitor}};
    emit listening.sourcesListed(sources);
    const QStringList expected = {QStringLiteral("Built-in Audio"),
                                  monitor + QStringLiteral(" (nullsink.monitor)"),
                                  monitor + QStringLiteral(" (recordsink.monitor)"),
                                  monitor + QStringLiteral(" (othersink.monitor)")};
    ASSERT_EQ(dialog.Sources()->count(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(dialog.Sources()->itemText(i), expected[i]);

    // Started for a source the server does not have (a sink's name, say).
    listening.Start(QStringLiteral("recordsink"), Listening::DefaultPitchHz, false);
    dialog.hide();
    dialog.show();
    emit listening.sourcesListed(sources);
    EXPECT_EQ(dialog.Sources()->currentIndex(), -1);
    EXPECT_EQ(dialog.Sources()->placeholderText(), QStringLiteral("recordsink (not found)"));
    emit listening.stateChanged(QStringLiteral("source recordsink not found"));
    EXPECT_EQ(dialog.State()->text(), QStringLiteral("Paused: source recordsink not found"));

    // The meter: a reading, then nothing coming in, then paused.
    emit listening.stateChanged(QString());
    emit listening.levelChanged(-30);
    EXPECT_EQ(dialog.Level()->text(), QStringLiteral("-30 dBFS"));
    emit listening.levelChanged(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(dialog.Level()->text(), QStringLiteral("\u2014"));
    emit listening.levelChanged(-30);
    emit listening.stateChanged(QStringLiteral("source gone"));
    EXPECT_EQ(dialog.Level()->text(), QStringLiteral("\u2014"));
    EXPECT_EQ(dialog.Level()->value(), 0);
    // Measuring goes on while the log cannot be written: not paused, and the meter reads on.
    emit listening.stateChanged(QStringLiteral("cannot write the log: disk full"));
    emit listening.levelChanged(-30);
    EXPECT_EQ(dialog.State()->text(),
              QStringLiteral("Listening \u2014 cannot write the log: disk full"));
    EXPECT_EQ(dialog.Level()->text(), QStringLiteral("-30 dBFS"));
    listening.Stop(false);
}
