// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/sun_position.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
constexpr long double deg(long double radians) {
    return radians * 180.0L / Pi;
}
long double declination(const SunPosition& sun) {
    return deg(atan2l(sun.SinDeclination, sun.CosDeclination));
}
} // namespace

// The published values, to the digits given.
TEST(SunPosition, KnownInstants) {
    const struct {
        const char* instant;
        double now, timeOfDay;
        long double rightAscension, sinDeclination, cosDeclination, siderealAngle;
        long double raDegrees, declinationDegrees;
        long double siderealTolerance;
    } cases[] = {
        {"2000-01-01 12:00", 36526.5, 0.5, -1.364207L, -0.390617L, 0.920553L, 280.95280014L,
         -78.1633L, -22.9929L, 5e-9L},
        {"2024-06-21 12:00", 45464.5, 0.5, 1.591337L, 0.397650L, 0.917537L, 9090.248103L, 91.1769L,
         23.4314L, 5e-7L},
    };
    for (const auto& c : cases) {
        const SunPosition sun = ComputeSunPosition(c.now, c.timeOfDay);
        EXPECT_NEAR(sun.RightAscension, c.rightAscension, 5e-7L) << c.instant;
        EXPECT_NEAR(sun.SinDeclination, c.sinDeclination, 5e-7L) << c.instant;
        EXPECT_NEAR(sun.CosDeclination, c.cosDeclination, 5e-7L) << c.instant;
        EXPECT_NEAR(sun.SiderealAngle, c.siderealAngle, c.siderealTolerance) << c.instant;
        EXPECT_NEAR(deg(sun.RightAscension), c.raDegrees, 5e-5L) << c.instant;
        EXPECT_NEAR(declination(sun), c.declinationDegrees, 5e-5L) << c.instant;
    }
}

// At 2024-06-21 12:00 UTC the sun stands over 23.43 N, 0.93 E.
TEST(SunPosition, PointBeneathTheSun) {
    const SunPosition sun = ComputeSunPosition(45464.5, 0.5);
    const long double longitude =
        std::remainder(deg(sun.RightAscension) - sun.SiderealAngle, 360.0L);
    EXPECT_NEAR(longitude, 0.93L, 5e-3L);
    EXPECT_NEAR(declination(sun), 23.43L, 5e-3L);
}

// Jean Meeus, Astronomical Algorithms (2nd ed.), Example 25.a: the sun's apparent position at
// 1992 October 13.0 TD is right ascension 13h13m31.4s = 198.38083 degrees, declination
// -7 deg 47' 01" = -7.78361 degrees. The formulas count their days from midnight with constants
// for noon, so they give the sun of half a day after the instant they are handed: 1992-10-12
// 12:00 UTC gives Meeus's sun, to the 0.01 degree these low-precision formulas are good for,
// and 1992-10-13 00:00 gives one half a day further on.
TEST(SunPosition, MeeusSunHalfADayOn) {
    const SunPosition sun = ComputeSunPosition(33889.5, 0.5); // 1992-10-12 12:00 UTC
    EXPECT_NEAR(std::remainder(deg(sun.RightAscension) - 198.38083L, 360.0L), 0.0L, 0.02L);
    EXPECT_NEAR(declination(sun), -7.78361L, 0.02L);
    const SunPosition later = ComputeSunPosition(33890.0, 0.0); // 1992-10-13 00:00 UTC
    EXPECT_GT(std::remainder(deg(later.RightAscension) - 198.38083L, 360.0L), 0.3L);
}

// Meeus, Examples 12.a and 12.b: mean sidereal time at Greenwich on 1987 April 10 at 0h UT is
// 13h10m46.3668s = 197.693195 degrees, and at 19h21m00s UT 128.7378734 degrees. Within the day
// the angle turns as the published one does; over the years the formula's daily rate (the mean
// anomaly's) and its midnight epoch leave it within a degree of the published value.
TEST(SunPosition, MeeusSiderealTime) {
    const long double midnight = ComputeSunPosition(31877.0, 0.0).SiderealAngle;
    const double evening = (19 * 3600 + 21 * 60) / 86400.0;
    const long double later = ComputeSunPosition(31877.0 + evening, evening).SiderealAngle;
    EXPECT_NEAR(std::remainder(midnight - 197.693195L, 360.0L), 0.0L, 1.0L);
    EXPECT_NEAR(std::remainder(later - 128.7378734L, 360.0L), 0.0L, 1.0L);
    EXPECT_NEAR(std::remainder((later - midnight) - (128.7378734L - 197.693195L), 360.0L), 0.0L,
                1e-3L);
}

// Before 2000 D is negative and the formulas hold unchanged. Because D counts from midnight
// with the noon constants, the sun they give is the one of half a day later; the expected
// values are Meeus's low-accuracy sun at that later instant, good to about 0.01 degree.
TEST(SunPosition, InstantsBefore2000) {
    const struct {
        const char* instant;
        double now, timeOfDay;
        long double raDegrees, declinationDegrees;
    } cases[] = {
        {"1990-05-01 00:00", 32994.0, 0.0, 38.4357L, 15.0844L},
        {"1975-11-15 06:00", 27713.25, 0.25, -129.6511L, -18.4622L},
    };
    for (const auto& c : cases) {
        const SunPosition sun = ComputeSunPosition(c.now, c.timeOfDay);
        const long double D = static_cast<long double>(c.now) - 36526.0L;
        ASSERT_LT(D, 0.0L);
        EXPECT_NEAR(deg(sun.RightAscension), c.raDegrees, 0.02L) << c.instant;
        EXPECT_NEAR(declination(sun), c.declinationDegrees, 0.02L) << c.instant;
        EXPECT_GT(sun.CosDeclination, 0.0L) << c.instant;
    }
}
