// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/heard_history.h"

#include "beacons/schedule.h"
#include "listen/slot_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The steps a heard slot shows: a slot heard at all was heard at 100 W.
int stepsShown(const HeardCell& c) {
    // The flag outranks the count: a heard cell with steps 0 shows 1, and an unheard one with
    // steps 3 shows 0.
    return c.heard ? std::clamp(int(c.steps), 1, PowerSteps) : 0;
}

std::string timeOfDay(std::int64_t utcMs) {
    const std::int64_t minutes = FloorDiv(utcMs, 60'000);
    // The second remainder keeps instants before 1970 in 0..1439: minute -1 becomes 1439, so
    // 23:59.
    const std::int64_t ofDay = ((minutes % 1440) + 1440) % 1440;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", int(ofDay / 60), int(ofDay % 60));
    return buf;
}

// "2026-12-15 14:09"
std::string dateAndTime(std::int64_t utcMs) {
    return FormatUtcInstant(utcMs).substr(0, 10) + " " + timeOfDay(utcMs);
}

} // namespace

std::int64_t CycleOf(std::int64_t utcMs) {
    return FloorDiv(utcMs, MsPerCycle);
}

void HeardHistory::Add(const SlotResult& r) {
    // take() indexes its arrays with band and beacon unchecked, so out-of-range results must stop
    // here.
    if (r.band < 0 || r.band >= BandCount || r.beacon < 0 || r.beacon >= SlotsPerCycle)
        return;
    HeardCell cell;
    cell.slotStartUtcMs = r.slotStartUtcMs;
    cell.snrDb = float(r.snrDb);
    // Clamped before the narrowing, so the count stored is 0..PowerSteps whatever the result
    // holds.
    cell.steps = std::int8_t(std::clamp(r.steps, 0, PowerSteps));
    cell.heard = r.heard;
    take(CycleOf(r.slotStartUtcMs), r.band, r.beacon, cell);
}

void HeardHistory::AddCycles(const CyclesHeard& c) {
    const SlotResult& r = c.combined;
    // The position found here becomes the first index of `combined`: 3 cycles go to layer 0, 5
    // cycles to layer 1.
    const auto which = std::find(CyclesCombinedLive.begin(), CyclesCombinedLive.end(), c.cycles);
    // A count below 1 must not be stored, because slotsCombined 0 is what marks a combined cell as
    // empty.
    if (r.band < 0 || r.band >= BandCount || r.beacon < 0 || r.beacon >= SlotsPerCycle ||
        which == CyclesCombinedLive.end() || c.slotsCombined < 1)
        return;
    CombinedCell cell;
    cell.slotStartUtcMs = r.slotStartUtcMs;
    cell.snrDb = float(r.snrDb);
    cell.cycles = std::int8_t(c.cycles);
    // cycles is 3 or 5 by now, so the clamp's bounds are in order: 7 slots claimed for 5 cycles
    // are stored as 5.
    cell.slotsCombined = std::int8_t(std::clamp(c.slotsCombined, 1, c.cycles));
    cell.heard = r.heard;
    takeCombined(CycleOf(r.slotStartUtcMs), r.band, r.beacon,
                 std::size_t(which - CyclesCombinedLive.begin()), cell);
}

void HeardHistory::takeCombined(std::int64_t cycle, int band, int station, std::size_t which,
                                const CombinedCell& cell) {
    // A cycle too old to hold gives null; the cell is then dropped and the revision stays as it
    // was, so no view redraws for it.
    if (CycleCells* c = cellsFor(cycle)) {
        c->combined[which][std::size_t(band)][std::size_t(station)] = cell;
        changed();
    }
}

std::optional<CombinedCell> HeardHistory::Combined(int band, int station, std::int64_t cycle,
                                                   int cycles) const {
    const auto which = std::find(CyclesCombinedLive.begin(), CyclesCombinedLive.end(), cycles);
    if (band < 0 || band >= BandCount || station < 0 || station >= SlotsPerCycle ||
        which == CyclesCombinedLive.end())
        return std::nullopt;
    const auto it = cycles_.find(cycle);
    if (it == cycles_.end())
        return std::nullopt;
    const CombinedCell& c = it->second.combined[std::size_t(which - CyclesCombinedLive.begin())]
                                               [std::size_t(band)][std::size_t(station)];
    // A cycle's cells are created all at once, so finding the cycle does not mean that this
    // combination was taken; the slot count tells.
    if (c.slotsCombined == 0)
        return std::nullopt;
    return c;
}

std::array<bool, SlotsPerCycle>
HeardHistory::HeardCombinedInLastCycle(int band, std::int64_t nowUtcMs) const {
    const auto cells = combinedInLastCycle(band, nowUtcMs);
    std::array<bool, SlotsPerCycle> heard{};
    // Having a value is enough here, as combinedInLastCycle() fills in only combinations that were
    // heard.
    std::transform(cells.begin(), cells.end(), heard.begin(),
                   [](const std::optional<CombinedCell>& c) { return c.has_value(); });
    return heard;
}

std::optional<CombinedCell> HeardHistory::CombinedHeard(int band, int station,
                                                        std::int64_t cycle) const {
    // CyclesCombinedLive must stay in ascending order: the first match is returned, and it is
    // meant to be the one over the fewest cycles.
    for (int cycles : CyclesCombinedLive)
        if (const auto c = Combined(band, station, cycle, cycles); c && c->heard)
            return c;
    return std::nullopt;
}

std::optional<CombinedCell> HeardHistory::CombinedInLastCycle(int band, int station,
                                                              std::int64_t nowUtcMs) const {
    // Only the station is checked here, since it indexes the result; a band out of range gives an
    // array of empty entries.
    if (station < 0 || station >= SlotsPerCycle)
        return std::nullopt;
    return combinedInLastCycle(band, nowUtcMs)[std::size_t(station)];
}

std::array<std::optional<CombinedCell>, SlotsPerCycle>
HeardHistory::combinedInLastCycle(int band, std::int64_t nowUtcMs) const {
    std::array<std::optional<CombinedCell>, SlotsPerCycle> heard{};
    if (band < 0 || band >= BandCount)
        return heard;
    const std::int64_t onAir = FloorDiv(nowUtcMs, MsPerSlot) * MsPerSlot;
    // With 10 s slots and now = 365'000, onAir is 360'000 and from is 170'000: the slots starting
    // at 170'000 to 350'000 count, 19 in all. The station of the first is also the station of the
    // last, a cycle later, so its older result stands until the newer one is taken.
    const std::int64_t from = onAir - (SlotsPerCycle + 1) * MsPerSlot;
    std::array<std::int64_t, SlotsPerCycle> latest;
    // One below the window's start, so that the first slot admitted for a station always counts as
    // newer.
    latest.fill(from - 1);
    for (auto it = cycles_.lower_bound(CycleOf(from));
         it != cycles_.end() && it->first <= CycleOf(onAir); ++it)
        for (std::size_t s = 0; s < std::size_t(SlotsPerCycle); ++s)
            // The fewest cycles first: at one slot, the first heard is told.
            for (const auto& which : it->second.combined) {
                // A slot start equal to latest[s] must pass the test below, unlike in
                // HeardInLastCycle(): the layers for 3 and 5 cycles share one slot, and the second
                // has to be looked at when the first was not heard.
                const CombinedCell& c = which[std::size_t(band)][s];
                if (c.slotsCombined == 0 || c.slotStartUtcMs < from || c.slotStartUtcMs >= onAir ||
                    c.slotStartUtcMs < latest[s])
                    continue;
                // The latest slot decides, heard or not.
                if (c.slotStartUtcMs > latest[s])
                    heard[s].reset();
                // Set for unheard combinations too, so a newer slot without a hearing wipes out an
                // older one that had it.
                latest[s] = c.slotStartUtcMs;
                // An entry already filled at this slot came from fewer cycles and is kept: with
                // both 3 and 5 heard, the 3 is told.
                if (c.heard && !heard[s])
                    heard[s] = c;
            }
    return heard;
}

void HeardHistory::Merge(const HeardHistory& other) {
    for (const auto& [cycle, cells] : other.cycles_)
        for (std::size_t b = 0; b < std::size_t(BandCount); ++b)
            for (std::size_t s = 0; s < std::size_t(SlotsPerCycle); ++s) {
                // Combinations are merged before the measured test below, because a slot can hold
                // a combination without a measured cell of its own.
                for (std::size_t w = 0; w < CyclesCombinedLive.size(); ++w) {
                    const CombinedCell& theirs = cells.combined[w][b][s];
                    // Combined() gives nothing for an empty cell, so theirs wins there; otherwise
                    // the later slot start wins, and a tie goes to theirs.
                    const auto held = Combined(int(b), int(s), cycle, CyclesCombinedLive[w]);
                    if (theirs.slotsCombined > 0 &&
                        (!held || held->slotStartUtcMs <= theirs.slotStartUtcMs))
                        takeCombined(cycle, int(b), int(s), w, theirs);
                }
                if (!cells.measured[b][s])
                    continue;
                const HeardCell& theirs = cells.cells[b][s];
                const auto held = Cell(int(b), int(s), cycle);
                // Going through take() applies the one-day limit and counts a revision for each
                // cell, just as Add() does.
                if (!held || held->slotStartUtcMs <= theirs.slotStartUtcMs)
                    take(cycle, int(b), int(s), theirs);
            }
}

HeardHistory::CycleCells* HeardHistory::cellsFor(std::int64_t cycle) {
    // Tested before operator[] below, which would create the cycle. With the newest at 1000, cycle
    // 520 is still accepted and 519 is refused; an empty history accepts any cycle.
    if (!cycles_.empty() && cycle < cycles_.rbegin()->first - CyclesPerDay)
        return nullptr;
    // The pointer is to be written through before changed() runs, as that may erase cycles. The
    // cycle just returned outlives it, being at most a day older than the newest.
    return &cycles_[cycle];
}

void HeardHistory::changed() {
    ++revision_;
    // Needs at least one cycle held, which cellsFor() has ensured for both callers. The newest is
    // never below `oldest`, so the loop stops without a test for an empty map. It is a loop
    // because the newest can jump: from 1000 to 1003, cycles 520 to 522 go together.
    const std::int64_t oldest = cycles_.rbegin()->first - CyclesPerDay;
    while (cycles_.begin()->first < oldest)
        cycles_.erase(cycles_.begin());
}

void HeardHistory::take(std::int64_t cycle, int band, int station, const HeardCell& cell) {
    if (CycleCells* c = cellsFor(cycle)) {
        c->cells[std::size_t(band)][std::size_t(station)] = cell;
        // Set together with the cell: without it, the default values of a cell never taken would
        // read as a slot measured and not heard.
        c->measured[std::size_t(band)][std::size_t(station)] = true;
        changed();
    }
}

std::optional<HeardCell> HeardHistory::Cell(int band, int station, std::int64_t cycle) const {
    if (band < 0 || band >= BandCount || station < 0 || station >= SlotsPerCycle)
        return std::nullopt;
    const auto it = cycles_.find(cycle);
    // Both tests are needed, as takeCombined() can create a cycle in which no slot was measured.
    if (it == cycles_.end() || !it->second.measured[std::size_t(band)][std::size_t(station)])
        return std::nullopt;
    return it->second.cells[std::size_t(band)][std::size_t(station)];
}

std::array<int, SlotsPerCycle> HeardHistory::HeardInLastCycle(int band,
                                                              std::int64_t nowUtcMs) const {
    std::array<int, SlotsPerCycle> steps{};
    if (band < 0 || band >= BandCount)
        return steps;
    // The start of the slot now on the air; the window that follows is the one
    // combinedInLastCycle() uses, so rings from both layers cover the same slots.
    const std::int64_t onAir = nowUtcMs - (nowUtcMs - FloorDiv(nowUtcMs, MsPerSlot) * MsPerSlot);
    const std::int64_t from = onAir - (SlotsPerCycle + 1) * MsPerSlot;
    std::array<std::int64_t, SlotsPerCycle> latest;
    latest.fill(from - 1);
    for (auto it = cycles_.lower_bound(CycleOf(from));
         it != cycles_.end() && it->first <= CycleOf(onAir); ++it)
        for (int s = 0; s < SlotsPerCycle; ++s) {
            if (!it->second.measured[std::size_t(band)][std::size_t(s)])
                continue;
            const HeardCell& c = it->second.cells[std::size_t(band)][std::size_t(s)];
            if (c.slotStartUtcMs < from || c.slotStartUtcMs >= onAir ||
                c.slotStartUtcMs <= latest[std::size_t(s)])
                continue;
            latest[std::size_t(s)] = c.slotStartUtcMs;
            // Overwrites what an older slot gave, also with 0: 3 steps at 170'000 followed by a
            // slot not heard at 350'000 give 0, but while 350'000 is unmeasured the 3 stands.
            steps[std::size_t(s)] = stepsShown(c);
        }
    return steps;
}

std::optional<HeardCell> HeardHistory::LastHeard(int station, int band) const {
    if (band < 0 || band >= BandCount || station < 0 || station >= SlotsPerCycle)
        return std::nullopt;
    // Walks from the newest cycle back and passes over slots not heard, so the cell returned can
    // be up to a day older than the newest cycle.
    for (auto it = cycles_.rbegin(); it != cycles_.rend(); ++it) {
        const HeardCell& c = it->second.cells[std::size_t(band)][std::size_t(station)];
        if (it->second.measured[std::size_t(band)][std::size_t(station)] && c.heard)
            return c;
    }
    return std::nullopt;
}

std::optional<std::int64_t> HeardHistory::NewestCycle() const {
    if (cycles_.empty())
        return std::nullopt;
    // Cycles that hold only combinations count as well, since the map's last key is taken without
    // looking at its cells.
    return cycles_.rbegin()->first;
}

std::string PowerOfSteps(int steps) {
    static constexpr const char* powers[] = {"100 W", "10 W", "1 W", "0.1 W"};
    if (steps < 1 || steps > PowerSteps)
        return {};
    return powers[steps - 1];
}

std::string LastHeardText(const HeardCell& cell, std::int64_t nowUtcMs) {
    if (!cell.heard)
        return {};
    // A slot that starts after nowUtcMs counts as age 0 and reads "just now". Division drops the
    // rest: 59'999 ms is 0 minutes, and 119 minutes become "1 h ago".
    const std::int64_t minutes =
        std::max<std::int64_t>(0, (nowUtcMs - cell.slotStartUtcMs) / 60'000);
    std::string text = "heard ";
    if (minutes == 0)
        text += "just now";
    else if (minutes < 60)
        text += std::to_string(minutes) + " min ago";
    else
        text += std::to_string(minutes / 60) + " h ago";
    char snr[32];
    // Rounded before printing, so the sign is that of the whole number: -0.4 reads "+0 dB".
    std::snprintf(snr, sizeof snr, "%+d dB", int(std::lround(cell.snrDb)));
    return text + " down to " + PowerOfSteps(stepsShown(cell)) + ", " + snr;
}

std::string CombinedHeardText(const CombinedCell& cell) {
    if (!cell.heard)
        return {};
    char text[96];
    // The span comes from the cycles asked for, not from slotsCombined: 5 cycles with 3 slots in
    // them still read 15 min.
    std::snprintf(text, sizeof text, "heard within the last %d min (%d cycles combined), %+d dB",
                  cell.cycles * int(MsPerCycle / 60'000), int(cell.cycles),
                  int(std::lround(cell.snrDb)));
    return text;
}

std::string HistoryCellText(int station, int band, std::int64_t cycle,
                            const std::optional<HeardCell>& cell,
                            const std::optional<CombinedCell>& combined) {
    if (station < 0 || station >= SlotsPerCycle || band < 0 || band >= BandCount)
        return {};
    // Station s is on band b in slot s + b of a cycle (cycles start at whole 3 minutes of local
    // time too, as every zone's offset is a whole number of them).
    const std::int64_t slotStart =
        cell ? cell->slotStartUtcMs
             : cycle * MsPerCycle + (station + band) % SlotsPerCycle * MsPerSlot;
    // Without a cell the slot is computed, wrapping within the cycle: station 17 on band 2 gives
    // 19 % 18 = slot 1, 10 s into it.
    std::string text = std::string(Beacons[std::size_t(station)].CallSign) + " " +
                       dateAndTime(slotStart) + " UTC: ";
    // Returns before `combined` is looked at, so an unmeasured slot never mentions a combination.
    if (!cell)
        return text + "not measured";
    char snr[32];
    std::snprintf(snr, sizeof snr, "%+.1f dB", double(cell->snrDb));
    if (!cell->heard) {
        text += std::string("not heard, ") + snr;
        // Reached only for a slot not heard by itself; one that was heard tells its own result and
        // leaves the combination out.
        if (combined && combined->heard) {
            char over[96];
            std::snprintf(over, sizeof over, "; heard over the last %d cycles (%d min), %+.1f dB",
                          int(combined->cycles), combined->cycles * int(MsPerCycle / 60'000),
                          double(combined->snrDb));
            text += over;
        }
        return text;
    }
    // At least 1 here because the cell was heard, so PowerOfSteps() has a power to name.
    const int steps = stepsShown(*cell);
    return text + "heard down to " + PowerOfSteps(steps) + " (" + std::to_string(steps) +
           (steps == 1 ? " step), " : " steps), ") + snr;
}
