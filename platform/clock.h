// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wall-clock readings with millisecond resolution, behind an interface so that tests can
// inject a fixed or stepping clock.

#include <cstdint>

struct ClockReading {
    std::int64_t utcMs = 0;        // milliseconds since 1970-01-01 00:00 UTC
    std::int64_t localMsOfDay = 0; // milliseconds since local midnight, 0..86399999
};

class Clock {
public:
    virtual ~Clock() = default;
    // Safe to call from any thread.
    virtual ClockReading Now() const = 0;
};

// The machine's clock (CLOCK_REALTIME and the local time zone).
const Clock& SystemClock();

inline constexpr std::int64_t MsPerDay = 86'400'000;

// Days since 1899-12-30 00:00, the fraction being the time of day.
double UtcNow(const ClockReading& r);
// Fraction of the current UTC day, in [0, 1).
double UtcTimeOfDay(const ClockReading& r);
// Milliseconds since UTC midnight, 0..86399999.
std::int64_t UtcMsOfDay(const ClockReading& r);
