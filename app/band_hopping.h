// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Band hopping while listening: the receiver retuned through rigctld shortly before each slot, as
// the chosen pattern says, its frequency read back, and each slot it reached in time handed on to
// be measured on that band. Only the frequency is ever set ("F"), and read ("f"); the mode ("M CW")
// only when asked, once at the start. Stopping leaves the receiver where it is.

#include "platform/clock.h"
#include "rig/band_hop.h"
#include "rig/rigctld_client.h"

#include <QObject>
#include <QString>
#include <QTimer>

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

signals:
    // The receiver is on `band` for the slot starting then (UTC, Unix ms), in time: measure it.
    void slotTuned(qint64 slotStartUtcMs, int band);
    // Empty while the receiver follows; else why slots go unmeasured ("the receiver (rigctld at
    // localhost:4532) was not retuned", "the receiver was late for 18.110 MHz").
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
};
