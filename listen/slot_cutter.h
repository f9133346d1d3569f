// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cutting the receiver's audio into slots: every block of the capture is kept for a while with the
// UTC instant of its first sample, and each slot is cut out at its own boundaries, on the band the
// receiver was on for it, and measured by a detector of its own (listen/detector.h). Steady
// listening and band hopping are the same cut, with the band told differently. Pure (no Qt), one
// thread.
//
// Blocks are laid on the time line by their instants: blocks that follow each other (within
// StrayMs of where the count of samples puts them) run on without a seam; a hole between blocks
// stays a hole (zeros, which the detector's noise front end takes as missing audio), and a block
// that comes earlier than the one before ended overwrites it. Stamps that go back by more than
// JumpBackMs restart the cut afresh, on the new time; a leap forward is a hole.
//
// Each slot's keying is looked for in a window (SearchWindow, as the detector takes it): at its
// start moved by the audio's delay there, and the window's reach either side. The slot is cut from
// the reach before that moved start, and decided once the audio reaches its end moved by the delay
// and by what the reach adds: while the delay is searched widely, some seconds after the slot; once
// known, within a second. Enough audio is kept for the widest search, so that a window changed
// (the delay lost and searched again) finds its audio still there. Every instant below (the slot's
// start, the receiver's tuning) is a true one; the audio of true instant t is stamped t + delay.
//
// A slot is measured when
// - its band is known: planned for it (band hopping), else the receiver's band for the whole slot
//   (steady listening); the receiver counts as there from the instant it was told to be, and the
//   audio before that instant (the last band's) is missing;
// - the audio is there at the slot's measuring instant (its start, or the instant the receiver got
//   there when that was later): of the first StartWholeMs at most StartHoleMs missing. The call
//   sign is keyed first, and a slot whose start is not heard is not told apart well; a short hole
//   there is mostly the capture's timing corrected while a stream starts, and costs a dot or two;
// - at most MaxMissingMs of its 10 s is missing in all (a tenth: a hole of a few hundred ms costs
//   the search little, a second and more of a dash).
// Otherwise it gets no result at all (neither heard nor not heard).

#include "listen/detector.h"
#include "listen/fit_map.h"
#include "listen/slot_result.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

class SlotCutter {
public:
    static constexpr double StrayMs = 20;
    static constexpr double JumpBackMs = 500;
    static constexpr double StartWholeMs = 500;
    static constexpr double StartHoleMs = 150;
    static constexpr double MaxMissingMs = 1000;
    // A slot with no band known yet waits this long after its end for a plan that comes late.
    static constexpr double LatePlanMs = 1500;

    // Audio of `sampleRateHz` from a receiver with this CW pitch (as SlotDetector, which throws
    // std::invalid_argument for values out of range).
    SlotCutter(double sampleRateHz, double pitchHz);

    // Steady listening: the receiver is on `band` (0..4) from this UTC instant on; nothing: not
    // known (no slot is measured but those planned). The same band told again changes nothing.
    void Tune(std::optional<int> band, double fromUtcMs);
    // Band hopping: the receiver is on `band` for the slot starting then, from `fromUtcMs` (when
    // it was read back there; before the slot start or a little after it). Takes the place of the
    // steady band for that slot. May come up to LatePlanMs after the slot's audio ended.
    void Plan(std::int64_t slotStartUtcMs, int band, double fromUtcMs);
    // The window the slots not yet decided are searched in (by default: no delay, reach SearchMs).
    // The reach is held to SearchMs..MaxSearchMs. A result's offsetMs includes the delay.
    void SetWindow(const SearchWindow& window);
    const SearchWindow& Window() const { return window_; }
    // The search about offsets learned on `band` (listen/offset_learner.h) for its slots not yet
    // decided; off by default. Its start is counted from the window's centre, as the learner's.
    void SetNarrowSearch(int band, const NarrowSearch& narrow);
    // While kept, each slot Feed returns leaves its fit maps (listen/fit_map.h), their centre at
    // the window's delay there; taken in order. Off by default.
    void KeepFitMaps(bool keep);
    std::vector<SlotFitMaps> TakeFitMaps();

    // The next block, its first sample at `firstUtcMs` (the capture's stamp). Returns the slots
    // decided measured, in order.
    std::vector<SlotResult> Feed(std::span<const float> samples, double firstUtcMs);

    // Slots decided without a result since the cutter was made (a hole, no band, the start
    // missing), for the dialog and the tests.
    std::int64_t SlotsNotMeasured() const { return notMeasured_; }
    // Planned slots not yet decided.
    std::size_t Pending() const { return plan_.size(); }

private:
    struct Block {
        std::vector<float> samples;
        double firstMs; // as stamped
    };
    struct Planned {
        int band;
        double fromMs;
    };
    double endOf(const Block& block) const;
    // The stamp the audio must reach for the slot to be decided.
    double dueOf(std::int64_t slotStart) const;
    // The band for the slot and the instant from which the receiver was there; nothing when not
    // known.
    std::optional<Planned> bandFor(std::int64_t slotStart) const;
    std::optional<SlotResult> cut(std::int64_t slotStart, const Planned& on);
    void restart();

    double rate_, pitchHz_;
    SearchWindow window_;
    std::deque<Block> blocks_;
    std::map<std::int64_t, Planned> plan_;                     // slot start -> band
    std::vector<std::pair<double, std::optional<int>>> tunes_; // from -> band, in order
    std::optional<std::int64_t> nextSlot_;                     // the first slot not yet decided
    std::int64_t notMeasured_ = 0;
    std::map<int, NarrowSearch> narrow_; // by band
    bool keepMaps_ = false;
    std::vector<SlotFitMaps> maps_;
};
