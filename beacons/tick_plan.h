// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each half-second tick of the window does, from its clock reading and from what the window
// shows. A tick on time blinks the marker; every second one, as the marker disappears, brings the
// clock caption and the slot bar up to date and, at second 0 of a slot, starts the slot. The
// first tick after a pause (the process stopped, the machine suspended, the clock stepped) brings
// everything up to date at once instead: it shows the marker at the station on the air now, the
// caption and bar of this second, and plays only what would be heard at this moment anyway.

#include <cstdint>

// A tick that reads the clock more than this before or after the previous tick follows a pause:
// at least one tick was missed, or the clock stepped.
inline constexpr std::int64_t PauseMs = 1000;
// After a pause longer than a cycle the shaded map is older than it ever gets in running (it is
// redone once a cycle), and the terminator has moved by 3/4 of a degree or more: it is redone at
// once.
inline constexpr std::int64_t LongPauseMs = 180'000;

// The steps of one tick, in the order the window takes them.
struct TickSteps {
    bool dropTone = false;    // a tone still owed would come late or in another slot: forget it
    bool markVisible = false; // the marker after this tick
    bool showClock = false;   // caption and bar for the reading's second
    bool showStation = false; // marker and texts of the station on the air now
    bool slotStart = false;   // the slot's start steps: at the cycle's first station a shading run
    bool identify = false;    // the slot begins now: its identification, and the tone owed
    bool shadeNow = false;    // a shading run whatever the station: the map is out of date

    bool operator==(const TickSteps&) const = default;
};

// Remembers, from tick to tick, what the window shows and which slot it last started.
class TickPlan {
public:
    // The steps of a tick that reads utcMs (since 1970) and localMsOfDay, with the marker shown
    // before it or not; remembers what they show.
    TickSteps Tick(std::int64_t utcMs, std::int64_t localMsOfDay, bool markVisible);
    // The window has shown the station on the air at this local time (a band change, a resize).
    void StationShown(std::int64_t localMsOfDay);

private:
    struct Second {
        std::int64_t utc = -1;   // since 1970
        std::int64_t local = -1; // since local midnight
        bool operator==(const Second&) const = default;
    };

    bool ticked_ = false;
    std::int64_t lastUtcMs_ = 0;    // the previous tick's reading
    Second shown_;                  // in the caption and the bar
    std::int64_t stationSlot_ = -1; // local slot of the day whose station is shown
    std::int64_t startedSlot_ = -1; // whose start steps ran last
    Second caughtUp_;               // in which a late tick ran a slot's start steps
};
