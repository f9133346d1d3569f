// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The receiver's frequency error and the audio's common delay on one band, learned from the slots
// themselves. All the network's stations are on exact frequencies and keyed on GPS time, so one
// receiver meets every station of a band at the same tone and start, give or take a few hertz and
// the path's tens of milliseconds. The wide search's fit maps (listen/fit_map.h) of the last
// SlotsSummed slots are added cell by cell: slots each far below the threshold add up to a common
// peak. A peak above what the sum's noise reaches in all its cells (LearnFalseAlarms of the time)
// is taken: from then on the detector searches narrowly about it (Narrow()).
//
// Each slot's cell above PeakKnee standard deviations of its own noise grows only with the
// logarithm of its excess, so that one strong slot does not outweigh many weak ones. (A steady
// tone makes no peak: the detector's whitening levels each frequency by its own noise.)
// Fits heard at ConfidentSnrDb or more outside the narrow search, OffTrackRun of them in a row,
// mean the receiver was retuned or the delay changed: what was learned is forgotten and learned
// again from them (the wide search, kept on a share of the budget, found them).
//
// Pure (no Qt, no clock); one learner per band. Starts are counted from the window's centre (the
// slot start moved by the audio's delay as the delay tracker follows it), so a drifting sample
// clock does not smear the sum.
//
// Memory: the maps are not kept, only their sums in blocks of BlockSlots slots (one cycle of the
// band), the sum's grid of floats each; a whole block leaves the sum when SlotsSummed slots of
// whole blocks came after it. So the sum holds the last SlotsSummed slots and those of the block
// filling (up to SlotsSummed + BlockSlots - 1), never fewer, in about 1.5 MB. The last
// OffTrackRun - 1 maps are kept whole to learn again from after a retune.

#include "beacons/beacons.h"
#include "listen/detector.h"
#include "listen/fit_map.h"
#include "listen/slot_result.h"

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

class OffsetLearner {
public:
    static constexpr int SlotsSummed = 90; // a quarter of an hour of one band
    static constexpr double LearnFalseAlarms = 1e-3;
    static constexpr double PeakKnee = 4;
    static constexpr double ConfidentSnrDb = -20;
    static constexpr int OffTrackRun = 2;
    // A window's centre that moves by more than this from one slot to the next (not a sample
    // clock's drift, which the delay tracker follows a few ms at a time) starts the sum afresh.
    static constexpr double CentreJumpMs = 100;
    static constexpr int BlockSlots = BeaconCount;
    static_assert(SlotsSummed % BlockSlots == 0);

    // One slot's map, and what the detector made of the slot, in order of the slots.
    void Add(const FitMap& map, const SlotResult& slot);
    void Reset();

    bool Learned() const { return learned_; }
    double OffsetHz() const { return offsetHz_; } // the tone, from the pitch
    double OffsetMs() const { return offsetMs_; } // the keying start, from the window's centre
    double PeakZ() const { return peakZ_; }       // the sum's peak, in its noise's deviations
    int SlotsInSum() const;
    // The narrow search about the learned offsets; off while nothing is learned.
    NarrowSearch Narrow() const;
    // What the learner holds, in bytes (about).
    std::size_t MemoryBytes() const;

private:
    // The sum of a run of slots' maps in the sum's grid, cell by cell, and of their shapes.
    struct Block {
        std::vector<float> sum;
        std::vector<float> shape;
        int count = 0; // slots added
    };
    void add(const FitMap& map, Block& block) const;
    void evaluate();

    std::deque<Block> blocks_;  // oldest first; the last one filling
    std::deque<FitMap> recent_; // the last OffTrackRun - 1 maps
    // The sum's grid: that of the first map kept.
    int rows_ = 0, bins_ = 0;
    double firstMs_ = 0, msStep_ = 20, firstHz_ = 0, hzStep_ = 1;
    bool learned_ = false;
    double offsetHz_ = 0, offsetMs_ = 0, peakZ_ = 0;
    int offTrack_ = 0;
    double centreMs_ = 0; // the last map's
};

// What was learned of the receiver on one band : its tone's error and
// how late the keying comes, over the slots summed so far.
struct BandOffsets {
    bool learned = false;
    double offsetHz = 0; // the tone, from the pitch
    double delayMs = 0;  // the keying start, from the slot start (the audio's delay and the path)
    int slotsSummed = 0; // in the sum
    bool operator==(const BandOffsets&) const = default;
};
using ReceiverOffsets = std::array<BandOffsets, BandCount>;
