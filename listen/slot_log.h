// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day's logs of measured slots: heard-YYYY-MM-DD.tsv (the UTC day of the slot's start) in one
// folder, each the header of the slot table (listen/slot_table.h) and then one row per slot.
// Appended as listen/day_log.h does: one flushed write a row, so that a crash loses at most the
// slot being measured (a row torn by a crash is skipped when read back), whole rows only. One row
// per slot and band: a slot already in the day's file (a clock set back) is not written again.
// Pure, no Qt.

#include "listen/slot_result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// $XDG_DATA_HOME/halvaro, or ~/.local/share/halvaro when XDG_DATA_HOME is unset or not absolute.
// Empty when neither XDG_DATA_HOME nor HOME gives a place.
std::filesystem::path SlotLogFolder();

// The file that holds the slots of the UTC day of `slotStartUtcMs`: heard-YYYY-MM-DD.tsv.
std::filesystem::path SlotLogFile(const std::filesystem::path& folder, std::int64_t slotStartUtcMs);

class SlotLogWriter {
public:
    explicit SlotLogWriter(std::filesystem::path folder);

    // Appends one row (the header first when the day's file is new or empty, the folder made when
    // missing) in one write, flushed to the file. Empty on success, else a one-line reason. A slot
    // whose start and band the day's file holds already is not written (and is no failure).
    std::string Append(const SlotResult& r);
    // The last Append found its slot in the file already and wrote nothing.
    bool AlreadyLogged() const { return alreadyLogged_; }

    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool alreadyLogged_ = false;
};

struct SlotLogContents {
    std::vector<SlotResult> rows;      // in time order
    std::vector<std::string> warnings; // one a line skipped or a file that could not be read
};

// The rows of every day's file in `folder` whose slot starts in [fromUtcMs, toUtcMs), in time
// order. Torn or garbage lines are skipped with a warning each, never fatal; a missing folder
// gives nothing and no warning.
SlotLogContents ReadSlotLogs(const std::filesystem::path& folder, std::int64_t fromUtcMs,
                             std::int64_t toUtcMs);
