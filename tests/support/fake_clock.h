// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A clock that tests set and step by hand. It can also hold the readings taken off the UI thread
// (a shading run's) until the test lets them through, so that a test can act while a run is
// under way.

#include "platform/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class FakeClock final : public Clock {
public:
    // UTC milliseconds since 1970 and the local zone's offset from UTC. Made on the UI thread.
    explicit FakeClock(std::int64_t utcMs = 0, std::int64_t offsetMs = 0)
        : utcMs_(utcMs), offsetMs_(offsetMs) {}

    ClockReading Now() const override {
        if (std::this_thread::get_id() != uiThread_) {
            std::unique_lock lock(mutex_);
            ++asked_;
            changed_.wait(lock, [&] { return !held_ || allowed_ > 0; });
            if (held_)
                --allowed_;
        }
        const std::int64_t utc = utcMs_.load();
        const std::int64_t local = utc + offsetMs_.load();
        return {utc, ((local % MsPerDay) + MsPerDay) % MsPerDay};
    }
    void Set(std::int64_t utcMs) { utcMs_ = utcMs; }
    void Advance(std::int64_t ms) { utcMs_ += ms; }
    void setOffset(std::int64_t offsetMs) { offsetMs_ = offsetMs; }
    std::int64_t UtcMs() const { return utcMs_; }

    // From now on, readings off the UI thread wait until allowed.
    void Hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    // Lets that many more held readings through.
    void Allow(int readings) {
        const std::lock_guard lock(mutex_);
        allowed_ += readings;
        changed_.notify_all();
    }
    // Lets every reading through from now on.
    void Open() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Readings asked for off the UI thread so far, let through or not.
    int Asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::atomic<std::int64_t> utcMs_;
    std::atomic<std::int64_t> offsetMs_;
    const std::thread::id uiThread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int asked_ = 0;
    mutable int allowed_ = 0;
    bool held_ = false;
};

// Milliseconds since midnight of a time of day.
constexpr std::int64_t MsOfDay(int h, int m, int s, int ms = 0) {
    return ((h * 60 + m) * 60 + s) * std::int64_t(1000) + ms;
}

// Milliseconds since 1970 of a UTC date and time.
constexpr std::int64_t UtcMsOf(int year, int month, int day, int h = 0, int m = 0, int s = 0,
                               int ms = 0) {
    // Days from civil (proleptic Gregorian), after H. Hinnant.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t(era) * 146097 + doe - 719468;
    return days * 86'400'000 + MsOfDay(h, m, s, ms);
}
