// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock.h"

#include <ctime>

namespace {

// Reads the machine's clock once per call and derives both UTC and local time of day from that
// reading. The free functions then work on a reading alone, so they serve an injected clock
// equally well.
class MachineClock final : public Clock {
public:
    ClockReading Now() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const std::int64_t ms = std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
        // Take the seconds from the same reading, so that local and UTC never disagree.
        const time_t secs = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        tm local{};
        localtime_r(&secs, &local);
        const std::int64_t localMs =
            (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * std::int64_t(1000) +
            ((ms % 1000) + 1000) % 1000;
        return {ms, localMs};
    }
};

} // namespace

const Clock& SystemClock() {
    static const MachineClock clock;
    return clock;
}

std::int64_t UtcMsOfDay(const ClockReading& r) {
    // The second modulo lifts negative remainders, for times before 1970: -1 gives 86399999.
    return ((r.utcMs % MsPerDay) + MsPerDay) % MsPerDay;
}

double UtcNow(const ClockReading& r) {
    // 25569 is the number of days from 1899-12-30 to 1970-01-01.
    return double(r.utcMs) / double(MsPerDay) + 25569.0;
}

double UtcTimeOfDay(const ClockReading& r) {
    return double(UtcMsOfDay(r)) / double(MsPerDay);
}
