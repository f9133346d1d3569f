#pragma once
// A set clock that holds the readings a shading run takes (those off the UI thread) until the
// test lets them through, so that a test can act while a run is under way.

#include "fake_clock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class GateClock final : public Clock {
public:
    explicit GateClock(std::int64_t utcMs, bool open = false) : time_(utcMs), open_(open) {}

    ClockReading now() const override {
        if (std::this_thread::get_id() != uiThread_) {
            std::unique_lock lock(mutex_);
            ++asked_;
            changed_.wait(lock, [&] { return open_ || allowed_ > 0; });
            if (!open_)
                --allowed_;
        }
        return time_.now();
    }

    // Lets that many more readings through.
    void allow(int readings) {
        const std::lock_guard lock(mutex_);
        allowed_ += readings;
        changed_.notify_all();
    }
    // Lets every reading through from now on.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Readings asked for off the UI thread so far, let through or not.
    int asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }
    FakeClock& time() { return time_; }

private:
    FakeClock time_;
    const std::thread::id uiThread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int asked_ = 0;
    mutable int allowed_ = 0;
    bool open_;
};
