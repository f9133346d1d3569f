// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacons/slot_clock.h"

#include "beacons/schedule.h"

int SecondInSlot(std::int64_t localMsOfDay) {
    return int(localMsOfDay % MsPerSlot / 1000);
}

std::string FormatUtcCaption(std::int64_t utcMsOfDay, std::string_view sep) {
    const std::int64_t s = utcMsOfDay / 1000;
    const auto two = [](std::int64_t v) {
        return std::string(1, char('0' + v / 10)) + char('0' + v % 10);
    };
    return std::to_string(s / 3600) + std::string(sep) + two(s / 60 % 60) + std::string(sep) +
           two(s % 60) + " UTC";
}

std::string TimeSeparatorOf(std::string_view format) {
    // The separator follows the hour field: the first run of characters after the first 'h'/'H'
    // that is neither part of the hour field nor the minute field.
    const auto h = format.find_first_of("hH");
    if (h == std::string_view::npos)
        return ":";
    const auto start = format.find_first_not_of("hH", h);
    if (start == std::string_view::npos)
        return ":";
    const auto end = format.find_first_of("m", start);
    if (end == std::string_view::npos || end == start)
        return ":";
    std::string sep(format.substr(start, end - start));
    // Quoted literals such as 'h' in some locales are not separators.
    if (sep.find('\'') != std::string::npos)
        return ":";
    return sep;
}

int MsUntilNextTick(std::int64_t localMsOfDay, bool markVisible) {
    const int phase = markVisible ? TickLateMs : 500 + TickLateMs;
    const int now = int(localMsOfDay % 1000);
    return (phase - now + 1000) % 1000;
}
