// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Band hopping while listening: the receiver retuned through rigctld shortly before each slot, as
// the chosen pattern says, its frequency read back, and each slot it reached in time handed on to
// be measured on that band from the instant it was read back. How long before the slot it is
// retuned follows how long the receiver takes to be set and read back (the last few times). Only the frequency is ever set ("F"), and read ("f"); the mode ("M CW")
// only when asked, once at the start. Stopping leaves the receiver where it is.

#include "platform/clock.h"
#include "rig/band_hop.h"
#include "rig/rigctld_client.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>

class BandHopping : public QObject {
    Q_OBJECT
public:
    BandHopping(RigctldAddress address, const Clock& clock, QObject* parent = nullptr);
    ~BandHopping() override;

    // Starts hopping, or changes its pattern; Off stops it.
    void Start(HopPattern pattern, bool setCwMode);
    void Stop();
    HopPattern Pattern() const { return pattern_; }
    // How long before each slot the receiver is retuned now (ms).
    std::int64_t LeadMs() const { return HopLeadFor(setAndRead_); }

signals:
    // The receiver is on `band` for the slot starting then (UTC, Unix ms), in time, read back
    // there at `tunedAtUtcMs`: measure it from then.
    void slotTuned(qint64 slotStartUtcMs, int band, qint64 tunedAtUtcMs);
    // Empty while the receiver follows; else why slots go unmeasured ("the receiver (rigctld at
    // localhost:4532) was not retuned", "the receiver was late for 18.110 MHz: retuning it takes
    // 1.4 s, slots are lost").
    void stateChanged(QString reason);

private:
    void schedule();
    void tune();
    void tell(const QString& reason);

    RigctldAddress address_;
    const Clock& clock_;
    HopPattern pattern_ = HopPattern::Off;
    std::unique_ptr<RigctldClient> client_;
    QTimer timer_;
    std::int64_t nextSlot_ = 0; // the slot the timer tunes for
    bool modePending_ = false;  // CW mode asked for and not yet set
    bool modeRefused_ = false;  // and the receiver said no (told once)
    QString reason_;
    std::deque<std::int64_t> setAndRead_; // the last few set-and-read times, ms
};
