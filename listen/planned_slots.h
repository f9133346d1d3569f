// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Measuring only the slots the receiver was tuned for, each on its own band: what listening does
// while the program hops the receiver from band to band. Audio streams in with the instant of each
// block; a slot is measured when it was planned (told its band) and the audio covers it without a
// gap. Pure (no Qt), one thread.

#include "listen/slot_result.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

class SlotDetector;

class PlannedSlots {
public:
    // Audio of `sampleRateHz` from a receiver with this CW pitch (as SlotDetector, which throws
    // std::invalid_argument for values out of range). A slot's measurement starts `fromBeforeMs`
    // before its start: the audio before is the last band's.
    PlannedSlots(double sampleRateHz, double pitchHz, double fromBeforeMs);
    ~PlannedSlots();
    PlannedSlots(const PlannedSlots&) = delete;
    PlannedSlots& operator=(const PlannedSlots&) = delete;

    // The receiver is on `band` (0..4) for the slot starting then (Unix ms, a slot boundary). May
    // come up to a second and a half after that instant's audio: recent audio is kept for it.
    void Plan(std::int64_t slotStartUtcMs, int band);

    // The next block, its first sample at `firstUtcMs`. Returns the planned slots that became
    // whole, in order. A gap in the audio loses the planned slots it falls in.
    std::vector<SlotResult> Feed(std::span<const float> samples, double firstUtcMs);

    // Planned slots not yet measured.
    std::size_t Pending() const { return plan_.size(); }

private:
    struct Running;
    struct Block {
        std::vector<float> samples;
        double firstMs;
    };
    double endOf(const Block& block) const;
    void start(std::int64_t slotStart, int band, std::vector<SlotResult>& out);

    double rate_, pitchHz_, fromBeforeMs_;
    std::map<std::int64_t, int> plan_;                       // slot start -> band
    std::map<std::int64_t, std::unique_ptr<Running>> running_; // slot start -> its detector
    std::deque<Block> recent_;
};
