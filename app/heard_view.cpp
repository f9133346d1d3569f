// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/heard_view.h"

#include "app/heard_log_loader.h"
#include "app/heard_rings.h"
#include "app/history_window.h"
#include "app/listen_dialog.h"
#include "app/listening.h"

#include <QLabel>
#include <QTabBar>

HeardView::HeardView(QWidget* window, QWidget* map, QSize markSize, const Clock& clock,
                     std::function<int()> band)
    : QObject(window), window_(window), clock_(clock), band_(std::move(band)),
      rings_(new HeardRings(map, markSize)), logLoader_(new HeardLogLoader(this)),
      badge_(new QLabel(map)) {
    // The loader emits this on the UI thread, so history_ is changed on that thread alone and
    // needs no lock. The band is asked for when the logs arrive, as it may have changed during the
    // read.
    connect(logLoader_, &HeardLogLoader::read, this,
            [this](const std::shared_ptr<const HeardLogRead>& read) {
                history_.Merge(read->history);
                ShowRings(band_(), clock_.Now().utcMs);
            });
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette dark = badge_->palette();
    dark.setColor(QPalette::Window, QColor(0, 0, 0, 176));
    dark.setColor(QPalette::WindowText, Qt::white);
    badge_->setPalette(dark);
    badge_->setAutoFillBackground(true);
    badge_->setMargin(3);
    badge_->move(4, 4);
    badge_->hide();
}

void HeardView::Follow(Listening* listening, std::function<std::filesystem::path()> logFolder) {
    connect(listening, &Listening::slotMeasured, this, &HeardView::TakeResult);
    connect(listening, &Listening::cyclesCombined, this, &HeardView::TakeCycles);
    connect(listening, &Listening::stateChanged, this, [this, listening](const QString& reason) {
        badge_->setText(ListeningStateLine(listening->IsOn(), reason));
        badge_->adjustSize();
        badge_->setVisible(listening->IsOn());
    });
    connect(listening, &Listening::stateChanged, this, [this, listening, logFolder] {
        // The flag is set when the read starts, not when it ends, so turning listening off and on
        // again does not start a second one.
        if (logsRead_ || !listening->IsOn())
            return;
        logsRead_ = true;
        // Read off the UI thread: a big log must not hold the window.
        const std::int64_t now = clock_.Now().utcMs;
        // The range begins with the cycle CyclesPerDay - 1 before the present one, which makes a
        // full day of cycles with it. Its end is exclusive, so now + 1 still takes in a slot that
        // starts at this very millisecond. The folder is asked for only here.
        logLoader_->Start(logFolder(), (CycleOf(now) - (CyclesPerDay - 1)) * MsPerCycle, now + 1);
    });
}

void HeardView::TakeResult(const SlotResult& r) {
    history_.Add(r);
    showTaken();
}

void HeardView::TakeCycles(const CyclesHeard& c) {
    history_.AddCycles(c);
    showTaken();
}

void HeardView::showTaken() {
    ShowRings(band_(), clock_.Now().utcMs);
    if (historyWindow_)
        historyWindow_->Refresh();
}

void HeardView::ShowRings(int band, std::int64_t nowUtcMs) {
    // Show() returns early when nothing has changed, so calling this at each slot costs no
    // repaint.
    rings_->Show(history_.HeardInLastCycle(band, nowUtcMs),
                 history_.HeardCombinedInLastCycle(band, nowUtcMs));
    // A new cycle moves the history's columns on.
    if (historyWindow_ && historyWindow_->isVisible())
        historyWindow_->Refresh();
}

std::string HeardView::LastHeard(int station, int band) const {
    const std::int64_t now = clock_.Now().utcMs;
    const auto cell = history_.LastHeard(station, band);
    std::string text = cell ? LastHeardText(*cell, now) : std::string();
    // The range check comes first because `station` indexes the array next. A station that has a
    // full ring keeps the plain text, in line with the rings, where the full one hides the faint
    // one.
    if (station < 0 || station >= SlotsPerCycle ||
        history_.HeardInLastCycle(band, now)[std::size_t(station)] > 0)
        return text;
    // Heard lately only with the cycles before combined: that is the newer news.
    if (const auto combined = history_.CombinedInLastCycle(band, station, now))
        text = CombinedHeardText(*combined) + (text.empty() ? "" : "\n" + text);
    // With both kinds of news the combined line stands above the older one; with only one of them
    // there is no line break.
    return text;
}

void HeardView::OpenHistory(const std::filesystem::path& logFolder) {
    // The QPointer turns null if the window is deleted, and the next call then makes a new one.
    // The window keeps the folder it was made with, so `logFolder` counts only here.
    if (!historyWindow_) {
        historyWindow_ = new HistoryWindow(history_, clock_, logFolder, window_);
        // What the logs hold may change the rings of the last cycle too.
        connect(historyWindow_, &HistoryWindow::logsRead, this,
                [this] { ShowRings(band_(), clock_.Now().utcMs); });
    }
    // Read anew at each opening, since hiding the window discards a read under way.
    historyWindow_->ReadLogs();
    historyWindow_->Grid()->SetBand(band_());
    // Changing the tab calls SetBand again through currentChanged; it returns at once, as the grid
    // already has this band.
    historyWindow_->Bands()->setCurrentIndex(band_());
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
}

void HeardView::OpenListenDialog(Listening* listening) {
    if (!dialog_)
        dialog_ = new ListenDialog(listening, window_);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

bool HeardView::ReadingLogs() const {
    // The map and the history window each have a loader of their own, so both must be asked.
    return logLoader_->Busy() || (historyWindow_ && historyWindow_->ReadingLogs());
}

HistoryWindow* HeardView::HistoryView() const {
    return historyWindow_;
}

ListenDialog* HeardView::Dialog() const {
    return dialog_;
}
