// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The detector's search about learned offsets, beside its wide search, and the wide search's fit
// map: what the detector hands to the offset learner and the cycle combiner.

#include "listen/detector.h"
#include "listen/fit_map.h"
#include "listen/keying_search.h"
#include "listen/keying_template.h"
#include "listen/slot_result.h"

#include <utility>
#include <vector>

using FitsFound = std::vector<std::pair<KeyingFit, const KeyingTemplate*>>;

// The share of the slot's false-alarm budget the narrow search takes: 0 while it is off, at most
// MostNarrowShare (the wide search keeps some, to find a retuned receiver).
inline constexpr double MostNarrowShare = 0.99;
double NarrowShare(const NarrowSearch& narrow);

// The narrow search's spaces within the wide one's, about the learned tone and start, sharing
// `falseAlarms` per slot: its whole span, and a core a quarter as wide in tone that takes most of
// the budget. One receiver's tone differs from station to station by a path's Doppler only, a few
// tenths of a hertz, while a station's path delay may differ by tens of milliseconds: the core
// holds every station while the learned tone holds, on a lower threshold; a tone that drifted
// further is still searched in the whole span, on a higher one. Both look for a station steady
// over the slot, and give the coherent search most of their budget (a fading station is the
// cycle combiner's, from the maps).
inline constexpr double NarrowCoreHzShare = 0.25;
inline constexpr double NarrowCoreShare = 0.7;     // of the narrow search's false alarms
inline constexpr double NarrowCoherentShare = 0.9; // of each part's
struct NarrowSpaces {
    SearchSpace whole, core;
};
NarrowSpaces NarrowSpace(const SearchSpace& wide, const NarrowSearch& narrow, double falseAlarms);

// Both searches' fits, strongest first, one fit where both found the same keying (tones within
// half of `apartHz` and starts within a dot).
FitsFound WithNarrowFits(FitsFound wide, const FitsFound& narrow, double apartHz,
                         double baseRateHz);

// The slot's fit map about the narrow search (its tones and starts, and `moreHz` and `moreMs`
// beyond): as the wide map, but in longer pieces (about NearPieceMs of keying each, coherent within
// a piece), which fade and drift less than a whole slot and need fewer pieces summed over cycles.
inline constexpr double NearPieceMs = 2500;
inline constexpr double NearMarginHz = 2; // for offsets that move a little from cycle to cycle
inline constexpr double NearMarginMs = 40;
FitMap NearFitMapOf(const KeyingTemplate& keying, const SearchAudio& z, const SearchSpace& near,
                    const SlotResult& slot, double centreIndex, double centreMs, double moreHz,
                    double moreMs);

// The wide search's map, cut to +-SearchMs about the centre. `centreIndex` is the window's centre
// as a (fractional) baseband index; `slotIndex` the index the search counted its starts from.
FitMap FitMapOf(const SemiMap& semi, const SlotResult& slot, const KeyingTemplate& keying,
                std::int64_t slotIndex, double centreIndex, double centreMs, double baseRateHz);
