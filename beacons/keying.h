// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Morse keying, in dots: a call sign's elements and gaps, and the network's whole transmission in
// a slot (call sign, word space, four one-second dashes stepping down in power). Pure; the clips
// and the detector both key from here.

#include <string_view>
#include <vector>

// International Morse code (ITU-R M.1677) of a letter or digit as dots and dashes, e.g. ".-"
// for 'A'; empty for any other character.
std::string_view MorseCode(char c);

// A stretch of keying: key down (a tone) or key up (silence), so many dots long.
struct KeyRun {
    bool keyDown;
    int dots;
};

inline constexpr int DotsPerDash = 3;
inline constexpr int DotsBetweenElements = 1;
inline constexpr int DotsBetweenLetters = 3;
inline constexpr int DotsBetweenWords = 7;

// A call sign keyed: its elements with 1 dot between elements and 3 between letters; it starts
// and ends key-down (no space before or after). Characters without a code are skipped.
std::vector<KeyRun> CallSignKeying(std::string_view callSign);

// The network's transmission in a slot, keyed from the slot start (GPS-timed).
inline constexpr int BeaconDotMs = 54;
inline constexpr int BeaconDashMs = 1000; // each of the four power steps
inline constexpr int PowerSteps = 4;      // 100 W, 10 W, 1 W, 0.1 W: each 10 dB below the last
inline constexpr double DbPerPowerStep = 10.0;

// One key-down interval of a slot's transmission, in ms from the slot start; `step` 0 is 100 W
// (the call sign and the first long dash), 1 is 10 W, 2 is 1 W, 3 is 0.1 W.
struct KeyedInterval {
    int startMs;
    int endMs;
    int step;
    bool longDash; // one of the four one-second dashes, not a call-sign element
};

// The call sign at 100 W, a word space, then the four long dashes separated by letter spaces.
std::vector<KeyedInterval> BeaconTransmission(std::string_view callSign);
