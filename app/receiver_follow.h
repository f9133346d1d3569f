// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The band tabs follow the receiver. A rigctld named by HALVARO_RIGCTLD ("host:port"), else the
// conventional one on this machine, is asked for the frequency once a second; a receiver that
// arrives on a beacon band selects that band's tab, as a click on it would. Each reading is told
// on (listening measures the receiver's band, not the tab's). Without a server nothing changes.

#include "rig/band_follow.h"
#include "rig/rigctld_client.h"

#include <QObject>
#include <memory>
#include <optional>

class QTabBar;

// The receiver's rigctld: HALVARO_RIGCTLD ("host:port") or the conventional one on this machine.
// Nothing, with a warning, when the variable is malformed.
std::optional<RigctldAddress> ProgramRigctldAddress();

class ReceiverFollow : public QObject {
    Q_OBJECT
public:
    explicit ReceiverFollow(QTabBar* tabs, QObject* parent = nullptr);
    ~ReceiverFollow() override;
    // Starts asking; once is enough, later calls change nothing.
    void Start();

signals:
    // Each reading of the receiver's frequency.
    void frequencyRead(qint64 hz);

private:
    QTabBar* tabs_;
    BandFollower follower_;
    std::unique_ptr<RigctldClient> client_;
    bool started_ = false;
};
