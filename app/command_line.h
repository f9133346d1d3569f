// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before anything else is made: a mistake, --help and --version
// are answered at once, with or without a display.
//   halvaro [--listen SOURCE [--pitch HZ]] [Qt's own options, e.g. -platform offscreen]
//   halvaro --analyse FILE.wav --start YYYY-MM-DDTHH:MM:SSZ --mhz MHZ [--pitch HZ] [--cycles N]
//   halvaro --help | --version
// Each of the program's options with a value is given as `--option VALUE` or `--option=VALUE`,
// once.

#include "app/listening.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

// The command line's `--listen SOURCE [--pitch HZ]`: listening from the start, for this run.
struct ListenArguments {
    bool given = false; // --listen was given
    QString source;
    double pitchHz = Listening::DefaultPitchHz;
    QString error; // what is wrong with them, for the user; empty when nothing is
};
// Other arguments are left alone.
ListenArguments ListenArgumentsOf(const QStringList& arguments);

struct CommandLine {
    enum class Action { OpenWindow, Analyse, PrintHelp, PrintVersion, Refuse };
    Action action = Action::OpenWindow;
    ListenArguments listen; // OpenWindow: what to listen to from the start
    // Analyse: the arguments for RunAnalyse (app/analyse.h), the program's name first, each
    // `--option=VALUE` of the analysis as two.
    std::vector<std::string> analyse;
    std::string error; // Refuse: what is wrong, one line for standard error (exit status 2)
};

// An option that neither the program nor Qt knows, or one of the program's given twice, without
// its value or out of place (--start without --analyse), or an argument that is not an option:
// refused. --help or --version anywhere: that is done, and nothing else.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// What --help prints: every option.
extern const char CommandLineHelp[];
// What --version prints, without the line's end: "Halvaro 1.2".
std::string VersionText();

// " (did you mean --pitch?)" when `given` is one typing mistake or two away from one of the
// options (dashes aside), else empty.
std::string SuggestionFor(std::string_view given, const std::vector<std::string_view>& options);
