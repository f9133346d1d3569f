// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Band hopping: one receiver watching all five bands, retuned by the program shortly before each
// slot. Which band each slot is listened to on, and whether the receiver got there in time. Pure
// rules on UTC slot starts (Unix ms, whole slots).

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

enum class HopPattern {
    Off,           // the receiver is left where the user tunes it
    FollowStation, // one band up at each slot: the station on the first band is heard on all five
    BandPerCycle,  // a band for a whole cycle (3 minutes), then the next
};

// The frequency is set this long before the slot starts at first; then as long as the receiver
// takes to be set and read back, and a little more, within these bounds.
inline constexpr std::int64_t HopLeadMs = 300;
inline constexpr std::int64_t MaxHopLeadMs = 3000;
// The receiver counts as there in time when its frequency was read back on the slot's band no
// later than this after the slot started: the slot is measured from that instant, and a tenth of
// it missing at its start still leaves the call sign's repeats and the dashes to find.
inline constexpr std::int64_t HopLateMs = 1000;

// The band (0..4) the receiver is tuned to for the slot starting at `slotStartUtcMs`.
int HopBand(HopPattern pattern, std::int64_t slotStartUtcMs);

// The start of the first slot whose frequency is still to be set at `utcMs`: the one whose lead
// begins at or after that instant.
std::int64_t NextHopSlot(std::int64_t utcMs, std::int64_t leadMs = HopLeadMs);

// The lead that suits a receiver whose recent set-and-read times (ms) are these: their mean and
// a margin, within HopLeadMs..MaxHopLeadMs.
std::int64_t HopLeadFor(const std::deque<std::int64_t>& setAndReadMs);

// Whether a slot is measured: the frequency read back lies on the slot's band and came by
// `HopLateMs` after the slot's start.
bool ReachedInTime(int band, std::optional<std::int64_t> readBackHz, std::int64_t readUtcMs,
                   std::int64_t slotStartUtcMs);

// The pattern's name as kept in the settings ("off", "station", "cycle"), and back (Off for any
// other text).
std::string_view HopPatternName(HopPattern pattern);
HopPattern HopPatternNamed(std::string_view name);
