// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_clock.h"
#include "platform/clock.h"

#include <QDateTime>
#include <gtest/gtest.h>

TEST(Clock, DateTimeValues) {
    const struct {
        std::int64_t utcMs;
        double now, timeOfDay;
    } cases[] = {
        {UtcMsOf(2000, 1, 1), 36526.0, 0.0},       {UtcMsOf(2000, 1, 1, 12), 36526.5, 0.5},
        {UtcMsOf(2024, 6, 21, 12), 45464.5, 0.5},  {UtcMsOf(1970, 1, 1, 6), 25569.25, 0.25},
        {UtcMsOf(1995, 3, 4, 18), 34762.75, 0.75},
    };
    for (const auto& c : cases) {
        const ClockReading r{c.utcMs, 0};
        EXPECT_DOUBLE_EQ(UtcNow(r), c.now) << c.utcMs;
        EXPECT_DOUBLE_EQ(UtcTimeOfDay(r), c.timeOfDay) << c.utcMs;
    }
    EXPECT_EQ(UtcMsOfDay({UtcMsOf(2024, 6, 21, 23, 59, 59, 999), 0}), 86'399'999);
}

// The machine's clock against Qt's own reading and time-zone conversion: the same instant within
// the few milliseconds between the two readings, and the same local time of day.
TEST(Clock, SystemClockAgreesWithTheLocalZone) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ClockReading r = SystemClock().Now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(r.utcMs, before);
    EXPECT_LE(r.utcMs, after);
    const QTime local = QDateTime::fromMSecsSinceEpoch(r.utcMs, Qt::LocalTime).time();
    EXPECT_EQ(r.localMsOfDay, local.msecsSinceStartOfDay());
    EXPECT_GE(r.localMsOfDay, 0);
    EXPECT_LT(r.localMsOfDay, MsPerDay);
}
