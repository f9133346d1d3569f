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

int OffsetLearner::SlotsInSum() const {
    int n = 0;
    for (const Block& b : blocks_)
        n += b.count;
    return n;
}

std::size_t OffsetLearner::MemoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const Block& b : blocks_)
        bytes += sizeof(Block) + (b.sum.capacity() + b.shape.capacity()) * sizeof(float);
    for (const FitMap& m : recent_)
        bytes += sizeof(FitMap) + m.values.capacity() * sizeof(float);
    return bytes;
}

void OffsetLearner::Add(const FitMap& map, const SlotResult& slot) {
    if (slot.audioProblem != SlotAudioProblem::None || map.rows == 0 || map.bins == 0)
        return;
    // The window's centre moved at once (the delay found after a wide search, lost, or found anew):
    // what was summed counted its starts from another centre. (A strong keying just beyond the
    // edge of a map centred on no delay fits there in part, and would teach a start a second off.)
    if (rows_ != 0 && std::abs(map.centreMs - centreMs_) > CentreJumpMs)
        Reset();
    // A confident fit outside the narrow search: the receiver moved, or the delay did.
    if (learned_ && slot.heard && slot.snrDb >= ConfidentSnrDb) {
        const NarrowSearch narrow = Narrow();
        const bool inside = std::abs(slot.offsetHz - offsetHz_) <= narrow.halfHz &&
                            std::abs(slot.offsetMs - map.centreMs - offsetMs_) <= narrow.halfMs;
        offTrack_ = inside ? 0 : offTrack_ + 1;
        if (offTrack_ >= OffTrackRun) {
            // Learned again from the slots just before, the ones that moved.
            const std::vector<FitMap> recent(recent_.begin(), recent_.end());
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
    }
    centreMs_ = map.centreMs;
    if (blocks_.empty() || blocks_.back().count == BlockSlots) {
        const std::size_t cells = std::size_t(rows_ * bins_);
        blocks_.push_back({std::vector<float>(cells), std::vector<float>(cells), 0});
    }
    add(map, blocks_.back());
    // A whole block leaves once SlotsSummed slots of whole blocks came after it.
    if (blocks_.back().count == BlockSlots && int(blocks_.size()) > SlotsSummed / BlockSlots)
        blocks_.pop_front();
    recent_.push_back(map);
    if (int(recent_.size()) > OffTrackRun - 1)
        recent_.pop_front();
    evaluate();
}

void OffsetLearner::add(const FitMap& map, Block& block) const {
    // Above the knee, a cell grows only with the logarithm of its excess: a strong slot still
    // tells where its peak is, but does not outweigh many weak ones.
    const double deviation = std::sqrt(double(map.pieces));
    const double knee = map.pieces + PeakKnee * deviation;
    const auto held = [&](double v) {
        return v <= knee ? v : knee + deviation * std::log1p((v - knee) / deviation);
    };
    const int shift = int(std::lround((map.firstMs - firstMs_) / msStep_));
    for (int r = 0; r < map.rows; ++r) {
        const int row = r + shift;
        if (row < 0 || row >= rows_)
            continue;
        for (int c = 0; c < bins_; ++c)
            if (map.Has(r, c)) {
                const std::size_t i = std::size_t(row * bins_ + c);
                block.sum[i] += float(held(map.At(r, c)));
                block.shape[i] += float(map.pieces);
            }
    }
    ++block.count;
}

void OffsetLearner::evaluate() {
    // Each cell in its noise's deviations, over the blocks kept.
    const auto zAt = [&](std::size_t i) {
        double sum = 0, shape = 0;
        for (const Block& b : blocks_) {
            sum += b.sum[i];
            shape += b.shape[i];
        }
        return shape > 0.5 ? GammaSumZ(sum, shape) : -1e300;
    };
    int cells = 0;
    double top = -1e300;
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size_t(rows_ * bins_); ++i)
        if (const double z = zAt(i); z > -1e300) {
            ++cells;
            if (z > top) {
                top = z;
                at = i;
            }
        }
    if (cells == 0) {
        learned_ = false;
        return;
    }
    peakZ_ = top;
    learned_ = peakZ_ > NormalThreshold(cells, LearnFalseAlarms);
    if (!learned_)
        return;
    const int r = int(at) / bins_, c = int(at) % bins_;
    const auto cell = [&](int row, int bin) {
        return row >= 0 && row < rows_ && bin >= 0 && bin < bins_
                   ? std::max(zAt(std::size_t(row * bins_ + bin)), peakZ_ - 10)
                   : peakZ_;
    };
    offsetMs_ = firstMs_ + (r + vertex(cell(r - 1, c), peakZ_, cell(r + 1, c))) * msStep_;
    offsetHz_ = firstHz_ + (c + vertex(cell(r, c - 1), peakZ_, cell(r, c + 1))) * hzStep_;
}
