// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What listening remembers between runs (QSettings "halvaro"), every key in one place. Each
// choice is written when the user makes it; a choice given for one run only (the command line)
// is not.

#include "rig/band_hop.h"

#include <QString>

#include <optional>

struct ListeningSettings {
    bool on = false;
    QString source = QStringLiteral("default");
    double pitchHz = 700;
    HopPattern hop = HopPattern::Off;
    bool cwMode = false;
    int receiverBand = 0; // "Receiver on:", 0..4
    // The audio's delay set by hand (ms); nothing: found from the slots.
    std::optional<double> fixedDelayMs;

    // As remembered; a value missing or out of range reads as its default.
    static ListeningSettings Load();
    // Each writes its own keys only.
    static void SaveListening(bool on);
    static void SaveSource(const QString& source, double pitchHz);
    static void SaveHopping(HopPattern hop, bool cwMode);
    static void SaveReceiverBand(int band);
    static void SaveDelay(std::optional<double> fixedDelayMs);
};
