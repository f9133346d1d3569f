// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/narrow_search.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double sameStartMs = 50; // about a dot

} // namespace

SearchSpace NarrowSpace(const SearchSpace& wide, const NarrowSearch& narrow) {
    SearchSpace s = wide;
    const double halfHz = std::clamp(narrow.halfHz, 0.5, SearchHz);
    const double halfMs = std::clamp(narrow.halfMs, 10.0, SearchMs);
    s.slotIndex = wide.slotIndex + std::llround(narrow.offsetMs * wide.baseRateHz / 1000);
    s.reach = int(std::lround(halfMs * wide.baseRateHz / 1000));
    s.searchHz = halfHz;
    s.centreHz = std::clamp(narrow.offsetHz, -SearchHz + halfHz, SearchHz - halfHz);
    const double share = std::clamp(narrow.share, 0.0, 1.0);
    s.falseAlarms = share < 1 ? wide.falseAlarms / (1 - share) * share : wide.falseAlarms;
    s.semiMap = nullptr;
    return s;
}

FitsFound WithNarrowFits(FitsFound wide, const FitsFound& narrow, double apartHz,
                         double baseRateHz) {
    wide.insert(wide.end(), narrow.begin(), narrow.end());
    std::stable_sort(wide.begin(), wide.end(),
                     [](const auto& a, const auto& b) { return a.first.margin > b.first.margin; });
    const double sameStart = sameStartMs * baseRateHz / 1000;
    FitsFound kept;
    for (const auto& f : wide) {
        bool same = false;
        for (const auto& k : kept)
            same = same || (std::abs(k.first.offsetHz - f.first.offsetHz) < apartHz / 2 &&
                            std::abs(double(k.first.start - f.first.start)) < sameStart);
        if (!same)
            kept.push_back(f);
    }
    return kept;
}

FitMap FitMapOf(const SemiMap& semi, const SlotResult& slot, const KeyingTemplate& keying,
                std::int64_t slotIndex, double centreIndex, double centreMs, double baseRateHz) {
    FitMap m;
    m.slotStartUtcMs = slot.slotStartUtcMs;
    m.band = slot.band;
    m.beacon = slot.beacon;
    m.centreMs = centreMs;
    m.msStep = semi.step / baseRateHz * 1000;
    m.hzStep = semi.hzStep;
    m.bins = semi.bins;
    m.firstHz = -(semi.bins / 2) * semi.hzStep;
    m.pieces = semi.pieces;
    m.baseRateHz = baseRateHz;
    for (const auto& piece : keying.pieces)
        for (const Range& r : piece)
            m.keyedSamples += r.end - r.begin;
    const int usual = int(std::lround(SearchMs * baseRateHz / 1000));
    const int rows = semi.bins > 0 ? int(semi.values.size()) / semi.bins : 0;
    int first = -1;
    for (int r = 0; r < rows; ++r) {
        const int j = semi.firstStart + r * semi.step;
        if (std::abs(j) > usual)
            continue;
        if (first < 0) {
            first = r;
            m.firstMs = (double(slotIndex + j) - centreIndex) / baseRateHz * 1000;
        }
        m.values.insert(m.values.end(), semi.values.begin() + std::ptrdiff_t(r * semi.bins),
                        semi.values.begin() + std::ptrdiff_t((r + 1) * semi.bins));
        ++m.rows;
    }
    return m;
}
