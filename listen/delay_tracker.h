// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How late the receiver's audio is, and how fast that changes, found from the slots measured:
// web receivers deliver their audio 1-3 s late, a program with big buffers too, and a sound card's
// sample clock off by some hundred ppm walks the keying away from where the samples count it by a
// second in a few hours. Pure (no Qt, no clock): fed each slot measured, in order, it tells in
// which window to measure the next ones.
//
// - Searching (at the start, and after Reset()): slots are searched +-MaxSearchMs around their
//   start. A fit is confident when heard at ConfidentSnrDb or more: some 7 dB over what the
//   detector needs, where a noise-only fit hardly ever reaches and the keying's start is measured
//   within a few ms. Once LockAgreeing confident fits within the last hour agree within
//   LockSpreadMs, the delay is theirs.
// - Locked: slots are searched +-SearchMs around the delay. Each confident fit near the track
//   re-anchors it: a line through the last confident fits (the median of the slopes between
//   pairs of them, so a stray fit moves nothing) gives the delay and the drift. A run of confident
//   fits off the track (a source or a clock changed, or fits at the search's edge), or two cycles
//   without a fit on it (the delay jumped beyond the search, or the band closed: the wide search
//   finds stations almost as well, so searching again costs only time), searches again.
//
// For a stream: after each slot, Window() is the window to measure the next slots in (as
// SlotDetector::SetWindow takes it); DelayAt() the delay at a slot.

#include "listen/detector.h"
#include "listen/slot_result.h"

#include <cstdint>
#include <deque>

enum class DelayState { Searching, Locked };

class DelayTracker {
public:
    static constexpr double ConfidentSnrDb = -18;
    static constexpr int LockAgreeing = 3;
    static constexpr double LockSpreadMs = 100;
    static constexpr int OffTrackRun = 4;     // confident fits off the track in a row
    static constexpr int LostAfterSlots = 36; // two cycles of slots without a fit on the track
    static constexpr int EdgeRun = 3;         // confident fits at the edge in a row: warn
    static constexpr double MaxDriftPpm = 1000;

    // One slot measured, in order of their starts (any band: the delay is the receiver's). Slots
    // whose audio could not be measured are passed over.
    void Add(const SlotResult& slot);
    // Forgets the delay and the drift: the source or its clock changed.
    void Reset();

    DelayState State() const { return state_; }
    // The window to measure the next slots in.
    SearchWindow Window() const;
    // The delay at a slot start, ms (0 while searching with nothing found).
    double DelayAt(std::int64_t slotStartUtcMs) const;
    double DelayMs() const { return delayMs_; } // at the last fit taken
    double DriftPpm() const { return driftPpm_; }
    // Fits keep landing at the search's edge: the delay may be beyond what is searched.
    bool EdgeWarning() const { return edgeRun_ >= EdgeRun; }

private:
    struct Fit {
        double utcMs;
        double offsetMs;
    };
    void tryLock();
    void refit();
    void lose();

    DelayState state_ = DelayState::Searching;
    std::deque<Fit> recent_; // confident fits while searching
    std::deque<Fit> track_;  // confident fits on the track while locked
    double anchorUtcMs_ = 0;
    double delayMs_ = 0;
    double driftPpm_ = 0;
    int offTrack_ = 0;
    int sinceOnTrack_ = 0;
    int edgeRun_ = 0;
};
