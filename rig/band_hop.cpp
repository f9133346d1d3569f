// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig/band_hop.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "rig/band_follow.h"

#include <algorithm>

namespace {

constexpr std::int64_t slotsPerCycle = BeaconCount;

int wrapBand(std::int64_t n) {
    return int(((n % BandCount) + BandCount) % BandCount);
}

} // namespace

int HopBand(HopPattern pattern, std::int64_t slotStartUtcMs) {
    // A day holds a whole number of five-slot and five-cycle rounds, so counting from 1970 keeps
    // the rounds in step with the schedule, which starts again at midnight.
    const std::int64_t slot = FloorDiv(slotStartUtcMs, MsPerSlot);
    switch (pattern) {
    case HopPattern::FollowStation:
        return wrapBand(slot);
    case HopPattern::BandPerCycle:
        return wrapBand(FloorDiv(slot, slotsPerCycle));
    case HopPattern::Off:
        break;
    }
    return 0;
}

std::int64_t NextHopSlot(std::int64_t utcMs, std::int64_t leadMs) {
    return (FloorDiv(utcMs + leadMs - 1, MsPerSlot) + 1) * MsPerSlot;
}

std::int64_t HopLeadFor(const std::deque<std::int64_t>& setAndReadMs) {
    // A receiver's set-and-read time varies a little from one retuning to the next.
    constexpr std::int64_t marginMs = 200;
    if (setAndReadMs.empty())
        return HopLeadMs;
    std::int64_t sum = 0;
    for (const std::int64_t ms : setAndReadMs)
        sum += ms;
    return std::clamp<std::int64_t>(sum / std::int64_t(setAndReadMs.size()) + marginMs, HopLeadMs,
                                    MaxHopLeadMs);
}

bool ReachedInTime(int band, std::optional<std::int64_t> readBackHz, std::int64_t readUtcMs,
                   std::int64_t slotStartUtcMs) {
    return readBackHz && BandAtFrequency(*readBackHz) == band &&
           readUtcMs <= slotStartUtcMs + HopLateMs;
}

std::string_view HopPatternName(HopPattern pattern) {
    switch (pattern) {
    case HopPattern::FollowStation:
        return "station";
    case HopPattern::BandPerCycle:
        return "cycle";
    case HopPattern::Off:
        break;
    }
    return "off";
}

HopPattern HopPatternNamed(std::string_view name) {
    if (name == "station")
        return HopPattern::FollowStation;
    if (name == "cycle")
        return HopPattern::BandPerCycle;
    return HopPattern::Off;
}
