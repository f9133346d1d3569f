// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How strong a fit is: the SNR of its 100 W part and of each one-second dash, each against the
// noise beside the tone at the same moments (so that neither an AGC nor a station beside moves
// it), and how many power steps follow the network's 10 dB ladder.

#include "listen/keying_search.h"

#include <array>

struct FitLevels {
    double snrDb = -60;
    std::array<double, PowerSteps> dashDb{-60, -60, -60, -60};
    std::array<bool, PowerSteps> dashHeard{};
};

// The noise is measured beside the tone (20..100 Hz either side, a median over frequencies, so that
// another tone there does not count) in the station's own gaps: at the same moments as its
// keying for a receiver's AGC, which holds its gain through them, and never in another station's
// keying before or after.
FitLevels MeasureLevels(const KeyingTemplate& t, const SearchAudio& levelled, std::int64_t start,
                        double offsetHz, double baseRateHz);

// That noise per sample; 0 when the gaps hold no audio.
double NoiseInGaps(const KeyingTemplate& t, const SearchAudio& levelled, std::int64_t start,
                   double offsetHz, double baseRateHz);

// The power steps heard in a row from the first: each dash heard, and each at a level that fits
// the 10 dB fall from the one before, give or take what fading does to a second's power.
int StepsOnLadder(const FitLevels& levels);

// An SNR in 2500 Hz, in dB, from a carrier-to-noise ratio per baseband sample: -60 for nothing
// above the noise.
double SnrDbOf(double carrierToNoise, double baseRateHz);
