// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/planned_slots.h"

#include "listen/detector.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Audio kept for plans that come late.
constexpr double keptMs = 1500;
// A block this far from where the count of samples puts it is a gap (or a jump of the capture's
// time): the slot under way is lost.
constexpr double jumpMs = 500;

} // namespace

struct PlannedSlots::Running {
    Running(double rate, int band, double pitchHz, double startMs)
        : detector(rate, band, pitchHz, startMs), startMs(startMs) {}
    SlotDetector detector;
    double startMs;
    std::int64_t fed = 0;
};

PlannedSlots::PlannedSlots(double sampleRateHz, double pitchHz, double fromBeforeMs)
    : rate_(sampleRateHz), pitchHz_(pitchHz), fromBeforeMs_(fromBeforeMs) {
    if (const std::string problem = DetectorSettingsProblem(sampleRateHz, 0, pitchHz);
        !problem.empty())
        throw std::invalid_argument(problem);
}

PlannedSlots::~PlannedSlots() = default;

void PlannedSlots::Plan(std::int64_t slotStartUtcMs, int band) {
    plan_[slotStartUtcMs] = band;
}

double PlannedSlots::endOf(const Block& block) const {
    return block.firstMs + double(block.samples.size()) * 1e3 / rate_;
}

// The slot's detector, fed the kept audio from the block holding the slot's first instant on.
void PlannedSlots::start(std::int64_t slotStart, int band, std::vector<SlotResult>& out) {
    const double from = double(slotStart) - fromBeforeMs_;
    std::size_t first = 0;
    while (first < recent_.size() && endOf(recent_[first]) <= from)
        ++first;
    auto r = std::make_unique<Running>(rate_, band, pitchHz_, recent_[first].firstMs);
    for (std::size_t i = first; i < recent_.size(); ++i) {
        const double expected = r->startMs + double(r->fed) * 1e3 / rate_;
        if (std::abs(recent_[i].firstMs - expected) > jumpMs)
            return; // a gap in what was kept: this slot is not whole
        for (const SlotResult& result : r->detector.Feed(recent_[i].samples))
            if (result.slotStartUtcMs == slotStart) { // only from blocks longer than a slot
                out.push_back(result);
                return;
            }
        r->fed += std::int64_t(recent_[i].samples.size());
    }
    running_[slotStart] = std::move(r);
}

std::vector<SlotResult> PlannedSlots::Feed(std::span<const float> samples, double firstUtcMs) {
    std::vector<SlotResult> out;
    // The slots under way go on; a slot's only result is its own (its detector is dropped then).
    for (auto it = running_.begin(); it != running_.end();) {
        Running& r = *it->second;
        const double expected = r.startMs + double(r.fed) * 1e3 / rate_;
        bool done = std::abs(firstUtcMs - expected) > jumpMs;
        if (!done) {
            for (const SlotResult& result : r.detector.Feed(samples))
                if (result.slotStartUtcMs == it->first) {
                    out.push_back(result);
                    done = true;
                }
            r.fed += std::int64_t(samples.size());
        }
        it = done ? running_.erase(it) : std::next(it);
    }

    recent_.push_back({std::vector<float>(samples.begin(), samples.end()), firstUtcMs});
    while (recent_.size() > 1 && endOf(recent_[1]) < endOf(recent_.back()) - keptMs)
        recent_.pop_front();
    // A gap: what was kept before it is of no use to a slot that starts after it.
    if (recent_.size() > 1 && std::abs(firstUtcMs - endOf(recent_[recent_.size() - 2])) > jumpMs)
        recent_.erase(recent_.begin(), recent_.end() - 1);

    // Slots planned whose audio has begun. One whose start is no longer in the audio kept (a plan
    // too late, or a gap) cannot be whole.
    const double end = endOf(recent_.back());
    for (auto it = plan_.begin(); it != plan_.end() && double(it->first) - fromBeforeMs_ < end;) {
        if (double(it->first) >= recent_.front().firstMs && !running_.contains(it->first))
            start(it->first, it->second, out);
        it = plan_.erase(it);
    }
    return out;
}
