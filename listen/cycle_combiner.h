// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A station's slots of the last few cycles on one band, combined: each station comes back on the
// same band every 3 minutes, at the same tone and start on one receiver (the learned offsets,
// listen/offset_learner.h). Its fit maps (listen/fit_map.h) at those offsets are added cell by
// cell over this slot and the cycles before it, and the sum is judged against what the sum's own
// noise reaches in the cells combined (FalseAlarms of the rows where the station was not there):
// "heard within the last 9 / 15 minutes" of a path no single slot shows.
//
// Without learned offsets the whole wide map is combined (more cells, a higher threshold). A cycle
// whose slot was not measured is left out of the sum. The combined row says heard, the SNR of
// the 100 W part over the slots combined and the offsets at the sum's peak; its steps are 0 and
// its dashes -60 dB (only the 100 W part is combined).
//
// Pure (no Qt); one combiner for all bands and stations. Memory: a cut of each map about the
// offsets, MostCycles per station and band, its cells in 16 bits (a float's first 9 significant
// bits: within 0.2 % of a cell, far below its noise). Maps kept whole while the band had no
// offsets are cut about them once it has (the cut a map added then keeps): a band's whole maps
// take about 11 MB, its cuts a few hundred kB.

#include "listen/detector.h"
#include "listen/fit_map.h"
#include "listen/slot_result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <utility>

class CycleCombiner {
public:
    static constexpr int MostCycles = 10;
    static constexpr double FalseAlarms = 3e-3;

    // A slot's maps, with the search it is combined in: the map about it (its longer pieces hold
    // more of a steady signal), or when it is off the whole wide map.
    void Add(const SlotFitMaps& maps, const NarrowSearch& offsets);
    // The station's result over `cycles` (1..MostCycles) of its slots on `slot`'s band, the last
    // being `slot` (measured, and its map added).
    // `slotsCombined`, when given, is told how many slots are in the sum at its peak (a slot
    // whose map does not reach there, kept from before a retune, is not).
    SlotResult Combined(const SlotResult& slot, int cycles, const NarrowSearch& offsets,
                        int* slotsCombined = nullptr) const;
    // What the combiner holds, in bytes (about).
    std::size_t MemoryBytes() const;

private:
    struct Kept {
        FitMap grid; // the map but its values: those are the cells
        std::vector<std::uint16_t> cells;
        bool whole = false; // the whole wide map, kept while there were no offsets

        static Kept Of(const FitMap& map, bool whole);
        FitMap Unpacked() const;
        float At(int row, int bin) const;
        bool Has(int row, int bin) const { return At(row, bin) >= 0; }
    };

    // By band, station and sign (Hawaii's beacon keys two: each combined on its own).
    std::map<std::tuple<int, int, int>, std::deque<Kept>> kept_;
};
