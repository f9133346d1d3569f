// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What was measured in one slot: the scheduled station, whether it was heard, and how strongly.

#include <array>
#include <cstdint>

#include "beacons/keying.h"

// Why a slot's audio could not be measured: such a slot is neither heard nor not heard, and gets
// no row.
enum class SlotAudioProblem {
    None,
    Silent,   // digital silence over much of the slot: a receiver off, a cable out
    Clipping, // the sound card's input clips
    Unusable, // mostly bursts of static, or too little audio to tell the noise
};

// In a few words, for the listening dialog ("the receiver's audio is silent"); empty for None.
const char* AudioProblemText(SlotAudioProblem problem);

// Which of the network's stations keys in a slot, all 18 asked dot by dot at the tone of a fit
// above the threshold (listen/alternatives.h): the one scheduled, or another (a clock a slot or
// more off, a beacon off its schedule: listen/schedule_watch.h). Neither in the table nor in the
// log.
struct BestStation {
    int beacon = -1;         // 0..17; -1 when no fit was strong enough to ask
    double fitSigmas = 0;    // its fit, in noise standard deviations
    double marginSigmas = 0; // over the next best station's fit
};

struct SlotResult {
    std::int64_t slotStartUtcMs = 0; // Unix ms of the slot's start (a whole slot boundary)
    int band = 0;                    // 0..4, as BandLabels
    int beacon = 0;                  // 0..17, the station scheduled on that band in that slot
    bool heard = false;
    double snrDb = 0;                        // the 100 W part, in 2500 Hz (also when not heard)
    int steps = 0;                           // power steps heard, 0..4
    std::array<double, PowerSteps> dashDb{}; // SNR of each one-second dash, in 2500 Hz
    double offsetHz = 0;                     // the tone found minus the receiver's pitch
    double offsetMs = 0;                     // keying start found minus the slot start
    SlotAudioProblem audioProblem = SlotAudioProblem::None; // not None: not measured, no row
    BestStation bestStation;
};

// One station's slots of its last few cycles on a band, combined (listen/cycle_combiner.h):
// heard within the last 9 or 15 minutes. Logged apart from the slots (heard-cycles-*.tsv), so that
// a slot's row keeps meaning that one slot.
struct CyclesHeard {
    SlotResult combined;   // the last slot combined (its start, band, station); heard, the SNR of
                           // the 100 W part over all, the offsets at the sum's peak; no steps
    int cycles = 0;        // the cycles combined: 3 or 5 live, 1..10 in --analyse
    int slotsCombined = 0; // of them, the slots measured and in the sum
};
