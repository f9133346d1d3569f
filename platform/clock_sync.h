// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How far the machine's clock can be trusted: the kernel's clock-discipline state (kept by an NTP
// client), behind an interface so that tests inject a reader, and the words the window uses for it.

#include <string>

struct ClockSyncState {
    bool synchronised = false;
    long estimatedErrorUs = 0; // the kernel's estimate of the clock's error
    long maximumErrorUs = 0;   // its bound on the error
};

class ClockSyncReader {
public:
    virtual ~ClockSyncReader() = default;
    virtual ClockSyncState Read() const = 0;
};

// The kernel's state, asked with ntp_adjtime in read-only mode: a system call that never waits.
const ClockSyncReader& SystemClockSync();

// A bound beyond this makes the station shown doubtful near each slot boundary.
inline constexpr long LargeClockErrorUs = 500'000;

enum class ClockTrust { Synchronised, LargeError, Unsynchronised };
ClockTrust TrustOf(const ClockSyncState& state);

// What the UTC panel's tooltip says about the clock.
std::string ClockSyncText(const ClockSyncState& state);
// The line logged when the clock becomes doubtful; empty while it can be trusted.
std::string ClockSyncWarning(const ClockSyncState& state);
