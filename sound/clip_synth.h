// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The 19 sound clips, made from their rules: one steady 880 Hz sine at 7040 samples per second
// (8 samples a cycle) at one of four levels, keyed as Morse code or as the four-dash tone cue.

#include "beacons/beacons.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int ClipSampleRate = 7040;
inline constexpr int SamplesPerCycle = 8;
inline constexpr int ToneLevels = 4; // full, then each quieter than the one before
inline constexpr std::string_view ClipSoftware = "Halvaro";

// One cycle at a level 0..3, 8-bit unsigned; the full level also as 16-bit signed.
std::array<std::uint8_t, SamplesPerCycle> Cycle8(int level);
std::array<std::int16_t, SamplesPerCycle> Cycle16();

// Morse timing at 22 words per minute, in samples.
inline constexpr int DotSamples = 384;
// (Element and gap lengths in dots come from the keying.)

// How each identification clip is laid out around its Morse: sample size and the silences
// before the first element and after the last.
struct IdentificationLayout {
    int bitsPerSample;
    int silenceBefore;
    int silenceAfter;
};
extern const std::array<IdentificationLayout, BeaconCount> IdentificationLayouts;

// The tone cue: four dashes, full level first, with the gaps between them and the silence after.
inline constexpr int ToneDashSamples = 720 * SamplesPerCycle;
inline constexpr std::array<int, ToneLevels - 1> ToneGapSamples = {2919, 2780, 2772};
inline constexpr int ToneSilenceAfter = ToneDashSamples;

struct NamedClip {
    std::string name; // "T", "W1".."W18"
    std::vector<std::uint8_t> image;
};

// A complete wave image of a call sign in Morse at the full level.
std::vector<std::uint8_t> IdentificationClip(std::string_view callSign,
                                             const IdentificationLayout& layout);
std::vector<std::uint8_t> ToneClip();

// "T", then "W1".."W18" for the rows of Beacons.
std::vector<NamedClip> AllClips();
