// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The search for a station's keying in a slot's whitened baseband: over every start within the
// search and every tone within it, coherently (the whole keying, each part at its amplitude: best
// for a steady signal) and semi-coherently (pieces of about 0.3 s, powers summed: what survives
// fading). Each statistic is compared with the threshold its noise distribution and number of
// trials set; the result is the few best fits at tones apart, strongest first.

#include "listen/baseband.h"
#include "listen/keying_template.h"

#include <cstdint>
#include <memory>
#include <vector>

// A stretch of audio to search: sample k (from `lo` to `hi`) is data[k - lo] when valid[k - lo];
// data is zero where it is not valid.
struct SearchAudio {
    const Complex* data;
    const std::uint8_t* valid;
    std::int64_t lo, hi;
    bool has(std::int64_t k) const { return k >= lo && k < hi && valid[k - lo]; }
    Complex at(std::int64_t k) const { return has(k) ? data[k - lo] : Complex{}; }
};

struct KeyingFit {
    double margin = 0;      // statistic over its threshold: above 1, a detection
    bool coherent = true;   // which search found it
    std::int64_t start = 0; // the keying's start, a baseband index
    double offsetHz = 0;    // the tone, from the pitch
};

// The semi-coherent statistic at every start and tone searched (Gamma(pieces, 1) under noise):
// row r is the start firstStart + r * step from the slot index, column c the tone
// (c - bins / 2) * hzStep from the search's centre. A row the keying did not fit whole is -1.
struct SemiMap {
    int firstStart = 0;
    int step = 1;
    int bins = 0;
    double hzStep = 1;
    int pieces = 0;
    std::vector<float> values;
};

struct SearchSpace {
    double baseRateHz;
    std::int64_t slotIndex;     // the slot start's baseband index
    int reach;                  // starts searched either side of it, samples
    double searchHz;            // tones searched either side of the centre
    double noise;               // the noise per sample
    double falseAlarms;         // per slot, shared by the two searches
    double centreHz = 0;        // the centre of the tones searched, from the pitch
    double coherentShare = 0.5; // of the false alarms, the coherent search's; the rest the other's
    // When given, filled by the search.
    SemiMap* semiMap = nullptr;
};

class KeyingSearch {
public:
    // `coherentSize`: the coherent search's transform, long enough for the longest keying.
    explicit KeyingSearch(int coherentSize);
    ~KeyingSearch();
    KeyingSearch(const KeyingSearch&) = delete;
    KeyingSearch& operator=(const KeyingSearch&) = delete;

    // The best fits of this keying, at least `apartHz` apart in tone, strongest first (at most
    // `count`; at least one while any start can be fitted).
    std::vector<KeyingFit> Search(const KeyingTemplate& t, const SearchAudio& z,
                                  const SearchSpace& s, double apartHz, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The pieces' summed power at a tone and start, over the noise: and how many samples it holds.
struct PiecePower {
    double energy = 0, down = 0, downSq = 0;
};
PiecePower PiecesAt(const KeyingTemplate& t, const SearchAudio& z, std::int64_t start,
                    double offsetHz, double baseRateHz);
// The sum of the audio over a range from `start`, turned down by the tone; `count` the samples
// it held.
Complex SumAt(const SearchAudio& z, std::int64_t start, Range r, double offsetHz, double baseRateHz,
              int& count);
