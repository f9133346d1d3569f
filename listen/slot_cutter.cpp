// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/slot_cutter.h"

#include "beacons/schedule.h"
#include "listen/detector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// A slot is cut from this long before its start search begins, so that the detector's filters
// have settled when the search reaches back.
constexpr double settleMs = 250;
// Audio kept: what the earliest slot not yet decided may still need while its plan comes late.
constexpr double keptMs = MsPerSlot + SearchMs + settleMs + SlotCutter::LatePlanMs;

std::int64_t slotHolding(double utcMs) {
    return std::int64_t(std::floor(utcMs / double(MsPerSlot))) * MsPerSlot;
}

} // namespace

SlotCutter::SlotCutter(double sampleRateHz, double pitchHz)
    : rate_(sampleRateHz), pitchHz_(pitchHz) {
    if (const std::string problem = DetectorSettingsProblem(sampleRateHz, 0, pitchHz);
        !problem.empty())
        throw std::invalid_argument(problem);
}

double SlotCutter::endOf(const Block& block) const {
    return block.firstMs + double(block.samples.size()) * 1e3 / rate_;
}

void SlotCutter::Tune(std::optional<int> band, double fromUtcMs) {
    if (!tunes_.empty() && tunes_.back().second == band)
        return;
    tunes_.emplace_back(fromUtcMs, band);
}

void SlotCutter::Plan(std::int64_t slotStartUtcMs, int band, double fromUtcMs) {
    if (nextSlot_ && slotStartUtcMs < *nextSlot_)
        return; // decided already
    plan_[slotStartUtcMs] = {band, fromUtcMs};
}

std::optional<SlotCutter::Planned> SlotCutter::bandFor(std::int64_t slotStart) const {
    if (const auto it = plan_.find(slotStart); it != plan_.end())
        return it->second;
    // The steady band the receiver was on at the slot's end, from when it went there.
    const double end = double(slotStart + MsPerSlot);
    for (auto it = tunes_.rbegin(); it != tunes_.rend(); ++it)
        if (it->first < end) {
            if (!it->second)
                return std::nullopt;
            return Planned{*it->second, it->first};
        }
    return std::nullopt;
}

void SlotCutter::restart() {
    blocks_.clear();
    nextSlot_.reset();
}

std::vector<SlotResult> SlotCutter::Feed(std::span<const float> samples, double firstUtcMs) {
    std::vector<SlotResult> out;
    if (samples.empty())
        return out;
    // The clock went back: what was kept is of another time line.
    if (!blocks_.empty() && firstUtcMs < endOf(blocks_.back()) - JumpBackMs)
        restart();
    blocks_.push_back({std::vector<float>(samples.begin(), samples.end()), firstUtcMs});
    double reached = 0; // the latest instant the audio reaches, as received
    for (const Block& b : blocks_)
        reached = std::max(reached, endOf(b) - delayMs_);
    while (blocks_.size() > 1 && endOf(blocks_.front()) - delayMs_ < reached - keptMs)
        blocks_.pop_front();
    // Slots wholly before what is kept (the start, a leap forward) cannot be measured: the first
    // one considered is the one the audio kept begins in.
    const std::int64_t earliest = slotHolding(blocks_.front().firstMs - delayMs_);
    if (!nextSlot_ || *nextSlot_ < earliest)
        nextSlot_ = earliest;

    while (reached >= double(*nextSlot_ + MsPerSlot)) {
        const std::int64_t slot = *nextSlot_;
        const std::optional<Planned> on = bandFor(slot);
        if (!on && reached < double(slot + MsPerSlot) + LatePlanMs)
            break; // a plan may still come
        std::optional<SlotResult> result;
        if (on)
            result = cut(slot, *on);
        if (result)
            out.push_back(*result);
        else
            ++notMeasured_;
        plan_.erase(plan_.begin(), plan_.upper_bound(slot));
        *nextSlot_ += MsPerSlot;
    }
    // The steady band in effect when the next slot's cut begins, and what came after.
    const double cutFrom = double(*nextSlot_) - SearchMs - settleMs;
    std::size_t keep = 0;
    while (keep + 1 < tunes_.size() && tunes_[keep + 1].first <= cutFrom)
        ++keep;
    tunes_.erase(tunes_.begin(), tunes_.begin() + std::ptrdiff_t(keep));
    return out;
}

std::optional<SlotResult> SlotCutter::cut(std::int64_t slotStart, const Planned& on) {
    const double cutFrom = double(slotStart) - SearchMs - settleMs;
    const auto indexAt = [&](double utcMs) {
        return std::int64_t(std::ceil((utcMs - cutFrom) * rate_ / 1e3 - 1e-6));
    };
    const auto count = std::size_t(indexAt(double(slotStart + MsPerSlot)) + 1);
    std::vector<float> audio(count, 0.0f);
    std::vector<std::uint8_t> have(count, 0);

    // The blocks laid on the time line: a run of blocks that follow each other goes on from where
    // its first began; a block away from there by more than a stray begins a run of its own.
    double runFrom = 0;
    std::int64_t runCount = 0;
    bool first = true;
    for (const Block& b : blocks_) {
        const double at = b.firstMs - delayMs_;
        if (first || std::abs(at - (runFrom + double(runCount) * 1e3 / rate_)) > StrayMs) {
            runFrom = at;
            runCount = 0;
            first = false;
        }
        const std::int64_t base = std::llround((runFrom - cutFrom) * rate_ / 1e3) + runCount;
        runCount += std::int64_t(b.samples.size());
        const std::int64_t from = std::max<std::int64_t>(base, 0);
        const std::int64_t to =
            std::min<std::int64_t>(base + std::int64_t(b.samples.size()), std::int64_t(count));
        for (std::int64_t i = from; i < to; ++i) {
            audio[std::size_t(i)] = b.samples[std::size_t(i - base)];
            have[std::size_t(i)] = 1;
        }
    }
    // Before the receiver got to the band, the audio is the last band's: missing here.
    const double measureFrom = std::max(double(slotStart), on.fromMs);
    const std::int64_t own = std::clamp<std::int64_t>(indexAt(measureFrom), 0, std::int64_t(count));
    std::fill_n(audio.begin(), own, 0.0f);
    std::fill_n(have.begin(), own, std::uint8_t(0));

    const auto missingMs = [&](double fromMs, double toMs) {
        const std::int64_t a = std::clamp<std::int64_t>(indexAt(fromMs), 0, std::int64_t(count));
        const std::int64_t b = std::clamp<std::int64_t>(indexAt(toMs), 0, std::int64_t(count));
        return double(std::count(have.begin() + a, have.begin() + b, 0)) * 1e3 / rate_;
    };
    if (missingMs(double(slotStart), double(slotStart + MsPerSlot)) > MaxMissingMs ||
        missingMs(measureFrom, measureFrom + StartWholeMs) > StartHoleMs)
        return std::nullopt;

    SlotDetector detector(rate_, on.band, pitchHz_, cutFrom);
    for (const SlotResult& r : detector.Feed(audio))
        if (r.slotStartUtcMs == slotStart)
            return r;
    return std::nullopt;
}
