// SPDX-License-Identifier: GPL-3.0-or-later
#include "listen/cycles_log.h"

#include "beacons/beacons.h"
#include "listen/day_log.h"
#include "listen/slot_table.h"

#include <vector>

namespace fs = std::filesystem;

// Turns one slot's combinations into table rows and appends those that pass its checks to the
// day's log. The first combination's slot names the file and is the one the others must share.
// Refusals, write failures and rows already present are kept apart, so a caller should look at
// both the returned text and AlreadyLogged.
fs::path CyclesLogFile(const fs::path& folder, std::int64_t slotStartUtcMs) {
    return DayLogFile(folder, "heard-cycles-", slotStartUtcMs);
}

CyclesLogWriter::CyclesLogWriter(fs::path folder) : folder_(std::move(folder)) {}

std::string CyclesLogWriter::Append(const CyclesHeard& c) {
    return Append(std::span(&c, 1));
}

std::string CyclesLogWriter::Append(std::span<const CyclesHeard> slot) {
    // Cleared first, so that a call that returns early does not show the previous call's answer.
    alreadyLogged_ = false;
    std::string refused;
    std::vector<std::string> rows;
    for (const CyclesHeard& c : slot) {
        const SlotResult& r = c.combined;
        if (r.band < 0 || r.band >= BandCount || r.beacon < 0 || r.beacon >= BeaconCount) {
            refused = "not logged: no such band or station";
            continue;
        }
        std::string row = CyclesTableRow(c);
        // The reader's own test: a row it would skip is not written.
        if (r.slotStartUtcMs != slot.front().combined.slotStartUtcMs) {
            refused = "not logged: combinations of two slots in one write";
            continue;
        }
        if (!ParseCyclesTableRow(row)) {
            refused = "not logged: " + std::to_string(c.slotsCombined) + " slots of " +
                      std::to_string(c.cycles) + " cycles up to " +
                      FormatUtcInstant(r.slotStartUtcMs) +
                      " (1 to 10 cycles, at most a slot each, the last a whole slot)";
            continue;
        }
        rows.push_back(std::move(row));
    }
    // Also covers an empty span, for which front() below would be undefined.
    if (rows.empty())
        return refused;
    // One row per slot, band and cycles: its first four fields (the station is the slot's).
    const DayLogAppend appended =
        AppendDayLogRows(folder_, CyclesLogFile(folder_, slot.front().combined.slotStartUtcMs),
                         CyclesTableHeader, rows, 4);
    alreadyLogged_ = appended.alreadyLogged;
    // Only one reason is returned: a failed write hides any refusal, and of several refusals the
    // last one stands.
    return appended.reason.empty() ? refused : appended.reason;
}
