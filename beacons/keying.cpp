// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/keying.h"

#include <array>
#include <cstddef>

// Turns a call sign into timed key-down intervals in two stages: CallSignKeying strings the codes
// from MorseCode into runs counted in dots, and BeaconTransmission adds these up in milliseconds
// and appends the long dashes.
std::string_view MorseCode(char c) {
    static constexpr std::array<std::string_view, 26> letters = {
        ".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
        ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
        "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
    static constexpr std::array<std::string_view, 10> digits = {
        "-----", ".----", "..---", "...--", "....-", ".....", "-....", "--...", "---..", "----."};
    if (c >= 'A' && c <= 'Z')
        return letters[std::size_t(c - 'A')];
    if (c >= 'a' && c <= 'z')
        return letters[std::size_t(c - 'a')];
    if (c >= '0' && c <= '9')
        return digits[std::size_t(c - '0')];
    return {};
}

// "EA" gives down 1, up 3, down 1, up 1, down 3: nine dots.
std::vector<KeyRun> CallSignKeying(std::string_view callSign) {
    std::vector<KeyRun> runs;
    for (char c : callSign) {
        const std::string_view code = MorseCode(c);
        for (std::size_t e = 0; e < code.size(); ++e) {
            // The gap goes before an element, not after it, so none is left at the end and a
            // skipped character adds none.
            if (!runs.empty())
                runs.push_back({false, e == 0 ? DotsBetweenLetters : DotsBetweenElements});
            runs.push_back({true, code[e] == '.' ? 1 : DotsPerDash});
        }
    }
    return runs;
}

// Gaps only move `ms` on. For "EA" the nine dots end at 486 ms and the word space at 864; the
// dashes then start at 864, 2026, 3188 and 4350, and the last ends at 5350.
std::vector<KeyedInterval> BeaconTransmission(std::string_view callSign) {
    std::vector<KeyedInterval> out;
    int ms = 0;
    for (const KeyRun& run : CallSignKeying(callSign)) {
        if (run.keyDown)
            out.push_back({ms, ms + run.dots * BeaconDotMs, 0, false});
        ms += run.dots * BeaconDotMs;
    }
    ms += DotsBetweenWords * BeaconDotMs;
    for (int step = 0; step < PowerSteps; ++step) {
        if (step > 0)
            ms += DotsBetweenLetters * BeaconDotMs;
        out.push_back({ms, ms + BeaconDashMs, step, true});
        ms += BeaconDashMs;
    }
    return out;
}
