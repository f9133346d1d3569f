// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tab-separated table of measured slots: what `--analyse` prints and the day's log holds.
// One header line, then one row per slot; numbers with one decimal. Beside it the table of a
// station's cycles combined, as its own day log holds it.

#include "listen/slot_result.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view SlotTableHeader =
    "utc\tmhz\tcall\theard\tsnr_db\tsteps\tdash1_db\tdash2_db\tdash3_db\tdash4_db\toffset_hz\t"
    "offset_ms";

// One row, without the line end: "2026-12-15T14:10:00Z\t14.100\t4U1UN\t1\t...".
std::string SlotTableRow(const SlotResult& r);

// A row read back; nothing for a line that is not a whole, well-formed row (the header, a row
// torn by a crash, garbage), so that a reader can skip it.
std::optional<SlotResult> ParseSlotTableRow(std::string_view line);

inline constexpr std::string_view CyclesTableHeader =
    "utc\tmhz\tcall\tcycles\tslots\theard\tsnr_db\toffset_hz\toffset_ms";

// One row, without the line end: "2026-12-15T14:10:00Z\t14.100\t4U1UN\t3\t3\t1\t-4.2\t...", the
// time that of the last slot combined.
std::string CyclesTableRow(const CyclesHeard& c);

// A row read back, its steps 0 and its dashes -60 dB; nothing for a line that is not a whole,
// well-formed row with 1..10 cycles and 1 slot to one a cycle.
std::optional<CyclesHeard> ParseCyclesTableRow(std::string_view line);

// "2026-12-15T14:10:00Z" <-> Unix ms; nothing when malformed. Seconds only, UTC only.
std::string FormatUtcInstant(std::int64_t unixMs);
std::optional<std::int64_t> ParseUtcInstant(std::string_view text);

// "14.100" <-> band index 0..4; nothing for a frequency that is not one of the five.
std::string BandMhzText(int band);
std::optional<int> BandOfMhzText(std::string_view text);
