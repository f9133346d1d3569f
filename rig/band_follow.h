// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// From the receiver's frequency to a band tab: reading a rigctld's answer, which band a frequency
// lies on, and when the receiver's band takes over the tabs. Pure rules.

#include <cstdint>
#include <optional>
#include <string_view>

// A receiver tuned this close to a beacon frequency is listening to that band.
inline constexpr std::int64_t BandToleranceHz = 5'000;

// The frequency in one line of a rigctld's answer to "f": decimal digits in Hz, possibly with a
// fractional part (dropped). Nothing for anything else: an error report ("RPRT -5"), garbage.
std::optional<std::int64_t> ParseFrequencyReply(std::string_view line);

// True for the answer a rigctld gives when it cannot read the rig ("RPRT -5"): no reading, but
// no sign of a broken server either.
bool IsErrorReport(std::string_view line);

// Index of the band whose beacon frequency lies within the tolerance of `hz`; nothing elsewhere.
std::optional<int> BandAtFrequency(std::int64_t hz);

// Follows the receiver without fighting the user: a band is chosen only when the receiver arrives
// on a beacon band, so a tab the user picked stays until the receiver moves to another one.
class BandFollower {
public:
    // The band to select after this reading, or nothing to leave the tabs as they are.
    std::optional<int> Reading(std::int64_t hz);

private:
    std::optional<int> band_; // the beacon band the receiver was on at the last reading
};
