// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What was heard over the last day, held in memory: one cell per band, station and 3-minute cycle
// (each station is on each band once a cycle). Fed with measured slots, live or read back from the
// day's logs; answers what the map rings, the tooltips and the history grid show. Pure, no Qt.

#include "beacons/beacons.h"
#include "listen/slot_result.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

inline constexpr int SlotsPerCycle = 18;
inline constexpr std::int64_t MsPerCycle = 180'000;
inline constexpr int CyclesPerDay = 480;

// The cycle a UTC instant falls in, counted from 1970 (cycles start at whole 3 minutes of UTC).
std::int64_t CycleOf(std::int64_t utcMs);

// The cycles combined live: within the last 9 and 15 minutes.
inline constexpr std::array<int, 2> CyclesCombinedLive{3, 5};

// One station's slot in one cycle on one band, as measured.
struct HeardCell {
    std::int64_t slotStartUtcMs = 0;
    float snrDb = 0; // the 100 W part
    std::int8_t steps = 0;
    bool heard = false;
};

// The same station's slots of this cycle and those before it combined (CyclesHeard): the fainter
// layer of the map and the history.
struct CombinedCell {
    std::int64_t slotStartUtcMs = 0;
    float snrDb = 0; // the 100 W part, over the slots combined
    std::int8_t cycles = 0;
    std::int8_t slotsCombined = 0;
    bool heard = false;
};

class HeardHistory {
public:
    // Takes a measured slot; a later result for the same band, station and cycle replaces the
    // earlier one. A result for a band or station out of range is ignored. Cycles more than a day
    // older than the newest slot taken are let go.
    void Add(const SlotResult& r);

    // Takes a station's cycles combined (3 or 5 of them: CyclesCombinedLive; others are ignored),
    // beside its slot's cell; a later one for the same band, station, cycle and count replaces it.
    void AddCycles(const CyclesHeard& c);
    // The combination over `cycles` (3 or 5) ending in the station's slot of `cycle` on `band`.
    std::optional<CombinedCell> Combined(int band, int station, std::int64_t cycle,
                                         int cycles) const;
    // For each station, whether it was heard combined (over 3 or 5 cycles) at its latest slot of
    // the last cycle before `nowUtcMs`, as HeardInLastCycle counts it.
    std::array<bool, SlotsPerCycle> HeardCombinedInLastCycle(int band, std::int64_t nowUtcMs) const;
    // The combination heard over the fewest cycles (the evidence nearest in time) at the station's
    // slot in `cycle`, or at its latest slot of the last cycle before `nowUtcMs`; nothing where
    // none was heard there.
    std::optional<CombinedCell> CombinedHeard(int band, int station, std::int64_t cycle) const;
    std::optional<CombinedCell> CombinedInLastCycle(int band, int station,
                                                    std::int64_t nowUtcMs) const;

    // Takes every cell of `other` (the logs read back) that is newer than or as new as the one
    // held for its band, station and cycle, as if its slots had been taken one by one.
    void Merge(const HeardHistory& other);

    // The cell of `station` on `band` in `cycle`, if measured and still held.
    std::optional<HeardCell> Cell(int band, int station, std::int64_t cycle) const;

    // For each station, the power steps (1..4) heard on `band` in its latest slot of the last
    // cycle before `nowUtcMs`, 0 when that slot was not heard or not measured. "The last cycle" is
    // the 19 slots before the one on the air: a station's previous result stands until the slot
    // just ended is measured.
    std::array<int, SlotsPerCycle> HeardInLastCycle(int band, std::int64_t nowUtcMs) const;

    // The latest slot in which `station` was heard on `band`, if any is held.
    std::optional<HeardCell> LastHeard(int station, int band) const;

    // The newest cycle taken so far; nothing when empty.
    std::optional<std::int64_t> NewestCycle() const;
    bool Empty() const { return cycles_.empty(); }
    // Results taken since constructed; lets a view tell whether it must redraw.
    std::uint64_t Revision() const { return revision_; }

private:
    // For each station, its combination heard over the fewest cycles at its latest slot of the
    // last cycle before `nowUtcMs`; nothing where none was heard there.
    std::array<std::optional<CombinedCell>, SlotsPerCycle>
    combinedInLastCycle(int band, std::int64_t nowUtcMs) const;
    void take(std::int64_t cycle, int band, int station, const HeardCell& cell);
    void takeCombined(std::int64_t cycle, int band, int station, std::size_t which,
                      const CombinedCell& cell);
    struct CycleCells {
        std::array<std::array<HeardCell, SlotsPerCycle>, BandCount> cells{}; // [band][station]
        std::array<std::array<bool, SlotsPerCycle>, BandCount> measured{};
        // [which of CyclesCombinedLive][band][station]; slotsCombined 0: none taken
        std::array<std::array<std::array<CombinedCell, SlotsPerCycle>, BandCount>,
                   CyclesCombinedLive.size()>
            combined{};
    };
    // The cells of `cycle`, made when new; null for one more than a day older than the newest.
    CycleCells* cellsFor(std::int64_t cycle);
    // After a cell was taken: counted, and cycles more than a day older than the newest let go.
    void changed();

    std::map<std::int64_t, CycleCells> cycles_; // by cycle; results may come in any order
    std::uint64_t revision_ = 0;
};

// The transmitted power of the weakest of `steps` power steps: "100 W", "10 W", "1 W", "0.1 W";
// empty for steps out of 1..4.
std::string PowerOfSteps(int steps);

// "heard 10 min ago down to 1 W, +6 dB": age from the slot's start to `nowUtcMs` in whole minutes
// below an hour ("just now" below a minute), else whole hours; the SNR of the 100 W part in whole
// dB. A cell not heard gives an empty text.
std::string LastHeardText(const HeardCell& cell, std::int64_t nowUtcMs);

// "heard within the last 15 min (5 cycles combined), -30 dB" for a combination heard; empty for
// one not heard.
std::string CombinedHeardText(const CombinedCell& cell);

// What hovering a history cell tells: "4U1UN 2026-12-15 14:09 UTC: heard down to 1 W (3 steps),
// +6.0 dB", "… : not heard, -3.2 dB", or "4U1UN 2026-12-15 14:09 UTC: not measured" (the time is
// the station's slot in `cycle` on `band`). A slot not heard but heard combined (`combined`)
// says so after: "… : not heard, -28.0 dB; heard over the last 5 cycles (15 min), -30.1 dB".
std::string HistoryCellText(int station, int band, std::int64_t cycle,
                            const std::optional<HeardCell>& cell,
                            const std::optional<CombinedCell>& combined = std::nullopt);
