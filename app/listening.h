// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Listening to the receiver: the Qt wiring of the sound server's capture of a source, a worker
// thread that cuts it into slots on the receiver's band and measures them (listen/slot_cutter.h),
// the day's log each result is appended to there (listen/slot_log.h), and the window it is
// handed to. The receiver's band is its rigctld's while that answers, the hopper's while hopping,
// else the one chosen for it; never the band tab on view. Every call returns at once; the UI
// thread never waits for the sound server, the detector or the disk.

#include "listen/audio_delay.h"
#include "listen/offset_learner.h"
#include "listen/slot_result.h"
#include "rig/band_hop.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Listening : public QObject {
    Q_OBJECT
public:
    explicit Listening(QObject* parent = nullptr);
    ~Listening() override;

    // Starts (or moves) listening to `source`: "default" or a source name as the sound server
    // names it (`pactl list short sources`), with the receiver's CW pitch in Hz. `remember`: the
    // user chose this, and it is kept for the next start (QSettings); a choice given for this run
    // only (the command line) is not. A pitch the detector cannot use leaves listening off, with
    // the reason in stateChanged.
    void Start(const QString& source, double pitchHz, bool remember = true);
    void Stop(bool remember = true);
    // Starts listening as the user last chose, unless a choice was made for this run already.
    // Nothing remembered: stays off, and nothing is written.
    void RestoreRemembered();

    // Band hopping while listening: the receiver retuned through its rigctld before each slot
    // (app/band_hopping.h), each slot measured on the band it was tuned to, and only if it got
    // there in time. Off by default; `remember` keeps the choice (QSettings), which holds however
    // listening is started.
    void SetHopping(HopPattern pattern, bool setCwMode, bool remember = true);
    HopPattern Hopping() const;
    bool HoppingSetsCwMode() const;

    // The band the receiver is on as the user says ("Receiver on:" in the listening dialog, 0..4):
    // what is measured while no rigctld answers and the program does not hop. `remember` keeps
    // it (QSettings). The window's band tabs only change what is viewed.
    void SetReceiverBand(int band, bool remember = true);
    int ReceiverBandChosen() const;
    // A reading of the receiver's frequency from its rigctld (app/receiver_follow.h): while
    // readings come, the band they fall on is measured (none off the beacon bands).
    void ReceiverRead(qint64 hz);
    // The band measured now: nothing while hopping (each slot on the band it was tuned to) or
    // while the receiver is off the beacon bands.
    std::optional<int> ReceiverBand() const;

    // How late the receiver's audio is. Found from the slots measured (a wide search at the start,
    // after the source or the clock changed, until a few strong slots agree; then each slot cut
    // at that delay), or set by the user (`fixedMs`: each slot searched +-1 s around it, nothing
    // found). `remember` keeps the choice (QSettings).
    void SetDelay(std::optional<double> fixedMs, bool remember = true);
    std::optional<double> DelaySet() const;
    using Delay = AudioDelayState;
    // The delay as it stands while listening.
    Delay DelayNow() const;
    // What the slots say of the clock and the schedule, as the last scheduleChanged.
    QStringList ScheduleSaid() const;
    // What is learned of the receiver's tone and delay on each band, as the last offsetsChanged.
    ReceiverOffsets Offsets() const;

    bool IsOn() const;
    QString Source() const;
    double PitchHz() const;
    // Why listening is paused or off; empty while it listens (as the last stateChanged).
    QString Reason() const;

    // Asks the sound server for its sources; answered by sourcesListed (possibly empty).
    void RequestSources();
    // The level of `source` in levelChanged while listening is off too (the listening dialog's
    // meter, so that the receiver's audio can be set before listening starts); nothing is
    // measured or written for it. Empty: the level of what is listened to only.
    void Meter(const QString& source);

    // Reasons that leave measuring going (the slots are measured and shown, some not logged).
    static bool StillMeasures(const QString& reason);

    static constexpr double DefaultPitchHz = 700; // as --analyse

signals:
    // Every source by name and description, the default source first, monitors of sinks included.
    void sourcesListed(QList<QPair<QString, QString>> nameAndDescription);
    // The capture's level in dBFS, a few times a second while on or metering; NaN when the
    // source stops giving audio.
    void levelChanged(double dbfs);
    // Empty: listening; else why it is paused or off ("source gone", "source rx not found",
    // "no sound server", "another Halvaro is listening", "cannot write the log: …", "the clock
    // went back: …", "the receiver was late for 14.100 MHz", "off").
    void stateChanged(QString reason);
    // A slot measured while listening, on the UI thread, within a second after the slot ends
    // once its delay is known (a few seconds later while it is searched).
    void slotMeasured(SlotResult result);
    // The delay found changed (by 50 ms or more), was found or lost, or was set.
    void delayChanged(Listening::Delay delay);
    // What the slots heard say of the clock and the schedule ("the clock seems 10 s behind: …",
    // "4U1UN is heard in the slots of W6WX: …"), a sentence each; empty once nothing is off.
    void scheduleChanged(QStringList said);
    // A slot's station combined with its slots of the cycles before on the band (3 and 5 cycles:
    // heard within the last 9 / 15 minutes), right after its slotMeasured; logged apart.
    void cyclesCombined(CyclesHeard heard);
    // What is learned of the receiver's tone and delay on a band changed (learned, a few more
    // slots summed, moved, forgotten when listening restarts).
    void offsetsChanged(ReceiverOffsets offsets);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
