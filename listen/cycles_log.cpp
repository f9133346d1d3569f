// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/cycles_log.h"

#include "beacons/beacons.h"
#include "listen/day_log.h"
#include "listen/slot_table.h"

namespace fs = std::filesystem;

fs::path CyclesLogFile(const fs::path& folder, std::int64_t slotStartUtcMs) {
    return DayLogFile(folder, "heard-cycles-", slotStartUtcMs);
}

CyclesLogWriter::CyclesLogWriter(fs::path folder) : folder_(std::move(folder)) {}

std::string CyclesLogWriter::Append(const CyclesHeard& c) {
    alreadyLogged_ = false;
    const SlotResult& r = c.combined;
    if (r.band < 0 || r.band >= BandCount || r.beacon < 0 || r.beacon >= BeaconCount)
        return "not logged: no such band or station";
    const std::string row = CyclesTableRow(c);
    // The reader's own test: a row it would skip is not written.
    if (!ParseCyclesTableRow(row))
        return "not logged: " + std::to_string(c.slotsCombined) + " slots of " +
               std::to_string(c.cycles) + " cycles up to " + FormatUtcInstant(r.slotStartUtcMs) +
               " (1 to 10 cycles, at most a slot each, the last a whole slot)";
    // One row per slot, band and cycles: its first four fields (the station is the slot's).
    const DayLogAppend appended = AppendDayLogRow(folder_, CyclesLogFile(folder_, r.slotStartUtcMs),
                                                  CyclesTableHeader, row, 4);
    alreadyLogged_ = appended.alreadyLogged;
    return appended.reason;
}
