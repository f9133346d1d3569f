// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/tick_plan.h"

#include "fake_clock.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

void PrintTo(const TickSteps& s, std::ostream* os) {
    *os << "{dropTone " << s.dropTone << ", markVisible " << s.markVisible << ", showClock "
        << s.showClock << ", showStation " << s.showStation << ", slotStart " << s.slotStart
        << ", identify " << s.identify << ", shadeNow " << s.shadeNow << "}";
}

namespace {

constexpr std::int64_t day = UtcMsOf(2024, 6, 21);
constexpr std::int64_t hour = 3'600'000;
// 9:05:00 is the start of a slot; local time is UTC.
constexpr std::int64_t At(int s, int ms = 0) {
    return MsOfDay(9, 5, 0) + s * 1000 + ms;
}

} // namespace

// The window starts showing the station on the air at `start`, the marker shown; it ticks at each
// of `ticks`. The steps of the last tick.
TEST(TickPlan, StepsOfTheLastTick) {
    const struct {
        const char* name;
        std::int64_t start;
        std::vector<std::int64_t> ticks; // ms since local midnight of the day
        TickSteps last;
    } cases[] = {
        // On time, as the timer gives them: the marker blinks, second 0 starts the slot.
        {"hides on time mid-slot",
         At(3, 700),
         {At(4, 4), At(4, 504), At(5, 4)},
         {.showClock = true}},
        {"shows on time", At(3, 700), {At(4, 4), At(4, 504)}, {.markVisible = true}},
        {"starts a slot on time",
         At(8, 700),
         {At(9, 4), At(9, 504), At(10, 4)},
         {.showClock = true, .showStation = true, .slotStart = true, .identify = true}},
        {"starts a slot 400 ms late",
         At(8, 700),
         {At(9, 4), At(9, 504), At(10, 404)},
         {.showClock = true, .showStation = true, .slotStart = true, .identify = true}},
        {"first tick starts the slot it finds at second 0",
         At(9, 990),
         {At(10, 4)},
         {.showClock = true, .showStation = true, .slotStart = true, .identify = true}},
        {"first tick long after the start is no pause",
         At(5),
         {At(15, 300)},
         {.showClock = true, .showStation = true}},
        {"a hiding tick that finds second 0 again starts it again",
         At(9, 990),
         {At(10, 4), At(10, 4), At(10, 4)},
         {.showClock = true, .showStation = true, .slotStart = true, .identify = true}},
        // The first tick after a pause: the marker shown, the clock and the station current.
        {"1.3 s, the showing tick in second 0",
         At(8, 700),
         {At(9, 4), At(10, 304)},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .identify = true}},
        {"1.3 s, the hiding tick in second 0",
         At(8, 700),
         {At(9, 4), At(9, 504), At(10, 804)},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .identify = true}},
        {"into the next slot after its first second",
         At(8, 700),
         {At(9, 4), At(9, 504), At(15, 300)},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true}},
        {"within the same slot",
         At(1, 700),
         {At(2, 4), At(5, 300)},
         {.dropTone = true, .markVisible = true, .showClock = true}},
        {"a slot later to the second",
         At(1, 700),
         {At(2, 4), At(12, 4)},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true}},
        {"exactly a day later, in second 0",
         At(9, 700),
         {At(10, 4), At(10, 504), At(10, 100) + 24 * hour},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .identify = true,
          .shadeNow = true}},
        {"3 minutes later: the map is not redone yet",
         At(1, 700),
         {At(2, 4), At(2, 4) + 180'000},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true}},
        {"an hour later",
         At(1, 700),
         {At(2, 4), At(5, 300) + hour},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .shadeNow = true}},
        {"an hour back",
         At(1, 700),
         {At(2, 4), At(5, 300) - hour},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .shadeNow = true}},
        {"a minute back into second 0",
         At(9, 700),
         {At(10, 4), At(10, 504), At(11, 4), At(10, 100) - 60'000},
         {.dropTone = true,
          .markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .identify = true}},
        // Late without a pause: the display was a second behind.
        {"a hiding tick a hair early, then the showing tick in second 0",
         At(8, 700),
         {At(9, 998), At(10, 504)},
         {.markVisible = true,
          .showClock = true,
          .showStation = true,
          .slotStart = true,
          .identify = true}},
        {"back across second 0 by 100 ms: no second start",
         At(9, 700),
         {At(10, 4), At(10, 504), At(11, 4), At(10, 904)},
         {.markVisible = true, .showClock = true}},
        {"the hiding tick in the second a late tick started",
         At(8, 700),
         {At(9, 4), At(10, 304), At(10, 400)},
         {.showClock = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TickPlan plan;
        plan.StationShown(c.start);
        bool markVisible = true;
        TickSteps steps;
        for (std::int64_t t : c.ticks) {
            const std::int64_t local = t % MsPerDay;
            steps = plan.Tick(day + t, local, markVisible);
            markVisible = steps.markVisible;
        }
        EXPECT_EQ(steps, c.last);
    }
}

// A band change or a resize shows the station on the air: a late tick in that slot then starts
// nothing but what is due at its moment.
TEST(TickPlan, StationShownMeanwhile) {
    TickPlan plan;
    plan.StationShown(At(8, 700));
    plan.Tick(day + At(9, 4), At(9, 4), true);
    plan.StationShown(At(15)); // the window is resized after the pause, before the first tick
    EXPECT_EQ(plan.Tick(day + At(15, 300), At(15, 300), false),
              (TickSteps{.dropTone = true, .markVisible = true, .showClock = true}));
}
