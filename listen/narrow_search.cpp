// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/narrow_search.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Builds the narrow search spaces around a given tone and start offset, merges the fits they yield
// with the wide search's, and lays semi-coherent statistics out as maps of rows by start and
// columns by tone. The two map builders fill the same structure from different sources: one crops
// a map that a search has already filled, the other transforms the audio again with longer pieces.
// The functions keep no state between calls apart from the transform that the second builder
// borrows.
constexpr double sameStartMs = 50; // about a dot

} // namespace

// A share that is not finite is caught first, because clamping NaN would return NaN.
double NarrowShare(const NarrowSearch& narrow) {
    return narrow.on && std::isfinite(narrow.share) ? std::clamp(narrow.share, 0.0, MostNarrowShare)
                                                    : 0.0;
}

// Returns two spaces on the same centre, the full width and a narrower core. Their false alarm
// shares add up to `falseAlarms`, so searching both spends that budget once.
NarrowSpaces NarrowSpace(const SearchSpace& wide, const NarrowSearch& narrow, double falseAlarms) {
    const auto about = [&](double halfHz, double share) {
        SearchSpace s = wide;
        halfHz = std::clamp(halfHz, 0.5, SearchHz);
        const double halfMs = std::clamp(narrow.halfMs, 10.0, SearchMs);
        s.slotIndex = wide.slotIndex + std::llround(narrow.offsetMs * wide.baseRateHz / 1000);
        s.reach = int(std::lround(halfMs * wide.baseRateHz / 1000));
        s.searchHz = halfHz;
        // The centre stays `halfHz` inside the edge, so the band never reaches past SearchHz.
        // Limiting `halfHz` to SearchHz first keeps the lower bound from exceeding the upper.
        s.centreHz = std::clamp(narrow.offsetHz, -SearchHz + halfHz, SearchHz - halfHz);
        s.falseAlarms = falseAlarms * share;
        s.coherentShare = NarrowCoherentShare;
        // The copy carries the wide search's map pointer, and a search given one overwrites what
        // it points to.
        s.semiMap = nullptr;
        return s;
    };
    return {about(narrow.halfHz, 1 - NarrowCoreShare),
            about(narrow.halfHz * NarrowCoreHzShare, NarrowCoreShare)};
}

FitsFound WithNarrowFits(FitsFound wide, const FitsFound& narrow, double apartHz,
                         double baseRateHz) {
    wide.insert(wide.end(), narrow.begin(), narrow.end());
    // Strongest first, so the pass below keeps the stronger of two matching fits; at equal margins
    // the wide one stays ahead.
    std::stable_sort(wide.begin(), wide.end(),
                     [](const auto& a, const auto& b) { return a.first.margin > b.first.margin; });
    const double sameStart = sameStartMs * baseRateHz / 1000;
    FitsFound kept;
    for (const auto& f : wide) {
        bool same = false;
        // Tone and start must both match: one tone at two distant starts stays as two fits.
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
    // Column bins / 2 is tone 0: 5 bins 2 Hz apart begin at -4 Hz.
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
        // Starts rise by a constant step, so the rows kept are contiguous and the first one's time
        // places the rest.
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

FitMap NearFitMapOf(const KeyingTemplate& keying, const SearchAudio& z, const SearchSpace& near,
                    const SlotResult& slot, double centreIndex, double centreMs, double moreHz,
                    double moreMs) {
    const double rate = near.baseRateHz;
    // The template's pieces grouped into longer ones, each a list of ranges from its start.
    struct Group {
        int start;
        std::vector<Range> ranges;
    };
    std::vector<Group> groups;
    const int longest = int(std::lround(NearPieceMs * rate / 1000));
    int span = 0;
    for (std::size_t p = 0; p < keying.pieces.size(); ++p) {
        const int at = keying.pieceStart[p];
        // A piece joins the group while its end lies within `longest` of the group's start. With
        // 100 samples allowed, pieces spanning 0-40, 50-90 and 95-130 give two groups, the second
        // starting at 95. Every piece must hold at least one range.
        if (groups.empty() || at + keying.pieces[p].back().end - groups.back().start > longest)
            groups.push_back({at, {}});
        for (const Range& r : keying.pieces[p])
            groups.back().ranges.push_back(
                {r.begin + at - groups.back().start, r.end + at - groups.back().start});
        span = std::max(span, groups.back().ranges.back().end);
    }
    FitMap m;
    m.slotStartUtcMs = slot.slotStartUtcMs;
    m.band = slot.band;
    m.beacon = slot.beacon;
    m.centreMs = centreMs;
    m.pieces = int(groups.size());
    m.baseRateHz = rate;
    for (const Group& g : groups)
        for (const Range& r : g.ranges)
            m.keyedSamples += r.end - r.begin;
    if (groups.empty())
        return m;
    // At least twice the longest group, so zero padding spaces the bins more finely than the
    // group's length alone would.
    Fft& fft = ThreadFft(FftSizeAtLeast(2 * span));
    const int n = fft.Size();
    m.hzStep = rate / n;
    const int half = int(std::ceil((near.searchHz + moreHz) / m.hzStep));
    m.bins = 2 * half + 1;
    m.firstHz = near.centreHz - half * m.hzStep;
    const int step = std::max(1, int(std::lround(rate / 100)));
    const int reach = near.reach + int(std::lround(moreMs * rate / 1000));
    m.msStep = step / rate * 1000;
    // Rounded down to whole steps so that a row falls on the slot index itself: reach 25 and step
    // 10 give starts -20 to 20.
    m.firstMs = (double(near.slotIndex - reach / step * step) - centreIndex) / rate * 1000;
    const double turnPerSample = -2 * std::numbers::pi * near.centreHz / rate;
    std::vector<float> row(std::size_t(m.bins));
    for (int j = -(reach / step) * step; j <= reach; j += step) {
        const std::int64_t start = near.slotIndex + j;
        std::fill(row.begin(), row.end(), 0.0f);
        bool whole = true;
        for (const Group& g : groups) {
            fft.Clear();
            int down = 0;
            for (const Range& r : g.ranges)
                for (int i = r.begin; i < r.end; ++i) {
                    const std::int64_t k = start + g.start + i;
                    if (!z.has(k))
                        continue;
                    // Reduced to one turn while still a double, since a large index would lose
                    // phase precision as a float.
                    const double phase = std::fmod(turnPerSample * double(k), 2 * std::numbers::pi);
                    fft.In()[i] = z.at(k) * std::polar(1.0f, float(phase));
                    ++down;
                }
            // A sum lacking a group cannot be compared with full ones, so the whole row is marked
            // -1.
            if (down == 0) {
                whole = false;
                break;
            }
            fft.Run();
            const float scale = float(1 / (near.noise * down));
            // Negative tones sit at the transform's end: with `half` 3 and n 16, columns 0 to 6
            // read bins 13, 14, 15, 0, 1, 2, 3.
            for (int c = 0; c < m.bins; ++c)
                row[std::size_t(c)] += std::norm(fft.Out()[(c - half + n) % n]) * scale;
        }
        if (!whole)
            std::fill(row.begin(), row.end(), -1.0f);
        m.values.insert(m.values.end(), row.begin(), row.end());
        ++m.rows;
    }
    return m;
}
