// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Listening's worker object: a thread that cuts the captured audio into slots on the receiver's
// band and measures them (listen/slot_cutter.h), finds or follows the audio's delay, and appends
// each result to the day's log (listen/slot_log.h) before it is handed back. The window never
// waits for the detector or the disk. Made, fed and destroyed on the UI thread (Feed and the
// hand-off from any thread); its signals come there.

#include "listen/audio_delay.h"
#include "listen/offset_learner.h"
#include "listen/slot_result.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>

class ListeningWorker : public QObject {
    Q_OBJECT
public:
    ListeningWorker();
    // Closing waits a moment for a row being written; a worker still on a slow disk after that is
    // let go, ends when the row is written, and tells nobody.
    ~ListeningWorker() override;

    // Starts the thread, once; Restart gives it the pitch first.
    void Start();
    // A fresh start of the cutter (a new pitch, listening restarted): what waits is dropped.
    void Restart(double pitchHz);
    // The next captured samples and the UTC instant of the first, from the sound thread.
    void Feed(std::span<const float> samples, double firstSampleUtcMs);
    // The receiver's band from an instant on (UTC ms); nothing while hopping plans each slot.
    void Tune(std::optional<int> band, double fromUtcMs);
    // The hopping receiver reached `band` for `slot`, read back there at `tunedAtUtcMs`.
    void Plan(std::int64_t slot, int band, double tunedAtUtcMs);
    // The delay set by the user (each slot searched around it); nothing: found afresh.
    void SetDelay(std::optional<double> fixedMs);
    // Where the day's log is appended; empty: nowhere.
    void SetLogFolder(std::filesystem::path folder);

    // Runs what it is given on the UI thread, in order with the worker's own news, from any
    // thread; dropped once the worker object is gone. The handle keeps what it needs.
    using Post = std::function<void(std::function<void()>)>;
    Post Poster() const;

    // A reason told by logProblem: it leaves measuring going.
    static bool IsLogProblem(const QString& reason);

signals:
    // The delay found changed (by 50 ms or more), was found or lost.
    void delayFound(AudioDelayState delay);
    // After each slot: why it could not be measured (silent, clipping); empty when it could.
    void audioProblem(QString why);
    // Why the last slot measured was not logged ("cannot write the log: …", "the clock went
    // back: …"); empty once one is again. Only changes.
    void logProblem(QString why);
    // A slot measured (and logged where it could be).
    void slotMeasured(SlotResult result);
    // Its station combined with its slots of the cycles before on the band, once the receiver's
    // offsets there are learned: 3 cycles, then 5 (logged apart, where they could be).
    void cyclesCombined(CyclesHeard heard);
    // What is learned of the receiver, band by band; only changes (a band learned, a few more
    // slots summed, offsets moved or forgotten).
    void offsetsLearned(ReceiverOffsets offsets);
    // What the slots say of the clock and the schedule (listen/schedule_watch.h), a sentence
    // each; empty when nothing is off. Only changes.
    void scheduleSaid(QStringList said);

private:
    // Runs on the UI thread what the worker thread has told since last time.
    Q_INVOKABLE void takeNews();

    struct Shared;
    static void run(std::shared_ptr<Shared> s);

    // Shared with the thread, so that a worker still appending to a slow disk when the window
    // closes finishes on its own, with nobody left to tell.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
