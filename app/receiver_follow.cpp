// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/receiver_follow.h"

#include "rig/rigctld_client.h"

#include <QTabBar>
#include <QtGlobal>

// Passes each frequency the rigctld client reads to the signal's listeners, then lets the band
// follower decide whether the tabs move. Nothing is asked until Start, which takes the address
// from the environment.
ReceiverFollow::ReceiverFollow(QTabBar* tabs, QObject* parent) : QObject(parent), tabs_(tabs) {}

ReceiverFollow::~ReceiverFollow() = default;

std::optional<RigctldAddress> ProgramRigctldAddress() {
    // An unset variable and an empty one both read as empty here, and give localhost.
    const QByteArray named = qgetenv("HALVARO_RIGCTLD");
    const std::optional<RigctldAddress> address =
        named.isEmpty() ? RigctldAddress{"localhost", RigctldDefaultPort}
                        : ParseRigctldAddress(named.toStdString());
    if (!address)
        qWarning("HALVARO_RIGCTLD=%s is not host:port (such as localhost:4532); the program does "
                 "not talk to the receiver",
                 named.constData());
    return address;
}

void ReceiverFollow::Start() {
    if (started_)
        return;
    // Set before the address is read, so repeated calls do not repeat the warning about a
    // malformed variable.
    started_ = true;
    const std::optional<RigctldAddress> address = ProgramRigctldAddress();
    if (!address)
        return;
    client_ = std::make_unique<RigctldClient>(*address, [this](std::int64_t hz) {
        emit frequencyRead(hz);
        if (const std::optional<int> band = follower_.Reading(hz))
            tabs_->setCurrentIndex(*band);
    });
    client_->Start();
}
