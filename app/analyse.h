// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The offline analysis of a recording, run instead of the window:
//   halvaro --analyse FILE.wav --start 2026-12-15T14:10:00Z --mhz 14.100 [--pitch 700] [--cycles N]
// prints the slot table (a header line, then one row per whole slot of the file). With --cycles N
// (2..10), the receiver's offsets are learned from the whole file first, and each row is that
// station's result over its slot and the N-1 cycles before it on the band
// (listen/cycle_combiner.h). Slots that hold other stations than the schedule says (a clock, or
// --start, a whole slot or more off; a beacon off its schedule: listen/schedule_watch.h) are said
// on the error output, the table unchanged. No display, no sound server.

#include <ostream>

// Whether the command line asks for the analysis (any argument is "--analyse" or
// "--analyse=FILE").
bool IsAnalyseCommand(int argc, const char* const* argv);

// Runs it (each option and its value as two arguments: app/command_line.h splits
// `--option=VALUE`): the table on `out`, exit status 0. Bad arguments, a file that cannot be read
// or is not a supported WAV: one line on `err`, nothing on `out`, exit status 2.
int RunAnalyse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
