// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audio's delay listening works with: set by the user (each slot searched +-SearchMs around
// it, nothing found), or found from the slots measured by a DelayTracker. Pure (no Qt, no clock):
// fed each slot measured, it gives the window for the next ones, and how the delay stands when
// that has changed enough to be told.

#include "listen/delay_tracker.h"
#include "listen/detector.h"
#include "listen/slot_result.h"

#include <optional>

// How the delay stands.
struct AudioDelayState {
    std::optional<double> fixedMs; // as set; nothing: found
    bool found = false;            // set, or the slots agree on it
    double delayMs = 0;            // set or found (0 while searching)
    bool atEdge = false;           // fits keep landing at the search's edge
    bool operator==(const AudioDelayState&) const = default;
};

class AudioDelay {
public:
    // The delay found is told again once it has moved by this much (shown in tenths of a second).
    static constexpr double ToldStepMs = 50;

    // Set by the user (ms), or nothing: found. Either way found afresh.
    void Set(std::optional<double> fixedMs);
    // The source or its clock changed: a delay found is searched again.
    void Reset() { tracker_.Reset(); }
    // One slot measured, in order.
    void Add(const SlotResult& slot);

    SearchWindow Window() const;
    AudioDelayState Now() const;
    // How the delay stands, when it changed (found or lost, warned, moved by ToldStepMs or more)
    // since it was last told; the first call always tells.
    std::optional<AudioDelayState> Tell();

private:
    DelayTracker tracker_;
    std::optional<double> fixedMs_;
    std::optional<AudioDelayState> told_;
};
