// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig/band_follow.h"

#include "beacons/beacons.h"

#include <cstdlib>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<std::int64_t> ParseFrequencyReply(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    std::size_t i = 0;
    std::int64_t hz = 0;
    // Up to 999 GHz: far beyond any receiver, far below an overflow.
    for (; i < line.size() && isDigit(line[i]); ++i) {
        // A thirteenth digit is refused; leading zeros count towards the twelve.
        if (i == 12)
            return std::nullopt;
        hz = hz * 10 + (line[i] - '0');
    }
    if (i == 0)
        return std::nullopt;
    // The fraction is skipped, not rounded: "14100000.9" gives 14100000, and a bare point at the
    // end passes too.
    if (i < line.size() && line[i] == '.')
        for (++i; i < line.size() && isDigit(line[i]); ++i) {
        }
    // Anything left over, such as a unit or a second number, voids the whole line.
    if (i != line.size())
        return std::nullopt;
    return hz;
}

bool IsErrorReport(std::string_view line) {
    return line.starts_with("RPRT ");
}

std::optional<int> BandAtFrequency(std::int64_t hz) {
    for (int band = 0; band < BandCount; ++band)
        if (std::llabs(hz - BandFrequenciesHz[band]) <= BandToleranceHz)
            return band;
    return std::nullopt;
}

std::optional<int> BandFollower::Reading(std::int64_t hz) {
    const std::optional<int> band = BandAtFrequency(hz);
    // An empty band_ differs from every band, so the first reading on a band counts as an arrival.
    const bool arrived = band && band != band_;
    // Stored even when empty, so that leaving a band and coming back to it is a new arrival.
    band_ = band;
    return arrived ? band : std::nullopt;
}
