// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The beacon detector: a CW receiver's audio in, one measurement per whole slot out. Pure (no Qt),
// single-threaded per detector; several detectors may run on different threads at once.
//
// For each slot it levels and whitens the noise (an AGC, a step in the noise floor, a filter, hum
// and carriers), blanks static crashes, searches the scheduled station's own keying (call sign and
// one-second dashes, each at its own power) over +-150 Hz around the pitch and +-1 s around the
// slot start (or in a window moved by the audio's delay: SearchWindow), decides "heard" against
// a threshold set from the number of fits tried (about four noise-only slots in a thousand), and
// asks the strongest fits whether a steady tone, other CW or another station of the network
// explains them better. At the fit taken (or the strongest, when none is heard) it measures the
// SNR of the 100 W part and of each dash against the noise beside the tone in the station's own
// gaps, in 2500 Hz, and counts the power steps along the 10 dB ladder. A slot whose audio is
// silent, clipping or mostly static is not measured (SlotResult::audioProblem), and so neither
// heard nor not heard.
//
// A slot is whole when the audio covers it from its start to its end. Its search reaches 1 s into
// the slot before when that audio is there; keying before the first sample of the audio is
// treated as unheard (the search still fits the part that is there).

#include "listen/fit_map.h"
#include "listen/slot_result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr double MinSampleRateHz = 8000;
inline constexpr double MaxSampleRateHz = 48000;
inline constexpr double MinPitchHz = 300;
inline constexpr double MaxPitchHz = 3000;
inline constexpr double SearchHz = 150;     // tone search, either side of the pitch
inline constexpr double SearchMs = 1000;    // keying start search, either side of the slot start
inline constexpr double MaxSearchMs = 5000; // the widest start search asked for
inline constexpr double MaxDelayMs = 30000; // the audio's delay, either way

// Where each slot's keying is looked for: at the slot start moved by the audio's delay, which
// changes by `driftPpm` ms per million ms after `anchorUtcMs` (a sample clock that runs fast by
// 100 ppm gives 100 ppm more samples a second; counted at the nominal rate they run ahead of UTC,
// and the keying comes 0.36 s later each hour: a drift of +100 ppm), and
// `reachMs` either side of that. Reaches from SearchMs up to MaxSearchMs; a wider one costs time in
// proportion, and its threshold rises with the starts tried (slightly, so the share of noise-only
// slots heard stays the same). The slot is measured once the audio reaches its end moved by the
// delay, and by what the reach adds over SearchMs.
struct SearchWindow {
    double delayMs = 0;
    double driftPpm = 0;
    double anchorUtcMs = 0;
    double reachMs = SearchMs;
    double DelayAt(double utcMs) const { return delayMs + driftPpm * 1e-6 * (utcMs - anchorUtcMs); }
};

// A search about offsets learned from earlier slots (listen/offset_learner.h): a few hertz and
// some tens of milliseconds, so few trials that its threshold is lower. It takes `share` of the
// slot's false-alarm budget; the wide search keeps the rest, so that a retuned receiver is found
// again at once.
struct NarrowSearch {
    bool on = false;
    double offsetHz = 0; // the tone, from the pitch
    double offsetMs = 0; // the keying start, from the window's centre (the slot start moved by it)
    double halfHz = 2;   // a receiver's drift over a quarter of an hour, a path's Doppler
    double halfMs = 40;  // the paths' delays from one station to another
    double share = 0.9;
};

class SlotDetector {
public:
    // Audio of `sampleRateHz` (8000..48000), the receiver tuned to band 0..4 in CW with this
    // pitch (300..3000 Hz, and at least 400 Hz below half the sample rate); `firstSampleUtcMs` is
    // the UTC instant of the first sample fed (Unix ms, may be fractional). Throws
    // std::invalid_argument for values out of range.
    SlotDetector(double sampleRateHz, int band, double pitchHz, double firstSampleUtcMs);
    ~SlotDetector();
    SlotDetector(const SlotDetector&) = delete;
    SlotDetector& operator=(const SlotDetector&) = delete;

    // The next samples, mono, any scale. Returns the slots that became whole, in order. Memory
    // stays bounded (about two slots of decimated audio, and the window's delay and reach more),
    // however long the stream.
    std::vector<SlotResult> Feed(std::span<const float> samples);

    // The audio ended: the slots it covers to their end (moved by the delay) that a search wider
    // than SearchMs was still waiting for, measured with the audio there is. Feed no more after.
    std::vector<SlotResult> Finish();

    // The window for the slots measured from now on (by default none: delay 0, reach SearchMs).
    // Out of range values are held to the range; a delay that jumps back further than the audio
    // kept (MaxSearchMs before the next slot's window) searches what is left.
    void SetWindow(const SearchWindow& window);
    const SearchWindow& Window() const;

    // The narrow search for the slots measured from now on (off by default).
    void SetNarrowSearch(const NarrowSearch& narrow);
    // While kept, each slot measured leaves its fit maps: the wide search's, cut to +-SearchMs
    // about the window's centre, and the one about the narrow search; taken in order.
    void KeepFitMaps(bool keep);
    std::vector<SlotFitMaps> TakeFitMaps();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One slot measured from audio that covers it (the same as feeding that audio to a SlotDetector;
// for benchmarks and tests). `audioStartUtcMs` is the instant of audio[0]; the audio must reach
// the slot's end, else std::invalid_argument. Audio before the slot start (up to 1 s) widens the
// search as in a stream. Each call sets up a detector of its own (a fraction of a millisecond).
SlotResult MeasureSlot(std::span<const float> audio, double sampleRateHz, double audioStartUtcMs,
                       std::int64_t slotStartUtcMs, int band, double pitchHz);
// The same in a window: the audio must reach the slot's end moved by the window's delay (and by
// its reach beyond SearchMs).
SlotResult MeasureSlot(std::span<const float> audio, double sampleRateHz, double audioStartUtcMs,
                       std::int64_t slotStartUtcMs, int band, double pitchHz,
                       const SearchWindow& window);

// The problem with these settings in a few words ("sample rate 96000 Hz out of range
// 8000..48000"), or empty when a SlotDetector accepts them.
std::string DetectorSettingsProblem(double sampleRateHz, int band, double pitchHz);
