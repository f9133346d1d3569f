// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What was heard, in the window: the history of measured slots, the rings on the map for the band
// on view, the last-heard texts of the tooltips, the state of listening in the map's upper left
// corner while it is on, and the history window (made when first opened).

#include "listen/heard_history.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <filesystem>
#include <functional>
#include <string>

class HeardLogLoader;
class HeardRings;
class HistoryWindow;
class ListenDialog;
class Listening;
class QLabel;
class QWidget;

class HeardView : public QObject {
    Q_OBJECT
public:
    // Rings go over `map`, centred where a marker of `markSize` would be; `band` tells the band on
    // view. Lives as long as `window`.
    HeardView(QWidget* window, QWidget* map, QSize markSize, const Clock& clock,
              std::function<int()> band);

    // Takes the slots `listening` measures, and their cycles combined; the first time it listens,
    // the last day's logs from `logFolder` too, so that what was heard before a restart shows.
    // Shows its state on the map.
    void Follow(Listening* listening, std::function<std::filesystem::path()> logFolder);
    // A measured slot: into the history, onto the map and into the history window.
    void TakeResult(const SlotResult& r);
    // A station's slots of its last cycles combined: the same, as the fainter layer.
    void TakeCycles(const CyclesHeard& c);
    // The rings of `band` for the moment `nowUtcMs`; called at each slot and change of band.
    void ShowRings(int band, std::int64_t nowUtcMs);
    // "heard 10 min ago down to 1 W, +6 dB" for the station's last slot heard on the band, or
    // empty; before it, for a station heard in the last cycle only combined, "heard within the
    // last 15 min (5 cycles combined), -30 dB".
    std::string LastHeard(int station, int band) const;

    // Opens (or raises) the history window, which reads the last day's logs from `logFolder`.
    void OpenHistory(const std::filesystem::path& logFolder);
    // The logs are being read (off the UI thread), for the map or the history window.
    bool ReadingLogs() const;

    // Opens (or raises) the dialog that sets up `listening`.
    void OpenListenDialog(Listening* listening);

    const HeardHistory& History() const { return history_; }
    HeardRings* Rings() const { return rings_; }
    // "Listening", "Paused: source gone", …; hidden while listening is off.
    QLabel* StateBadge() const { return badge_; }
    // The windows once opened; null before.
    HistoryWindow* HistoryView() const;
    ListenDialog* Dialog() const;

private:
    // What was taken, onto the map and into the history window.
    void showTaken();

    QWidget* window_;
    const Clock& clock_;
    std::function<int()> band_;
    HeardHistory history_;
    HeardRings* rings_;
    HeardLogLoader* logLoader_; // the last day's logs, for the map, when listening starts
    QLabel* badge_;
    QPointer<HistoryWindow> historyWindow_;
    QPointer<ListenDialog> dialog_;
    bool logsRead_ = false;
};
