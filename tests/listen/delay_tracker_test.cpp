// SPDX-License-Identifier: GPL-3.0-or-later
// The delay tracker on made-up sequences of slots: a detector stand-in finds the keying when it
// lies inside the window the tracker asks for (as the real one does), with the jitter of a
// measured start, slots not heard, and false alarms anywhere in the window.

#include "listen/delay_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

constexpr std::int64_t dayStart = 1797292800000; // 2026-12-15T00:00:00Z

class Draw {
public:
    explicit Draw(std::uint64_t seed) : state_(seed) {}
    double Uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return double(state_ >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

struct Band {
    std::function<double(double)> truthMs; // the delay at an instant
    double heardShare = 0.7;               // slots with a station heard
    double falseShare = 0.02;              // slots with a fit in the noise (far more than real)
};

// What the detector gives for slot `i` measured in the window the tracker asks for.
SlotResult measured(const DelayTracker& tracker, const Band& band, int i, Draw& draw) {
    SlotResult r;
    r.slotStartUtcMs = dayStart + std::int64_t(i) * 10000;
    const SearchWindow w = tracker.Window();
    const double centre = w.DelayAt(double(r.slotStartUtcMs));
    const double truth = band.truthMs(double(r.slotStartUtcMs));
    r.snrDb = -40;
    if (draw.Uniform() < band.heardShare && std::abs(truth - centre) <= w.reachMs) {
        r.heard = true;
        r.snrDb = -25 + 35 * draw.Uniform(); // some heard, but not confidently
        r.offsetMs = truth + 8 * (draw.Uniform() - 0.5);
    } else if (draw.Uniform() < band.falseShare) {
        r.heard = true;
        r.snrDb = -26 + 10 * draw.Uniform(); // noise rarely fits well: now and then confidently
        r.offsetMs = centre + w.reachMs * (2 * draw.Uniform() - 1);
    }
    return r;
}

// Runs slots [from, to); returns the largest distance from the track to the truth while locked,
// and how many slots it was locked.
struct Tracked {
    double worstMs = 0;
    int lockedSlots = 0;
    int firstLocked = -1;
};
Tracked run(DelayTracker& tracker, const Band& band, int from, int to, std::uint64_t seed) {
    Draw draw(seed);
    Tracked out;
    for (int i = from; i < to; ++i) {
        if (tracker.State() == DelayState::Locked) {
            const double t = double(dayStart + std::int64_t(i) * 10000);
            out.worstMs =
                std::max(out.worstMs, std::abs(tracker.Window().DelayAt(t) - band.truthMs(t)));
            ++out.lockedSlots;
            if (out.firstLocked < 0)
                out.firstLocked = i;
        }
        tracker.Add(measured(tracker, band, i, draw));
    }
    return out;
}

TEST(DelayTracker, LocksOnTheDelayWithinAFewSlots) {
    for (double delay : {-800.0, 0.0, 500.0, 1500.0, 2500.0, 4500.0}) {
        SCOPED_TRACE(delay);
        DelayTracker tracker;
        EXPECT_EQ(tracker.State(), DelayState::Searching);
        EXPECT_EQ(tracker.Window().reachMs, MaxSearchMs);
        const Band band{[&](double) { return delay; }, 1.0, 0.0};
        const Tracked r = run(tracker, band, 0, 60, 1);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        EXPECT_LE(r.firstLocked, 8); // three confident slots, each some 40 % of them
        EXPECT_LT(r.worstMs, 10);
        EXPECT_NEAR(tracker.DelayAt(dayStart + 600000), delay, 10);
        EXPECT_EQ(tracker.Window().reachMs, SearchMs);
        EXPECT_NEAR(tracker.DriftPpm(), 0, 30);
        EXPECT_FALSE(tracker.EdgeWarning());
    }
}

// A sample clock off by up to 300 ppm for a day, with slots not heard and false alarms: the track
// stays within a small part of the search all day, and the drift is measured.
TEST(DelayTracker, FollowsDriftForADay) {
    for (double ppm : {-300.0, -100.0, 40.0, 300.0}) {
        SCOPED_TRACE(ppm);
        DelayTracker tracker;
        const Band band{[&](double t) { return 2000 + ppm * 1e-6 * (t - double(dayStart)); }};
        const Tracked r = run(tracker, band, 0, 8640, 2);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        EXPECT_GE(r.lockedSlots, 8600);
        EXPECT_LT(r.worstMs, 250);
        EXPECT_NEAR(tracker.DriftPpm(), ppm, 10);
        EXPECT_NEAR(tracker.DelayAt(dayStart + 86400000), band.truthMs(dayStart + 86400000.0), 30);
    }
}

// False alarms alone, however many, do not lock: they scatter.
TEST(DelayTracker, FalseAlarmsAloneDoNotLock) {
    DelayTracker tracker;
    const Band band{[](double) { return 1000.0; }, 0.0, 0.3};
    const Tracked r = run(tracker, band, 0, 2000, 3);
    EXPECT_LE(r.lockedSlots, 40); // now and then three agree by chance, and are soon dropped
    EXPECT_EQ(tracker.State(), DelayState::Searching);
}

// A retune to another web receiver: the delay jumps, by more than the search reaches and by less.
// The tracker searches again and locks on the new delay; Reset() does it at once.
TEST(DelayTracker, FindsTheDelayAgainAfterAJump) {
    for (double to : {600.0, 3300.0, 4200.0}) {
        SCOPED_TRACE(to);
        DelayTracker tracker;
        const std::int64_t jumpAt = dayStart + 360 * 10000;
        const Band band{[&](double t) { return t < double(jumpAt) ? 2500.0 : to; }};
        run(tracker, band, 0, 360, 4);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        EXPECT_NEAR(tracker.DelayMs(), 2500, 10);
        const Tracked after = run(tracker, band, 360, 500, 5);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        EXPECT_NEAR(tracker.DelayAt(dayStart + 500 * 10000), to, 15);
        EXPECT_LE(after.firstLocked, 360 + DelayTracker::LostAfterSlots + 20);

        tracker.Reset();
        EXPECT_EQ(tracker.State(), DelayState::Searching);
        EXPECT_EQ(tracker.Window().reachMs, MaxSearchMs);
        EXPECT_EQ(tracker.DriftPpm(), 0);
        const Tracked again = run(tracker, band, 500, 560, 6);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        EXPECT_LE(again.firstLocked, 510);
    }
}

// Confident fits at the search's edges: a warning, and after a few the delay is searched again.
// (Fits off the track that agree with each other lock at once on their delay.)
TEST(DelayTracker, FitsAtTheEdgeWarnThenSearchAgain) {
    DelayTracker tracker;
    const Band band{[](double) { return 1200.0; }, 1.0, 0.0};
    run(tracker, band, 0, 30, 7);
    ASSERT_EQ(tracker.State(), DelayState::Locked);
    SlotResult edge;
    edge.heard = true;
    edge.snrDb = 0;
    for (int i = 0; i < DelayTracker::OffTrackRun; ++i) {
        edge.offsetMs = 1200 + (i % 2 ? -900 : 900);
        EXPECT_EQ(tracker.EdgeWarning(), i >= DelayTracker::EdgeRun);
        EXPECT_EQ(tracker.State(), DelayState::Locked);
        edge.slotStartUtcMs = dayStart + (30 + i) * 10000;
        tracker.Add(edge);
    }
    EXPECT_EQ(tracker.State(), DelayState::Searching);
    // Slots whose audio could not be measured count for nothing.
    SlotResult silent = edge;
    silent.audioProblem = SlotAudioProblem::Silent;
    for (int i = 0; i < 10; ++i)
        tracker.Add(silent);
    EXPECT_EQ(tracker.State(), DelayState::Searching);
}

} // namespace
