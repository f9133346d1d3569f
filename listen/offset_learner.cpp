// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/offset_learner.h"

#include "listen/gamma_sums.h"

#include <algorithm>
#include <cmath>

namespace {

// The vertex of a parabola through three values, from the middle one: within half a step.
double vertex(double before, double at, double after) {
    const double curve = before - 2 * at + after;
    return curve < 0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
}

} // namespace

void OffsetLearner::Reset() {
    *this = OffsetLearner{};
}

NarrowSearch OffsetLearner::Narrow() const {
    NarrowSearch n;
    n.on = learned_;
    n.offsetHz = offsetHz_;
    n.offsetMs = offsetMs_;
    return n;
}

void OffsetLearner::Add(const FitMap& map, const SlotResult& slot) {
    if (slot.audioProblem != SlotAudioProblem::None || map.rows == 0 || map.bins == 0)
        return;
    // A confident fit outside the narrow search: the receiver moved, or the delay did.
    if (learned_ && slot.heard && slot.snrDb >= ConfidentSnrDb) {
        const NarrowSearch narrow = Narrow();
        const bool inside = std::abs(slot.offsetHz - offsetHz_) <= narrow.halfHz &&
                            std::abs(slot.offsetMs - map.centreMs - offsetMs_) <= narrow.halfMs;
        offTrack_ = inside ? 0 : offTrack_ + 1;
        if (offTrack_ >= OffTrackRun) {
            // Learned again from the slots just before, the ones that moved.
            std::vector<FitMap> recent;
            for (std::size_t i =
                     maps_.size() - std::min(maps_.size(), std::size_t(OffTrackRun - 1));
                 i < maps_.size(); ++i)
                recent.push_back(maps_[i].map);
            Reset();
            for (const FitMap& m : recent)
                Add(m, SlotResult{});
        }
    }
    if (rows_ == 0 || map.bins != bins_ || std::abs(map.hzStep - hzStep_) > 1e-9 ||
        std::abs(map.msStep - msStep_) > 1e-9) {
        const int offTrack = offTrack_;
        Reset();
        offTrack_ = offTrack;
        rows_ = map.rows;
        bins_ = map.bins;
        firstMs_ = map.firstMs;
        msStep_ = map.msStep;
        firstHz_ = map.firstHz;
        hzStep_ = map.hzStep;
        sum_.assign(std::size_t(rows_ * bins_), 0.0);
        shape_.assign(std::size_t(rows_ * bins_), 0.0);
    }
    const int shift = int(std::lround((map.firstMs - firstMs_) / msStep_));
    add(map, shift, 1);
    maps_.push_back({map, shift});
    if (int(maps_.size()) > SlotsSummed) {
        add(maps_.front().map, maps_.front().shift, -1);
        maps_.pop_front();
    }
    evaluate();
}

void OffsetLearner::add(const FitMap& map, int shift, int sign) {
    // Above the knee, a cell grows only with the logarithm of its excess: a strong slot still
    // tells where its peak is, but does not outweigh many weak ones.
    const double deviation = std::sqrt(double(map.pieces));
    const double knee = map.pieces + PeakKnee * deviation;
    const auto held = [&](double v) {
        return v <= knee ? v : knee + deviation * std::log1p((v - knee) / deviation);
    };
    for (int r = 0; r < map.rows; ++r) {
        const int row = r + shift;
        if (row < 0 || row >= rows_)
            continue;
        for (int c = 0; c < bins_; ++c)
            if (map.Has(r, c)) {
                const std::size_t i = std::size_t(row * bins_ + c);
                sum_[i] += sign * held(map.At(r, c));
                shape_[i] += sign * map.pieces;
            }
    }
}

void OffsetLearner::evaluate() {
    // Each cell in its noise's deviations.
    std::vector<double> z(sum_.size(), -1e300);
    int cells = 0;
    for (std::size_t i = 0; i < sum_.size(); ++i)
        if (shape_[i] > 0.5) {
            z[i] = GammaSumZ(sum_[i], shape_[i]);
            ++cells;
        }
    const auto top = std::max_element(z.begin(), z.end());
    if (cells == 0 || top == z.end()) {
        learned_ = false;
        return;
    }
    peakZ_ = *top;
    learned_ = peakZ_ > NormalThreshold(cells, LearnFalseAlarms);
    if (!learned_)
        return;
    const int at = int(top - z.begin());
    const int r = at / bins_, c = at % bins_;
    const auto cell = [&](int row, int bin) {
        return row >= 0 && row < rows_ && bin >= 0 && bin < bins_
                   ? std::max(z[std::size_t(row * bins_ + bin)], peakZ_ - 10)
                   : peakZ_;
    };
    offsetMs_ = firstMs_ + (r + vertex(cell(r - 1, c), peakZ_, cell(r + 1, c))) * msStep_;
    offsetHz_ = firstHz_ + (c + vertex(cell(r, c - 1), peakZ_, cell(r, c + 1))) * hzStep_;
}
