// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the sun stands at one UTC instant, by the low-precision almanac formulas, in extended
// precision. Pure.

// Right ascension and declination of the sun, and the sidereal angle of the Greenwich meridian.
struct SunPosition {
    long double RightAscension; // radians, in (-pi, pi]
    long double SinDeclination;
    long double CosDeclination; // never negative
    long double SiderealAngle;  // degrees, not reduced to one turn
};

// `now`: days since 1899-12-30 00:00 UTC (UtcNow); `timeOfDay`: fraction of the UTC day
// (UtcTimeOfDay) of the same reading. Any instant, before 2000 as well.
SunPosition ComputeSunPosition(double now, double timeOfDay);

inline constexpr long double Pi = 3.141592653589793238462643383279502884L;
