// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The noise as it really is, before any search: its level at each moment (a receiver's AGC, a
// noise floor that steps when the band changes), its shape across frequency (a CW filter, hum,
// carriers), bursts of static and stretches of digital silence. Pure.
//
// From a stretch of baseband it makes
// - `levelled`: each moment divided by the noise's level then (taken beside any tone, so a keyed
//   station does not lower its own level), bursts and silence set to zero and marked missing;
// - `whitened`: the baseband flattened across frequency by each frequency's own noise, then
//   levelled, so that its noise is white with unit variance: a steady tone, which holds its
//   frequency's level all the time, sinks into the noise.

#include "listen/baseband.h"

#include <cstdint>
#include <span>
#include <vector>

struct CleanBaseband {
    std::vector<Complex> levelled;
    std::vector<Complex> whitened;
    std::vector<std::uint8_t> valid;  // 1 where the audio is usable
    std::vector<std::uint8_t> silent; // 1 where it was digital silence
    bool usable = false;              // enough audio to tell noise from anything else
};

inline constexpr int NoiseBins = 64;

CleanBaseband CleanUp(std::span<const Complex> z, double baseRateHz);
