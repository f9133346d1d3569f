// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/tick_plan.h"

#include "beacons/schedule.h"
#include "beacons/slot_clock.h"

TickSteps TickPlan::Tick(std::int64_t utcMs, std::int64_t localMsOfDay, bool markVisible) {
    const std::int64_t gap = ticked_ ? utcMs - lastUtcMs_ : 0;
    const bool pause = gap > PauseMs || gap < -PauseMs;
    // After a pause of a slot or more, the slots remembered are not this one, whatever their
    // number in the day.
    const bool otherSlots = gap >= MsPerSlot || gap <= -MsPerSlot;
    const Second second{utcMs / 1000, localMsOfDay / 1000};
    const std::int64_t slot = localMsOfDay / MsPerSlot;
    const bool firstSecond = SecondInSlot(localMsOfDay) == 0;
    // Late: the display is behind the clock where a tick on time would have kept it current.
    const bool late = pause || (!markVisible && !(second == shown_));

    TickSteps s;
    s.markVisible = late || !markVisible;
    s.showClock = late || markVisible;
    if (late) {
        // As at any slot start, but the identification only within the slot's first second,
        // where it is heard at its time; a slot whose start steps already ran is not started
        // again.
        s.identify = firstSecond && (slot != startedSlot_ || otherSlots);
        s.slotStart = s.identify || slot != stationSlot_ || otherSlots;
    } else if (markVisible) {
        // On time: second 0 starts the slot, unless a late tick already did in this very second.
        s.identify = firstSecond && !(second == caughtUp_);
        s.slotStart = s.identify;
    }
    s.showStation = s.slotStart || (s.showClock && slot != stationSlot_);
    s.dropTone = pause || (s.slotStart && !s.identify);
    s.shadeNow = gap > LongPauseMs || gap < -LongPauseMs;

    ticked_ = true;
    lastUtcMs_ = utcMs;
    if (s.showClock)
        shown_ = second;
    if (s.showStation)
        stationSlot_ = slot;
    if (s.slotStart) {
        startedSlot_ = slot;
        if (late)
            caughtUp_ = second;
    }
    return s;
}

void TickPlan::StationShown(std::int64_t localMsOfDay) {
    stationSlot_ = localMsOfDay / MsPerSlot;
}
