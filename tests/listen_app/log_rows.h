// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rows of the day logs as the tests of their writers and readers write and expect them.

#include "listen/slot_result.h"
#include "listen/slot_table.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace log_rows {

inline constexpr std::int64_t day = 86'400'000;
// 2026-12-15T00:00:00Z
inline constexpr std::int64_t dec15 = 1'797'292'800'000;

inline void writeAll(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string row(const SlotResult& r) {
    return SlotTableRow(r) + "\n";
}
inline std::string header() {
    return std::string(SlotTableHeader) + "\n";
}

// The station's slots of `cycles` cycles combined, the last of them `last`.
inline CyclesHeard combined(const SlotResult& last, int cycles, int slots) {
    CyclesHeard c;
    c.combined = last;
    c.combined.steps = 0;
    c.combined.dashDb.fill(-60);
    c.cycles = cycles;
    c.slotsCombined = slots;
    return c;
}

inline std::string row(const CyclesHeard& c) {
    return CyclesTableRow(c) + "\n";
}
inline std::string cyclesHeader() {
    return std::string(CyclesTableHeader) + "\n";
}

} // namespace log_rows
