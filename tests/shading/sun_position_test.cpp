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

// D = 0 at 2000-01-01 00:00 UTC (midnight, not noon): g = 357.529, q = 280.459, e = 23.439
// degrees, and the sidereal angle is 100.46 plus the turn of the day.
TEST(SunPosition, EpochIsMidnight) {
    const long double g = (357.529L * Pi) / 180.0L;
    const long double L = (((280.459L + 1.915L * sinl(g)) + 0.020L * sinl(2.0L * g)) * Pi) / 180.0L;
    const long double e = (23.439L * Pi) / 180.0L;
    EXPECT_NEAR(e, 0.4090877L, 5e-8L);
    for (const double timeOfDay : {0.0, 0.25, 0.999}) {
        const SunPosition sun = ComputeSunPosition(36526.0, timeOfDay);
        // Near, not equal: the compiler may fold these constant expressions with its own,
        // correctly rounded, arithmetic. A noon epoch would be off by about 1e-2.
        EXPECT_NEAR(sun.RightAscension, atan2l(cosl(e) * sinl(L), cosl(L)), 1e-15L);
        EXPECT_NEAR(sun.SinDeclination, sinl(e) * sinl(L), 1e-15L);
        EXPECT_NEAR(sun.CosDeclination, cosl(asinl(sinl(e) * sinl(L))), 1e-15L);
        EXPECT_EQ(sun.SiderealAngle, 360.0L * static_cast<long double>(timeOfDay) + 100.46L);
    }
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
        EXPECT_EQ(sun.SiderealAngle,
                  (360.0L * static_cast<long double>(c.timeOfDay) + 100.46L) + 0.98560028L * D)
            << c.instant;
    }
}
