// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The noise as it really is, before any search: its level at each moment (a receiver's AGC, a
// noise floor that steps when the band changes), its shape across frequency (a CW filter, hum,
// carriers), bursts of static and stretches of digital silence. Pure.
//
// From a stretch of baseband it makes
// - `levelled`: each moment divided by the noise's level then (taken beside any tone, so a keyed
//   station does not lower its own level), bursts and silence set to zero and marked missing;
// - `whitened`: `levelled` flattened across frequency as well, so that its noise is white with unit
//   variance: a steady tone, which holds its frequency's level all the time, sinks into the noise;
// - the noise density of `levelled` at each frequency, for measuring a tone against the noise
//   beside it.

#include "listen/baseband.h"

#include <cstdint>
#include <span>
#include <vector>

struct CleanBaseband {
    std::vector<Complex> levelled;
    std::vector<Complex> whitened;
    std::vector<std::uint8_t> valid;  // 1 where the audio is usable
    std::vector<std::uint8_t> silent; // 1 where it was digital silence
    // The noise per sample of `levelled`, as if white at the level of each of `NoiseBins` bins
    // across the baseband rate (FFT order: bin 0 at 0 Hz, the upper half negative).
    std::vector<double> noiseByBin;
    bool usable = false; // enough audio to tell noise from anything else

    // The noise per sample of `levelled` beside a tone at `hz` (a median over 10..60 Hz either
    // side, so that another tone there does not count), from the whole stretch.
    double NoiseBeside(double hz, double baseRateHz) const;
};

inline constexpr int NoiseBins = 64;

CleanBaseband CleanUp(std::span<const Complex> z, double baseRateHz);
