// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/slot_cutter.h"

#include "beacons/schedule.h"
#include "listen/detector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A slot is cut from this long before its search begins, so that the detector's filters have
// settled when the search reaches back.
constexpr double settleMs = 250;
// Audio kept, back from the latest stamp: what the earliest slot not yet decided may still need in
// the widest search (its reach before the slot, the slot, what the reach adds after it) while its
// plan comes late.
constexpr double keptMs = MsPerSlot + 2 * MaxSearchMs + settleMs + SlotCutter::LatePlanMs;

// Exact zeros this long are digital silence (a receiver's noise never gives that many).
constexpr double silenceMs = 20;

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

double SlotCutter::dueOf(std::int64_t slotStart) const {
    return double(slotStart + MsPerSlot) + window_.DelayAt(double(slotStart)) +
           (window_.reachMs - SearchMs);
}

void SlotCutter::SetWindow(const SearchWindow& window) {
    window_ = window;
    window_.reachMs = std::isfinite(window.reachMs)
                          ? std::clamp(window.reachMs, SearchMs, MaxSearchMs)
                          : SearchMs;
    if (!std::isfinite(window_.delayMs) || !std::isfinite(window_.driftPpm) ||
        !std::isfinite(window_.anchorUtcMs))
        window_ = {0, 0, 0, window_.reachMs};
    window_.delayMs = std::clamp(window_.delayMs, -MaxDelayMs, MaxDelayMs);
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
    double reached = 0; // the latest stamp the audio reaches
    for (const Block& b : blocks_)
        reached = std::max(reached, endOf(b));
    while (blocks_.size() > 1 && endOf(blocks_.front()) < reached - keptMs)
        blocks_.pop_front();
    // Slots wholly before what is kept (the start, a leap forward) cannot be measured: the first
    // one considered is the one the audio kept begins in.
    const double front = blocks_.front().firstMs;
    const std::int64_t earliest = slotHolding(front - window_.DelayAt(front));
    if (!nextSlot_ || *nextSlot_ < earliest)
        nextSlot_ = earliest;

    while (reached >= dueOf(*nextSlot_)) {
        const std::int64_t slot = *nextSlot_;
        const std::optional<Planned> on = bandFor(slot);
        if (!on && reached < dueOf(slot) + LatePlanMs)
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
    const double cutFrom = double(*nextSlot_) - MaxSearchMs - settleMs;
    std::size_t keep = 0;
    while (keep + 1 < tunes_.size() && tunes_[keep + 1].first <= cutFrom)
        ++keep;
    tunes_.erase(tunes_.begin(), tunes_.begin() + std::ptrdiff_t(keep));
    return out;
}

void SlotCutter::SetNarrowSearch(int band, const NarrowSearch& narrow) {
    narrow_[band] = narrow;
}

void SlotCutter::KeepFitMaps(bool keep) {
    keepMaps_ = keep;
    if (!keep)
        maps_.clear();
}

std::vector<SlotFitMaps> SlotCutter::TakeFitMaps() {
    return std::exchange(maps_, {});
}

std::optional<SlotResult> SlotCutter::cut(std::int64_t slotStart, const Planned& on) {
    // The slot is cut on its own time line, the stamps less its delay: there its keying sits at
    // its start, searched the window's reach either side. (The drift within one slot is a few ms
    // at most.)
    const double delayMs = window_.DelayAt(double(slotStart));
    const double reachMs = window_.reachMs;
    const double cutFrom = double(slotStart) - reachMs - settleMs;
    const auto indexAt = [&](double utcMs) {
        return std::int64_t(std::ceil((utcMs - cutFrom) * rate_ / 1e3 - 1e-6));
    };
    const auto count =
        std::size_t(indexAt(double(slotStart + MsPerSlot) + (reachMs - SearchMs)) + 1);
    std::vector<float> audio(count, 0.0f);
    std::vector<std::uint8_t> have(count, 0);

    // The blocks laid on the time line: blocks that follow each other run on without a seam from
    // the one the slot starts in (its stamp is what places the slot, whatever came before); a
    // block away from where the run puts it by more than a stray begins a run of its own.
    const auto atOf = [&](const Block& b) { return b.firstMs - delayMs; };
    const auto sizeOf = [](const Block& b) { return std::int64_t(b.samples.size()); };
    const auto placed = [&](const Block& b) {
        return std::llround((atOf(b) - cutFrom) * rate_ / 1e3);
    };
    const auto continues = [&](const Block& b, std::int64_t base) {
        return std::abs(atOf(b) - (cutFrom + double(base) * 1e3 / rate_)) <= StrayMs;
    };
    std::size_t anchor = 0;
    while (anchor + 1 < blocks_.size() && endOf(blocks_[anchor]) - delayMs <= double(slotStart))
        ++anchor;
    std::vector<std::int64_t> bases(blocks_.size());
    bases[anchor] = placed(blocks_[anchor]);
    for (std::size_t i = anchor + 1; i < blocks_.size(); ++i) {
        const std::int64_t next = bases[i - 1] + sizeOf(blocks_[i - 1]);
        bases[i] = continues(blocks_[i], next) ? next : placed(blocks_[i]);
    }
    for (std::size_t i = anchor; i-- > 0;) {
        const std::int64_t before = bases[i + 1] - sizeOf(blocks_[i]);
        bases[i] = continues(blocks_[i], before) ? before : placed(blocks_[i]);
    }
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const Block& b = blocks_[i];
        const std::int64_t base = bases[i];
        const std::int64_t from = std::max<std::int64_t>(base, 0);
        const std::int64_t to = std::min<std::int64_t>(base + sizeOf(b), std::int64_t(count));
        if (from < to) {
            std::copy(b.samples.begin() + (from - base), b.samples.begin() + (to - base),
                      audio.begin() + from);
            std::fill(have.begin() + from, have.begin() + to, std::uint8_t(1));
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

    // Beyond the slot's end the search reaches only as far as the audio runs on (not gone, not
    // digital silence: the source went or its stream ended then): the detector wants most of what
    // it searches to be there.
    const std::int64_t end = std::min(indexAt(double(slotStart + MsPerSlot)), std::int64_t(count));
    const auto silenceRun = std::int64_t(std::ceil(silenceMs * rate_ / 1e3));
    std::int64_t runsOn = end;
    for (std::int64_t i = end, zeros = 0; i < std::int64_t(count) && have[std::size_t(i)]; ++i)
        if (audio[std::size_t(i)] != 0.0f) {
            zeros = 0;
            runsOn = i + 1;
        } else if (++zeros >= silenceRun) {
            break;
        }
    const std::int64_t tail = runsOn - end;
    const double reach = std::min(reachMs, SearchMs + std::floor(double(tail) * 1e3 / rate_));
    const auto fed = std::size_t(std::min<std::int64_t>(
        indexAt(double(slotStart + MsPerSlot) + (reach - SearchMs)) + 1, std::int64_t(count)));
    SlotDetector detector(rate_, on.band, pitchHz_, cutFrom);
    detector.SetWindow({0, 0, 0, reach});
    if (const auto narrow = narrow_.find(on.band); narrow != narrow_.end())
        detector.SetNarrowSearch(narrow->second);
    detector.KeepFitMaps(keepMaps_);
    for (SlotResult& r : detector.Feed(std::span<const float>(audio).first(fed)))
        if (r.slotStartUtcMs == slotStart) {
            r.offsetMs += delayMs;
            for (SlotFitMaps& m : detector.TakeFitMaps())
                if (m.Wide().slotStartUtcMs == slotStart) {
                    // Cut on the slot's own time line: the window's centre is at the delay.
                    for (SignFitMaps& sign : m.signs) {
                        sign.wide.centreMs += delayMs;
                        sign.near.centreMs += delayMs;
                    }
                    maps_.push_back(std::move(m));
                }
            return r;
        }
    return std::nullopt;
}
