// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock_sync.h"

#include <sys/timex.h>

namespace {

class KernelClockSync final : public ClockSyncReader {
public:
    ClockSyncState Read() const override {
        timex tx{}; // modes 0: read only
        const int result = ntp_adjtime(&tx);
        ClockSyncState state;
        // Three conditions together: the call succeeded, the clock state it returned is not
        // TIME_ERROR, and STA_UNSYNC is clear. The error figures count only when this is true, so
        // the functions below test it first.
        state.synchronised = result != -1 && result != TIME_ERROR && !(tx.status & STA_UNSYNC);
        state.estimatedErrorUs = tx.esterror;
        state.maximumErrorUs = tx.maxerror;
        return state;
    }
};

// Rounded up: an error is never made out smaller than it may be.
long wholeMsAbove(long us) {
    // For errors of 0 or more: 0 stays 0, 1 and 1000 give 1, 1001 gives 2.
    return (us + 999) / 1000;
}

} // namespace

const ClockSyncReader& SystemClockSync() {
    // Built on the first call and shared by every later one; Read keeps no state in it.
    static const KernelClockSync reader;
    return reader;
}

ClockTrust TrustOf(const ClockSyncState& state) {
    if (!state.synchronised)
        return ClockTrust::Unsynchronised;
    // A bound of exactly 500000 us still passes as Synchronised.
    return state.maximumErrorUs > LargeClockErrorUs ? ClockTrust::LargeError
                                                    : ClockTrust::Synchronised;
}

std::string ClockSyncText(const ClockSyncState& state) {
    if (!state.synchronised)
        return "Clock not synchronised: the station shown may be wrong";
    return "Clock synchronised (estimated error \u00b1" +
           std::to_string(wholeMsAbove(state.estimatedErrorUs)) + " ms)";
}

std::string ClockSyncWarning(const ClockSyncState& state) {
    switch (TrustOf(state)) {
    case ClockTrust::Unsynchronised:
        return "Clock not synchronised: the station shown may be wrong; enable NTP "
               "(timedatectl set-ntp true)";
    case ClockTrust::LargeError:
        // The maximum error, not the estimate ClockSyncText shows, because TrustOf compared that
        // one: 500001 us reads as 501 ms.
        return "Clock may be up to " + std::to_string(wholeMsAbove(state.maximumErrorUs)) +
               " ms off: the station shown may be wrong near each slot's start";
    case ClockTrust::Synchronised:
        break;
    }
    return {};
}
