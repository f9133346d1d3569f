// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/delay_tracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double hourMs = 3'600'000;
constexpr double edgeMs = 250;         // a fit this near the search's end is at its edge
constexpr std::size_t recentKept = 12; // confident fits kept while searching
constexpr std::size_t trackKept = 120; // and on the track
constexpr double trackKeptMs = 3 * hourMs;
// Off the track: further than this from it, and a little more for each minute since the last fit
// on it, as the drift is only known so well.
constexpr double gateMs = 150;
constexpr double gateGrowth = 200e-6;
constexpr double gateMostMs = 600;
// The drift is fitted once the fits span this long; pairs closer than a quarter of the span
// tell little of the slope.
constexpr double driftSpanMs = 180'000;

double median(std::vector<double> v) {
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1)
        return *mid;
    return (*mid + *std::max_element(v.begin(), mid)) / 2;
}

} // namespace

void DelayTracker::Reset() {
    *this = DelayTracker{};
}

SearchWindow DelayTracker::Window() const {
    if (state_ == DelayState::Searching)
        return {0, 0, 0, MaxSearchMs};
    return {delayMs_, driftPpm_, anchorUtcMs_, SearchMs};
}

double DelayTracker::DelayAt(std::int64_t slotStartUtcMs) const {
    return Window().DelayAt(double(slotStartUtcMs));
}

void DelayTracker::Add(const SlotResult& slot) {
    if (slot.audioProblem != SlotAudioProblem::None)
        return;
    const double t = double(slot.slotStartUtcMs);
    if (state_ == DelayState::Locked)
        ++sinceOnTrack_;
    if (!slot.heard || !(slot.snrDb >= ConfidentSnrDb)) {
        if (state_ == DelayState::Locked && sinceOnTrack_ >= LostAfterSlots)
            lose();
        return;
    }
    const SearchWindow w = Window();
    const double fromTrack = slot.offsetMs - w.DelayAt(t);
    edgeRun_ = std::abs(fromTrack) >= w.reachMs - edgeMs ? edgeRun_ + 1 : 0;
    const Fit fit{t, slot.offsetMs};
    if (state_ == DelayState::Searching) {
        recent_.push_back(fit);
        while (recent_.size() > recentKept || recent_.back().utcMs - recent_.front().utcMs > hourMs)
            recent_.pop_front();
        tryLock();
        return;
    }
    const double gate = std::min(gateMostMs, gateMs + gateGrowth * (t - track_.back().utcMs));
    if (std::abs(fromTrack) <= gate) {
        track_.push_back(fit);
        offTrack_ = 0;
        sinceOnTrack_ = 0;
        recent_.clear();
        refit();
        return;
    }
    // Off the track: kept, as they may be the new delay once it is searched again.
    recent_.push_back(fit);
    if (++offTrack_ >= OffTrackRun) {
        lose();
        tryLock();
    }
}

void DelayTracker::lose() {
    // The drift is the sample clock's: kept, it helps the fits found next agree.
    state_ = DelayState::Searching;
    track_.clear();
    offTrack_ = 0;
    sinceOnTrack_ = 0;
    delayMs_ = 0;
    anchorUtcMs_ = 0;
    while (recent_.size() > recentKept)
        recent_.pop_front();
}

void DelayTracker::tryLock() {
    // The offsets as at the newest fit, by the drift known; the largest group within the spread.
    const double now = recent_.back().utcMs;
    std::vector<double> at;
    for (const Fit& f : recent_)
        at.push_back(f.offsetMs - driftPpm_ * 1e-6 * (f.utcMs - now));
    std::vector<double> sorted = at;
    std::sort(sorted.begin(), sorted.end());
    std::size_t bestFrom = 0, bestCount = 0;
    for (std::size_t i = 0, j = 0; i < sorted.size(); ++i) {
        while (sorted[i] - sorted[j] > LockSpreadMs)
            ++j;
        if (i - j + 1 > bestCount) {
            bestCount = i - j + 1;
            bestFrom = j;
        }
    }
    if (bestCount < std::size_t(LockAgreeing))
        return;
    const double lo = sorted[bestFrom], hi = sorted[bestFrom + bestCount - 1];
    track_.clear();
    for (std::size_t i = 0; i < recent_.size(); ++i)
        if (at[i] >= lo && at[i] <= hi)
            track_.push_back(recent_[i]);
    recent_.clear();
    state_ = DelayState::Locked;
    offTrack_ = 0;
    sinceOnTrack_ = 0;
    refit();
}

void DelayTracker::refit() {
    while (track_.size() > trackKept || track_.back().utcMs - track_.front().utcMs > trackKeptMs)
        track_.pop_front();
    const double now = track_.back().utcMs;
    const double span = now - track_.front().utcMs;
    if (span >= driftSpanMs && track_.size() >= 4) {
        // Each fit paired with the one half the list later: long baselines, and no more pairs
        // than fits.
        std::vector<double> slopes;
        const std::size_t half = track_.size() / 2;
        for (std::size_t i = 0; i + half < track_.size(); ++i)
            if (const double dt = track_[i + half].utcMs - track_[i].utcMs; dt >= span / 4)
                slopes.push_back((track_[i + half].offsetMs - track_[i].offsetMs) / dt);
        if (!slopes.empty())
            driftPpm_ = std::clamp(median(slopes) * 1e6, -MaxDriftPpm, MaxDriftPpm);
    }
    std::vector<double> at;
    for (const Fit& f : track_)
        at.push_back(f.offsetMs - driftPpm_ * 1e-6 * (f.utcMs - now));
    delayMs_ = median(at);
    anchorUtcMs_ = now;
}
