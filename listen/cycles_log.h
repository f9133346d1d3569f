// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day's logs of stations' cycles combined (heard within the last 9 / 15 minutes):
// heard-cycles-YYYY-MM-DD.tsv (the UTC day of the last slot combined) beside the slots' own logs
// (listen/slot_log.h), each the header of the cycles table (listen/slot_table.h) and then one row
// per combination. Kept apart so that a slot's row keeps meaning that one slot. Appended as
// listen/day_log.h does: one flushed write a slot, whole rows only. One row per slot, band and
// number of cycles: one already in the day's file (a clock set back) is not written again. Pure,
// no Qt.

#include "listen/slot_result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The file that holds the combinations whose last slot starts on the UTC day of `slotStartUtcMs`:
// heard-cycles-YYYY-MM-DD.tsv.
std::filesystem::path CyclesLogFile(const std::filesystem::path& folder,
                                    std::int64_t slotStartUtcMs);

class CyclesLogWriter {
public:
    explicit CyclesLogWriter(std::filesystem::path folder);

    // Appends one row (the header first when the day's file is new or empty, the folder made when
    // missing) in one write, flushed to the file. Empty on success, else a one-line reason. A
    // combination whose last slot, band and cycles the day's file holds already is not written
    // (and is no failure); one the log could not read back (a station or band out of range, no
    // slot combined) is refused with a reason.
    std::string Append(const CyclesHeard& c);
    // The combinations of one slot (its station over 3 and over 5 cycles, say) in one write, as
    // above; a row refused leaves the others written, and its reason is told.
    std::string Append(std::span<const CyclesHeard> slot);
    // The last Append found its combination in the file already and wrote nothing.
    bool AlreadyLogged() const { return alreadyLogged_; }

    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool alreadyLogged_ = false;
};
