// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A station's slot transmission as the detector fits it: where it keys, at what amplitude, and
// where it is silent, in baseband samples from the keying's start.

#include "beacons/keying.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

struct Range {
    int begin; // samples from the keying start (negative: before it)
    int end;
};

struct KeyingTemplate {
    std::vector<Range> full; // the 100 W part: call-sign elements and the first dash
    // The whole keying for the coherent search: each key-down with its amplitude (1 at 100 W, a
    // step of 10 dB less is 1/sqrt(10) of it), and the sum of the amplitudes' squares.
    std::vector<std::pair<Range, float>> weighted;
    double weightedDown = 0;
    int fullSpan = 0; // samples from the keying start to the end of the first dash
    std::vector<std::vector<Range>> pieces; // the 100 W part cut for the semi-coherent sum
    std::vector<int> pieceStart;
    std::array<Range, PowerSteps> dashes{}; // the four long dashes, trimmed at both ends
    // Where the station is silent: the gaps of its keying and a little before it, trimmed at both
    // ends so that a start a few milliseconds off leaves them silent; cut into pieces of at most a
    // quarter second.
    std::vector<Range> gaps;
    // The 100 W part one dot at a time: each dot's start and +1 keyed, -1 silent.
    std::vector<std::pair<int, int>> dotSigns;
    double dotSum = 0; // the signs' sum
    int end = 0;       // end of the last dash
};

KeyingTemplate MakeKeyingTemplate(std::string_view callSign, double rateHz);

// The call signs a station of the network keys today: its own, and for a station that has since
// taken another sign, that one too (the station table keeps the sign the network was set up with).
std::vector<std::string_view> SignsKeyedBy(std::string_view tableCallSign);
