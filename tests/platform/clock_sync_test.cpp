// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock_sync.h"

#include <gtest/gtest.h>

// Feeds hand-made ClockSyncState values to TrustOf, ClockSyncText and ClockSyncWarning, then reads
// the real system state once. A state holds the synchronised flag, then the estimated and the
// maximum error in microseconds. The estimated error appears in the text, while the maximum
// separates Synchronised from LargeError and appears in that warning.
TEST(ClockSync, TextsForEachState) {
    const struct {
        const char* what;
        ClockSyncState state;
        ClockTrust trust;
        // Microseconds are rounded up to whole milliseconds: 1'234 gives ±2 ms and 1 gives ±1 ms,
        // while 0 stays 0.
        const char* text;
        // Empty as long as the state counts as Synchronised, which a maximum error of 500'000 µs
        // still does and 800'000 µs does not.
        const char* warning;
    } cases[] = {
        {"synchronised",
         {true, 1'234, 20'000},
         ClockTrust::Synchronised,
         "Clock synchronised (estimated error ±2 ms)",
         ""},
        {"synchronised to a microsecond",
         {true, 1, 1'500},
         ClockTrust::Synchronised,
         "Clock synchronised (estimated error ±1 ms)",
         ""},
        {"synchronised exactly",
         {true, 0, 0},
         ClockTrust::Synchronised,
         "Clock synchronised (estimated error ±0 ms)",
         ""},
        {"at the bound",
         {true, 3'000, 500'000},
         ClockTrust::Synchronised,
         "Clock synchronised (estimated error ±3 ms)",
         ""},
        {"large error",
         {true, 3'000, 800'000},
         ClockTrust::LargeError,
         "Clock synchronised (estimated error ±3 ms)",
         "Clock may be up to 800 ms off: the station shown may be wrong near each slot's start"},
        {"unsynchronised",
         {false, 16'000'000, 16'000'000},
         ClockTrust::Unsynchronised,
         "Clock not synchronised: the station shown may be wrong",
         "Clock not synchronised: the station shown may be wrong; enable NTP (timedatectl "
         "set-ntp true)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustOf(c.state), c.trust) << c.what;
        EXPECT_EQ(ClockSyncText(c.state), c.text) << c.what;
        EXPECT_EQ(ClockSyncWarning(c.state), c.warning) << c.what;
    }
}

// The kernel answers at once and with errors that are never negative.
TEST(ClockSync, KernelState) {
    // Only the signs are checked, since whether the clock is synchronised depends on the machine
    // running the test.
    const ClockSyncState state = SystemClockSync().Read();
    EXPECT_GE(state.estimatedErrorUs, 0);
    EXPECT_GE(state.maximumErrorUs, 0);
}
