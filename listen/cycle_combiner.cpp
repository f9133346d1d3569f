// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/cycle_combiner.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/estimators.h"
#include "listen/gamma_sums.h"
#include "listen/narrow_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// Adds up a station's fit maps over several cycles and judges the best cell of the sum. Add cuts a
// slot's map down, packs its cells and queues it by band, station and sign; Combined lays the
// queued maps over the newest one and sums them cell by cell. A slot has to be added before it is
// combined, and slots are expected in time order, since the back of a queue is taken as the newest
// map and the front as the oldest.
constexpr std::int64_t cycleMs = std::int64_t(MsPerSlot) * BeaconCount;

// The rows and columns of `map` within the offsets' search and a margin, or all.
struct Cut {
    int row0, rows, bin0, bins;
};

// Rounds outwards and clamps to the map, so a search lying wholly outside it gives a count of 0,
// not a negative one. With first -100, step 10, 21 cells, centre 0 and half 25, lo is floor(7.5) =
// 7 and hi is ceil(12.5) + 1 = 14: seven cells, from -30 to 30.
Cut cutOf(const FitMap& map, const NarrowSearch& offsets, double moreHz, double moreMs) {
    if (!offsets.on)
        return {0, map.rows, 0, map.bins};
    const auto span = [](double first, double step, int n, double centre, double half) {
        const int lo = std::clamp(int(std::floor((centre - half - first) / step)), 0, n);
        const int hi = std::clamp(int(std::ceil((centre + half - first) / step)) + 1, lo, n);
        return std::pair{lo, hi - lo};
    };
    const auto [r0, rn] =
        span(map.firstMs, map.msStep, map.rows, offsets.offsetMs, offsets.halfMs + moreMs);
    const auto [b0, bn] =
        span(map.firstHz, map.hzStep, map.bins, offsets.offsetHz, offsets.halfHz + moreHz);
    return {r0, rn, b0, bn};
}

FitMap cropped(const FitMap& map, const Cut& cut) {
    FitMap m = map;
    m.values.clear();
    m.rows = cut.rows;
    m.bins = cut.bins;
    // The origin moves with the cut, so each cell keeps its own time and tone; Combined matches
    // cells of differently cut maps by these.
    m.firstMs = map.firstMs + cut.row0 * map.msStep;
    m.firstHz = map.firstHz + cut.bin0 * map.hzStep;
    for (int r = cut.row0; r < cut.row0 + cut.rows; ++r)
        for (int c = cut.bin0; c < cut.bin0 + cut.bins; ++c)
            m.values.push_back(map.At(r, c));
    return m;
}

// A cell in 16 bits: a non-negative float's exponent and first 8 bits of mantissa, rounded.
constexpr std::uint16_t notFitted = 0xFFFF;

std::uint16_t packed(float v) {
    // Written as a negated test so that NaN, which fails every comparison, is marked as not fitted
    // along with the negative values.
    if (!(v >= 0))
        return notFitted;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    // Adding half of the 15 bits dropped rounds to nearest, and a carry into the exponent is still
    // the right next value. The cap 0xFF00 is infinity's pattern, which keeps a huge value from
    // turning into the notFitted mark. 1.0f is 0x3F800000 and packs to 0x7F00.
    return std::uint16_t(std::min<std::uint32_t>((bits + (1u << 14)) >> 15, 0xFF00)); // to inf
}

float unpacked(std::uint16_t cell) {
    return cell == notFitted ? -1.0f : std::bit_cast<float>(std::uint32_t(cell) << 15);
}

} // namespace

CycleCombiner::Kept CycleCombiner::Kept::Of(const FitMap& map, bool whole) {
    Kept k{map, {}, whole};
    k.grid.values.clear();
    // clear() alone would keep the floats' storage allocated, which MemoryBytes does not count.
    k.grid.values.shrink_to_fit();
    k.cells.reserve(map.values.size());
    for (float v : map.values)
        k.cells.push_back(packed(v));
    return k;
}

// Packing the result again gives the same cells, as the dropped bits come back as zeros and an
// unfitted cell as -1; cutting a kept map later therefore costs no further precision.
FitMap CycleCombiner::Kept::Unpacked() const {
    FitMap m = grid;
    m.values.reserve(cells.size());
    for (std::uint16_t c : cells)
        m.values.push_back(unpacked(c));
    return m;
}

float CycleCombiner::Kept::At(int row, int bin) const {
    return unpacked(cells[std::size_t(row * grid.bins + bin)]);
}

void CycleCombiner::Add(const SlotFitMaps& maps, const NarrowSearch& offsets) {
    for (std::size_t sign = 0; sign < maps.signs.size(); ++sign) {
        const SignFitMaps& m = maps.signs[sign];
        const FitMap& map = offsets.on && m.near.rows > 0 ? m.near : m.wide;
        if (map.rows == 0)
            continue;
        // The band's maps kept whole before it had offsets: cut now as they would be now.
        if (offsets.on)
            for (auto& [key, kept] : kept_)
                if (std::get<0>(key) == map.band)
                    for (Kept& k : kept)
                        if (k.whole)
                            k = Kept::Of(cropped(k.Unpacked(), cutOf(k.grid, offsets, NearMarginHz,
                                                                     NearMarginMs)),
                                         false);
        std::deque<Kept>& kept = kept_[{map.band, map.beacon, int(sign)}];
        kept.push_back(
            Kept::Of(cropped(map, cutOf(map, offsets, NearMarginHz, NearMarginMs)), !offsets.on));
        // The map just pushed is newer than this limit, so the loop stops at it at the latest and
        // front() is never called on an empty queue.
        while (kept.front().grid.slotStartUtcMs <= map.slotStartUtcMs - MostCycles * cycleMs)
            kept.pop_front();
    }
}

std::size_t CycleCombiner::MemoryBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const auto& [key, kept] : kept_) {
        bytes += sizeof(key) + sizeof(kept) + 4 * sizeof(void*); // the tree's node
        for (const Kept& k : kept)
            bytes += sizeof(Kept) + k.cells.capacity() * sizeof(std::uint16_t);
    }
    return bytes;
}

SlotResult CycleCombiner::Combined(const SlotResult& slot, int cycles, const NarrowSearch& offsets,
                                   int* slotsCombined) const {
    if (slotsCombined)
        *slotsCombined = 0;
    // Starts as a copy so that the slot's band, station and time carry over; what is reset here is
    // also the answer when no cell can be judged.
    SlotResult r = slot;
    r.heard = false;
    r.steps = 0;
    r.dashDb.fill(-60);
    r.snrDb = -60;
    cycles = std::clamp(cycles, 1, MostCycles);
    // Each sign the station keys combined on its own, the best taken, against all their cells.
    double bestZ = -1e300, bestSum = 0, bestShape = 0, bestKeyed = 0, bestHz = 0, bestMs = 0;
    double baseRate = 500;
    int cells = 0, bestSlots = 0;
    for (int sign = 0;; ++sign) {
        const auto found = kept_.find({slot.band, slot.beacon, sign});
        if (found == kept_.end())
            break;
        const FitMap& last = found->second.back().grid;
        // This sign has no map for the slot asked about, so there is no grid to lay the older maps
        // on.
        if (last.slotStartUtcMs != slot.slotStartUtcMs)
            continue;
        std::vector<const Kept*> combined;
        // The strict comparison makes the count exact: with 3 cycles, the slots at t, one cycle
        // back and two cycles back are in, and the one three cycles back is out.
        for (const Kept& m : found->second)
            if (m.grid.slotStartUtcMs > slot.slotStartUtcMs - cycles * cycleMs)
                combined.push_back(&m);
        // The cells judged: this slot's within the offsets' search, each matched in the others by
        // its start from the window's centre and its tone.
        const Cut cut = cutOf(last, offsets, 0, 0);
        for (int row = cut.row0; row < cut.row0 + cut.rows; ++row)
            for (int bin = cut.bin0; bin < cut.bin0 + cut.bins; ++bin) {
                const double ms = last.firstMs + row * last.msStep;
                const double hz = last.firstHz + bin * last.hzStep;
                double sum = 0, shape = 0, keyed = 0;
                int slots = 0;
                for (const Kept* k : combined) {
                    const FitMap& m = k->grid;
                    // Rows are matched by time, not by index, because cuts can start at different
                    // places: a cell at 40 ms is row (40 + 200) / 20 = 12 of a map that starts at
                    // -200 ms in steps of 20.
                    const int mr = int(std::lround((ms - m.firstMs) / m.msStep));
                    const int mb = int(std::lround((hz - m.firstHz) / m.hzStep));
                    if (mr < 0 || mr >= m.rows || mb < 0 || mb >= m.bins || !k->Has(mr, mb))
                        continue;
                    sum += k->At(mr, mb);
                    shape += m.pieces;
                    keyed += m.keyedSamples;
                    ++slots;
                }
                // No slot had a fitted value here. Such a cell must not be counted either, as the
                // count sets the threshold below.
                if (shape < 0.5)
                    continue;
                ++cells;
                // Cells are ranked by z, not by their sum, since a cell covered by more slots has
                // a larger sum from noise alone.
                if (const double z = GammaSumZ(sum, shape); z > bestZ) {
                    bestZ = z;
                    bestSum = sum;
                    bestShape = shape;
                    bestKeyed = keyed;
                    bestHz = hz;
                    bestMs = last.centreMs + ms;
                    baseRate = last.baseRateHz;
                    bestSlots = slots;
                }
            }
    }
    if (cells == 0)
        return r;
    if (slotsCombined)
        *slotsCombined = bestSlots;
    // The count runs over the cells of every sign tried, because the best of many cells reaches
    // higher by chance.
    r.heard = bestZ > NormalThreshold(cells, FalseAlarms);
    // The sum's excess over its shape is taken as signal and spread over the keyed samples: a sum
    // of 130 with shape 100 and 60 samples gives 0.5. The floor of 1 prevents a division by zero.
    r.snrDb = SnrDbOf((bestSum - bestShape) / std::max(bestKeyed, 1.0), baseRate);
    r.offsetHz = bestHz;
    r.offsetMs = bestMs;
    return r;
}
