#include "fake_clock.h"
#include "platform/clock.h"

#include <ctime>
#include <gtest/gtest.h>

TEST(Clock, DateTimeValues) {
    const struct {
        std::int64_t utcMs;
        double now, timeOfDay;
    } cases[] = {
        {utcMsOf(2000, 1, 1), 36526.0, 0.0},       {utcMsOf(2000, 1, 1, 12), 36526.5, 0.5},
        {utcMsOf(2024, 6, 21, 12), 45464.5, 0.5},  {utcMsOf(1970, 1, 1, 6), 25569.25, 0.25},
        {utcMsOf(1995, 3, 4, 18), 34762.75, 0.75},
    };
    for (const auto& c : cases) {
        const ClockReading r{c.utcMs, 0};
        EXPECT_DOUBLE_EQ(UtcNow(r), c.now) << c.utcMs;
        EXPECT_DOUBLE_EQ(UtcTimeOfDay(r), c.timeOfDay) << c.utcMs;
    }
    EXPECT_EQ(utcMsOfDay({utcMsOf(2024, 6, 21, 23, 59, 59, 999), 0}), 86'399'999);
}

TEST(Clock, SystemClockAgreesWithTheLocalZone) {
    const ClockReading r = systemClock().now();
    const time_t secs = time_t(r.utcMs / 1000);
    tm local{};
    localtime_r(&secs, &local);
    EXPECT_EQ(r.localMsOfDay,
              (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000LL + r.utcMs % 1000);
    EXPECT_GE(r.localMsOfDay, 0);
    EXPECT_LT(r.localMsOfDay, msPerDay);
}
