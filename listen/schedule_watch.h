// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the slots hold the stations the schedule says. Each slot measured tells which of the 18
// stations' keyings fits it best (SlotResult::bestStation); a slot where another station fits
// clearly and confidently instead of the one scheduled is evidence that something is off:
//
// - a clock a whole slot or more wrong (the computer's, or a recording's start): on every band
//   and for every station, the one heard is the one scheduled k slots later (the clock is behind)
//   or earlier (ahead), the same k each time;
// - a beacon off its schedule: one station heard in other stations' slots, with no shift that
//   the other stations share.
//
// Nothing is said before several slots agree (AgreeingSlots of as many stations for a clock,
// OffScheduleSlots for a beacon), and only from fits that noise and other signals do not reach
// (ConfidentSigmas, ClearSigmas); a clock only from two thirds of the slots that tell (heard as
// scheduled, or as another station). Evidence older than MemoryMs is forgotten; slots heard as
// scheduled weigh against a clock said wrong, so a clock set right is soon no longer said wrong.
//
// Pure (no Qt, no clock): fed each slot measured, in order, any band.

#include "listen/slot_result.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class ScheduleWatch {
public:
    // A station's fit that noise and other signals stay far below (a station heard at -20 dB fits
    // some 6, the strongest interference tried 17), and its margin over the next best station's.
    static constexpr double ConfidentSigmas = 25;
    static constexpr double ClearSigmas = 6;
    static constexpr int AgreeingSlots = 4;
    static constexpr int OffScheduleSlots = 3;
    static constexpr int MostSlotsOff = 8; // a clock further off is taken for a beacon off
    static constexpr std::int64_t MemoryMs = 15 * 60 * 1000;

    // One slot measured (a slot whose audio could not be measured only moves time on).
    void Add(const SlotResult& slot);
    void Reset();

    // The clock's error in whole slots: k > 0, the stations heard are those scheduled k slots
    // later (the clock is 10 k s behind); k < 0, earlier (ahead); 0: not said.
    int ClockSlotsBehind() const { return clockSlots_; }
    // While the clock is said wrong from one band's slots only: the band whose stations keep the
    // shift's schedule (a receiver on another band than set looks the same), or -1.
    int OtherBand() const { return otherBand_; }
    // Stations heard in other stations' slots, not by a clock's error (0..17, in order).
    const std::vector<int>& OffSchedule() const { return offSchedule_; }
    // What to tell the user, in a few words each ("the clock seems 10 s behind: the stations heard
    // are those due 10 s later (or the receiver is on 21.150 MHz)"); the clock first. Empty:
    // nothing to say.
    std::vector<std::string> Said() const;

private:
    struct Seen {
        std::int64_t utcMs;
        int band;
        int scheduled;
        int heard; // another station fitting clearly, or -1 (heard as scheduled)
    };
    void judge();

    std::deque<Seen> seen_;
    int clockSlots_ = 0;
    int otherBand_ = -1;
    std::vector<int> offSchedule_;
    std::vector<int> hosts_; // for each of those: the station whose slots it is heard in, or -1
};
