// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Other explanations of a fit: is what was found the scheduled station's keying, or a steady tone
// (a carrier, a hum line, a birdie), other CW keying at its own pace, or another station of the
// network? Each is asked at the tone and start found, on the whitened audio.

#include "listen/keying_search.h"
#include "listen/slot_result.h"

#include <vector>

// True when the fit's own gaps, and the time after its last dash until `silentUntil`, are as
// quiet as the noise, or at least far quieter than its keyed part: the station keys on and off
// there. A steady tone fills the gaps as it fills the keying, with the same phase; other CW keys
// in them too, and goes on after the station's last dash. The steady tone is looked for in the
// whitened audio `z` and in the `levelled` audio too, where whitening has not flattened a strong
// line into the noise of its own frequency; each with its noise per sample. A tone one hum spacing
// from a steady line sits on a mains-hum comb: there a weaker line in the silence is enough. A fit
// `atLearned` offsets (the narrow search's, listen/narrow_search.h) is far more often the station
// than a steady tone that happens to sit there: its silence must hold a little more.
bool KeyedOnAndOff(const KeyingTemplate& t, const SearchAudio& z, const SearchAudio& levelled,
                   std::int64_t start, double offsetHz, double baseRateHz, double noise,
                   double levelledNoise, std::int64_t silentUntil, bool atLearned = false);

// How well each station's 100 W keying fits at this tone over the whole start search, dot by dot
// (power where it keys less power where it does not, so that fading does not matter), in noise
// standard deviations. `keyings[b]` holds the keyings station b may send. With `where`, each
// station's best fit's keying and start.
struct DotFitAt {
    const KeyingTemplate* keying;
    std::int64_t start;
};
std::vector<double> DotFits(const std::vector<std::vector<KeyingTemplate>>& keyings,
                            const SearchAudio& z, std::int64_t slotIndex, int reach,
                            double offsetHz, double baseRateHz, double noise,
                            std::vector<DotFitAt>* where = nullptr);

// True when a station other than `scheduled` fits clearly better.
bool AnotherStationFitsBetter(const std::vector<double>& fits, int scheduled);

// The station that fits best, and by how much over the next best.
BestStation BestStationOf(const std::vector<double>& fits);
