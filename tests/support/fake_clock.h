#pragma once
// A clock that tests set and step by hand.

#include "platform/clock.h"

#include <atomic>

class FakeClock final : public Clock {
public:
    // UTC milliseconds since 1970 and the local zone's offset from UTC.
    explicit FakeClock(std::int64_t utcMs = 0, std::int64_t offsetMs = 0)
        : utcMs_(utcMs), offsetMs_(offsetMs) {}

    ClockReading now() const override {
        const std::int64_t utc = utcMs_.load();
        const std::int64_t local = utc + offsetMs_.load();
        return {utc, ((local % msPerDay) + msPerDay) % msPerDay};
    }
    void set(std::int64_t utcMs) { utcMs_ = utcMs; }
    void advance(std::int64_t ms) { utcMs_ += ms; }
    void setOffset(std::int64_t offsetMs) { offsetMs_ = offsetMs; }
    std::int64_t utcMs() const { return utcMs_; }

private:
    std::atomic<std::int64_t> utcMs_;
    std::atomic<std::int64_t> offsetMs_;
};

// Milliseconds since 1970 of a UTC date and time.
constexpr std::int64_t utcMsOf(int year, int month, int day, int h = 0, int m = 0, int s = 0,
                               int ms = 0) {
    // Days from civil (proleptic Gregorian), after H. Hinnant.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t(era) * 146097 + doe - 719468;
    return ((days * 24 + h) * 60 + m) * 60'000 + s * 1000 + ms;
}
