// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How well one slot's scheduled keying fits at each tone and start: the semi-coherent statistic
// (the keying's 100 W part cut in pieces of about 0.3 s, each piece's power over the noise,
// summed), Gamma(pieces, 1) where there is only noise. One receiver's frequency error and the
// audio's delay are the same for every station of a band, and each station comes back every
// cycle: such maps, added slot after slot, show a common peak no single slot shows.

#include <cstdint>
#include <vector>

struct FitMap {
    std::int64_t slotStartUtcMs = 0;
    int band = 0;
    int beacon = 0;
    double centreMs = 0; // the search's centre from the slot start: the audio's delay then
    // Row r is the keying starting firstMs + r * msStep from the centre; column c the tone
    // firstHz + c * hzStep from the pitch.
    double firstMs = 0, msStep = 20;
    double firstHz = 0, hzStep = 1;
    int rows = 0, bins = 0;
    int pieces = 0;          // the statistic's degrees of freedom (its Gamma shape)
    double keyedSamples = 0; // baseband samples the pieces key, summed
    double baseRateHz = 500;
    std::vector<float> values; // rows x bins; -1 where the keying did not fit whole

    float At(int row, int bin) const { return values[std::size_t(row * bins + bin)]; }
    bool Has(int row, int bin) const { return At(row, bin) >= 0; }
};

// What the detector leaves of one slot, for a call sign the station keys: the wide search's map,
// and while a narrow search is on, the map about it in longer pieces (rows 0 when there is none).
struct SignFitMaps {
    FitMap wide;
    FitMap near;
};

// For each sign the station keys (listen/keying_template.h: the table's sign first; Hawaii's
// beacon keys two).
struct SlotFitMaps {
    std::vector<SignFitMaps> signs;
    const FitMap& Wide() const { return signs.front().wide; } // the table sign's
};
