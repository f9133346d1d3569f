// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clock caption and the second within the slot, as the status bar shows them.

#include <cstdint>
#include <string>
#include <string_view>

// Second within the current slot, 0..SecondsPerSlot - 1, from whole milliseconds since local
// midnight.
int SecondInSlot(std::int64_t localMsOfDay);

// "h:nn:ss UTC": hour without a leading zero, each ':' replaced by the locale's time separator.
std::string FormatUtcCaption(std::int64_t utcMsOfDay, std::string_view timeSeparator);

// The separator between hours and minutes in a time format such as "HH:mm:ss" or "H.mm.ss";
// ":" when the format has none.
std::string TimeSeparatorOf(std::string_view timeFormat);

// Milliseconds until the tick that should come next. Ticks fall `TickLateMs` after each half-second
// boundary of the local clock; the tick that hides the marker (it is visible now) falls on a
// whole second, so that the once-a-second work sees every second at its start.
int MsUntilNextTick(std::int64_t localMsOfDay, bool markVisible);
inline constexpr int TickLateMs = 4;
