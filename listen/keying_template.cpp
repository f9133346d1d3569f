// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/keying_template.h"

#include <algorithm>
#include <cmath>

// Lays out a call sign's transmission as sample ranges counted from the keying's start. One pass
// over the keyed intervals, which must come in time order, fills the silences, the weighted ranges
// and the pieces; a second pass over the full-power ranges splits them and the silences between
// them into signed dots.
KeyingTemplate MakeKeyingTemplate(std::string_view callSign, double rateHz) {
    const auto at = [rateHz](double ms) { return int(std::lround(ms * rateHz / 1000)); };
    const int trim = at(10);
    const int gapTrim = at(14);
    const int gapPiece = at(250);
    KeyingTemplate t;
    const std::vector<KeyedInterval> keyed = BeaconTransmission(callSign);
    int pieceDown = 0;
    const int pieceTarget = at(300), pieceSpanMax = at(560);
    std::vector<Range> piece;
    const auto closePiece = [&] {
        if (piece.empty())
            return;
        // Ranges become relative to the piece's own start, so each fits a short transform;
        // pieceStart holds what must be added back.
        const int start = piece.front().begin;
        for (Range& r : piece)
            r = {r.begin - start, r.end - start};
        t.pieces.push_back(piece);
        t.pieceStart.push_back(start);
        piece.clear();
        pieceDown = 0;
    };
    const auto addToPiece = [&](Range r) {
        // Checked before adding, so a piece may pass the 300 ms target by its last range, but only
        // a single long range can exceed the span limit.
        if (!piece.empty() &&
            (pieceDown >= pieceTarget || r.end - piece.front().begin > pieceSpanMax))
            closePiece();
        piece.push_back(r);
        pieceDown += r.end - r.begin;
    };
    const auto addGap = [&](int from, int to) {
        // A 600 ms gap keeps 572 ms, cut into 250, 250 and 72; one of 28 ms or less adds nothing.
        from += gapTrim;
        to -= gapTrim;
        for (int b = from; b < to; b += gapPiece)
            t.gaps.push_back({b, std::min(to, b + gapPiece)});
    };
    addGap(-at(300), 0);
    int lastEnd = -1;
    for (const KeyedInterval& k : keyed) {
        const Range r{at(k.startMs), at(k.endMs)};
        if (lastEnd >= 0)
            addGap(lastEnd, r.begin);
        lastEnd = r.end;
        // Step 2 gives amplitude 0.1, so its samples count 0.01 each in weightedDown.
        const double amplitude = std::pow(10.0, -0.5 * k.step);
        t.weighted.emplace_back(r, float(amplitude));
        t.weightedDown += amplitude * amplitude * (r.end - r.begin);
        if (k.step == 0) {
            t.full.push_back(r);
            t.fullSpan = r.end;
            if (k.longDash) {
                const int half = (r.begin + r.end) / 2;
                addToPiece({r.begin, half});
                addToPiece({half, r.end});
            } else {
                addToPiece(r);
            }
        }
        if (k.longDash)
            t.dashes[std::size_t(k.step)] = {r.begin + trim, r.end - trim};
    }
    // The last piece is still open here and would otherwise be lost.
    closePiece();
    t.end = lastEnd;
    const double dot = BeaconDotMs * rateHz / 1000;
    int previousEnd = 0;
    for (const Range& r : t.full) {
        const auto addDots = [&](int from, int to, int sign) {
            // Each dot is placed from the range's start, so rounding errors do not add up.
            const int count = int(std::lround((to - from) / dot));
            for (int i = 0; i < count; ++i)
                t.dotSigns.emplace_back(from + int(std::lround(i * dot)), sign);
            t.dotSum += sign * count;
        };
        addDots(previousEnd, r.begin, -1);
        addDots(r.begin, r.end, +1);
        previousEnd = r.end;
    }
    return t;
}

std::vector<std::string_view> SignsKeyedBy(std::string_view tableCallSign) {
    // Hawaii's beacon signs KH6RS today; KH6WO was its sign when the network began.
    if (tableCallSign == "KH6WO")
        return {"KH6WO", "KH6RS"};
    // This view shares the caller's characters, which must outlive it.
    return {tableCallSign};
}
