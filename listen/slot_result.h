// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What was measured in one slot: the scheduled station, whether it was heard, and how strongly.

#include <array>
#include <cstdint>

#include "beacons/keying.h"

struct SlotResult {
    std::int64_t slotStartUtcMs = 0; // Unix ms of the slot's start (a whole slot boundary)
    int band = 0;                    // 0..4, as BandLabels
    int beacon = 0;                  // 0..17, the station scheduled on that band in that slot
    bool heard = false;
    double snrDb = 0;                         // the 100 W part, in 2500 Hz (also when not heard)
    int steps = 0;                            // power steps heard, 0..4
    std::array<double, PowerSteps> dashDb{};  // SNR of each one-second dash, in 2500 Hz
    double offsetHz = 0;                      // the tone found minus the receiver's pitch
    double offsetMs = 0;                      // keying start found minus the slot start
};
