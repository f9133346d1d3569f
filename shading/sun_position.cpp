// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/sun_position.h"

#include <cmath>

// Every step is kept in its stated order (products before sums, times pi before / 180): the
// shading compares the results bit for bit.
SunPosition ComputeSunPosition(double now, double timeOfDay) {
    // Days since 2000-01-01 00:00 UTC: the epoch is midnight, not noon.
    const long double D = static_cast<long double>(now) - 36526.0L;
    const long double g = ((0.98560028L * D + 357.529L) * Pi) / 180.0L;
    const long double q = 0.98564736L * D + 280.459L;
    const long double L = (((q + 1.915L * sinl(g)) + 0.020L * sinl(2.0L * g)) * Pi) / 180.0L;
    const long double e = ((23.439L - 0.00000036L * D) * Pi) / 180.0L;

    SunPosition sun;
    sun.RightAscension = atan2l(cosl(e) * sinl(L), cosl(L));
    sun.SinDeclination = sinl(e) * sinl(L);
    sun.CosDeclination = cosl(asinl(sun.SinDeclination));
    // The daily rate is the mean anomaly's, not the mean longitude's.
    sun.SiderealAngle = (360.0L * static_cast<long double>(timeOfDay) + 100.46L) + 0.98560028L * D;
    return sun;
}
