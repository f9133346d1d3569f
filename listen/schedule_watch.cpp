// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/schedule_watch.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"

#include <array>
#include <bitset>
#include <cstdlib>

namespace {

// The station heard from the one scheduled, in slots: -8..9 (on a band each station follows the
// one before it a slot later); and as an index 0..17.
constexpr int lowestShift = 1 - BeaconCount / 2;
int shiftOf(int heard, int scheduled) {
    const int d = ((heard - scheduled) % BeaconCount + BeaconCount) % BeaconCount;
    return d > BeaconCount / 2 ? d - BeaconCount : d;
}
std::size_t shiftIndex(int heard, int scheduled) {
    return std::size_t(shiftOf(heard, scheduled) - lowestShift);
}

std::string callSign(int beacon) {
    return std::string(Beacons[std::size_t(beacon)].CallSign);
}

} // namespace

void ScheduleWatch::Add(const SlotResult& slot) {
    const std::int64_t now = slot.slotStartUtcMs;
    // A clock set back starts the evidence again from there.
    while (!seen_.empty() && seen_.back().utcMs > now)
        seen_.pop_back();
    while (!seen_.empty() && seen_.front().utcMs <= now - MemoryMs)
        seen_.pop_front();
    const auto station = [](int b) { return b >= 0 && b < BeaconCount; };
    if (slot.audioProblem == SlotAudioProblem::None && station(slot.beacon)) {
        const BestStation& best = slot.bestStation;
        const bool other = station(best.beacon) && best.beacon != slot.beacon &&
                           best.fitSigmas >= ConfidentSigmas && best.marginSigmas >= ClearSigmas;
        const bool onSchedule = slot.heard && best.beacon == slot.beacon;
        if (other || onSchedule)
            seen_.push_back({now, slot.band, slot.beacon, other ? best.beacon : -1});
    }
    judge();
}

void ScheduleWatch::Reset() {
    *this = ScheduleWatch{};
}

void ScheduleWatch::judge() {
    // Per shift: the slots showing it, and the stations heard in them.
    constexpr int shifts = BeaconCount;
    std::array<int, shifts> count{};
    std::array<std::bitset<BeaconCount>, shifts> stations{};
    std::array<std::bitset<BandCount>, shifts> bands{};
    for (const Seen& s : seen_) {
        if (s.heard < 0)
            continue;
        const std::size_t k = shiftIndex(s.heard, s.scheduled);
        ++count[k];
        stations[k].set(std::size_t(s.heard));
        if (s.band >= 0 && s.band < BandCount)
            bands[k].set(std::size_t(s.band));
    }
    // A clock: one shift shared by several stations, in two thirds of the slots that tell (those
    // heard as scheduled, or as another station). Such a shift is no beacon's own, whether or not
    // it is said.
    const int telling = int(seen_.size());
    clockSlots_ = 0;
    otherBand_ = -1;
    std::bitset<shifts> shared;
    for (std::size_t i = 0; i < shifts; ++i) {
        const int k = int(i) + lowestShift;
        if (k == 0 || int(stations[i].count()) < AgreeingSlots)
            continue;
        shared.set(i);
        if (std::abs(k) > MostSlotsOff || 3 * count[i] < 2 * telling)
            continue;
        clockSlots_ = k;
        // On band b, station s - b keys in slot s: one band off looks like a clock one slot off.
        for (int b = 0; b < BandCount; ++b)
            if (bands[i].count() == 1 && bands[i].test(std::size_t(b)) && b - k >= 0 &&
                b - k < BandCount)
                otherBand_ = b - k;
    }
    // A beacon: heard in other stations' slots at shifts the others do not share.
    std::array<int, BeaconCount> offCount{}, host{};
    host.fill(-2); // -2 none yet, -1 several
    for (const Seen& s : seen_) {
        if (s.heard < 0 || shared.test(shiftIndex(s.heard, s.scheduled)))
            continue;
        const std::size_t b = std::size_t(s.heard);
        ++offCount[b];
        host[b] = host[b] == -2 || host[b] == s.scheduled ? s.scheduled : -1;
    }
    offSchedule_.clear();
    hosts_.clear();
    for (int b = 0; b < BeaconCount; ++b)
        if (offCount[std::size_t(b)] >= OffScheduleSlots) {
            offSchedule_.push_back(b);
            hosts_.push_back(host[std::size_t(b)]);
        }
}

std::vector<std::string> ScheduleWatch::Said() const {
    std::vector<std::string> said;
    if (clockSlots_ != 0) {
        const std::string seconds = std::to_string(std::abs(clockSlots_) * SecondsPerSlot) + " s";
        said.push_back("the clock seems " + seconds + (clockSlots_ > 0 ? " behind" : " ahead") +
                       ": the stations heard are those due " + seconds +
                       (clockSlots_ > 0 ? " later" : " earlier") +
                       (otherBand_ >= 0 ? " (or the receiver is on " +
                                              std::string(BandLabels[std::size_t(otherBand_)]) + ")"
                                        : std::string()));
    }
    for (std::size_t i = 0; i < offSchedule_.size(); ++i)
        said.push_back(callSign(offSchedule_[i]) + " is heard in " +
                       (hosts_[i] >= 0 ? "the slots of " + callSign(hosts_[i])
                                       : std::string("other stations' slots")) +
                       ": that beacon seems off its schedule");
    return said;
}
