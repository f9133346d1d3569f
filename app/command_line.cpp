// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include "app/analyse.h"
#include "listen/detector.h"
#include "sound/capture.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace {

// The program's own options; each but --help and --version takes a value.
const std::vector<std::string_view> programOptions = {
    "--listen", "--pitch", "--analyse", "--start", "--mhz", "--cycles", "--help", "--version"};
// Only these are split at '=' for the analysis. Any other argument is passed on whole, so
// RunAnalyse names it as it was typed when it refuses it.
constexpr std::string_view analyseOptions[] = {"--analyse", "--start", "--mhz", "--pitch",
                                               "--cycles"};

template <typename List> bool isAnyOf(std::string_view s, const List& list) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// The options Qt takes off the command line when the application is made (with one dash or two,
// as Qt reads them), so that they work as for any Qt program. Those with a value take the next
// argument; -style, -stylesheet and -qmljsdebugger also take `=VALUE`.
constexpr std::string_view qtOptionsWithValue[] = {"platform",
                                                   "platformpluginpath",
                                                   "platformtheme",
                                                   "plugin",
                                                   "qwindowgeometry",
                                                   "geometry",
                                                   "qwindowtitle",
                                                   "title",
                                                   "qwindowicon",
                                                   "icon",
                                                   "session",
                                                   "display",
                                                   "name",
                                                   "style",
                                                   "stylesheet"};
constexpr std::string_view qtFlags[] = {"reverse", "testability", "nograb",
                                        "dograb",  "widgetcount", "sync"};
constexpr std::string_view qtOptionsWithEquals[] = {"style", "stylesheet", "qmljsdebugger"};

// Tells ReadCommandLine how many arguments to step over: Flag is one argument, WithValue is two.
// An option with its value after '=' therefore counts as Flag.
enum class QtOption { None, Flag, WithValue };

QtOption qtOptionOf(std::string_view arg) {
    // The size test comes first because arg[1] is read below. A lone "-" is no option of Qt's.
    if (arg.size() < 2 || arg[0] != '-')
        return QtOption::None;
    // One dash or two are taken off, so "-platform" and "--platform" match the same entry. A bare
    // "--" leaves an empty name, which is in none of the lists.
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (isAnyOf(arg, qtFlags))
        return QtOption::Flag;
    if (isAnyOf(arg, qtOptionsWithValue))
        return QtOption::WithValue;
    // The value is in the same argument, so nothing after it is skipped: "-style=fusion" is a
    // Flag, while "-style" takes the next argument. "-platform=x" is None, as platform is not in
    // the list for '='.
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos && isAnyOf(arg.substr(0, equals), qtOptionsWithEquals))
        return QtOption::Flag;
    return QtOption::None;
}

// Typing mistakes between two words: letters added, dropped, changed or swapped.
std::size_t mistakesBetween(std::string_view a, std::string_view b) {
    // d[i][j] is the fewest mistakes between the first i letters of a and the first j of b. The
    // extra row and column stand for the empty beginning.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty word, each letter is one mistake. These borders must be filled before the
    // loops below, which read the cells above and to the left.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // In this order: a letter of a dropped, a letter of b added, or the last letters
            // matched, which costs nothing when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours swapped count as one mistake, not two changes: for "ptich" and
            // "pitch", d[3][3] becomes d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string_view withoutDashes(std::string_view s) {
    while (!s.empty() && s.front() == '-')
        s.remove_prefix(1);
    return s;
}

CommandLine refused(std::string error) {
    CommandLine c;
    c.action = CommandLine::Action::Refuse;
    c.error = std::move(error);
    return c;
}

constexpr std::string_view seeHelp = "; see halvaro --help";

} // namespace

// The ranges, the default pitch and the band list are written out here, not derived from the
// constants the checks use, so a change to either needs the other changed too.
const char CommandLineHelp[] =
    "usage: halvaro [--listen SOURCE [--pitch HZ]]\n"
    "       halvaro --analyse FILE.wav --start YYYY-MM-DDTHH:MM:SSZ --mhz MHZ [--pitch HZ]\n"
    "               [--cycles N]\n"
    "       halvaro --help | --version\n"
    "\n"
    "Follows the international HF beacon network on a world map: the station on the air on the\n"
    "band picked, UTC, and its call sign in Morse code.\n"
    "\n"
    "  --listen SOURCE   listen to the receiver's audio from SOURCE (\"default\", or a source as\n"
    "                    `pactl list short sources` names it) and log every slot measured, for\n"
    "                    this run\n"
    "  --pitch HZ        the receiver's CW pitch, 300 to 3000 Hz (default 700)\n"
    "  --analyse FILE    analyse a recording (WAV) instead of opening the window: a table of its\n"
    "                    slots on standard output; needs --start and --mhz\n"
    "  --start INSTANT   the UTC instant of the recording's first sample, any moment\n"
    "                    (e.g. 2026-12-15T14:10:00Z or 2026-12-15T14:10:03.250Z)\n"
    "  --mhz MHZ         the beacon band the receiver was on: 14.100 18.110 21.150 24.930 28.200\n"
    "  --cycles N        each station's slot combined with its N-1 slots of the cycles before it\n"
    "                    (1 to 10; 1, the default, measures each slot alone)\n"
    "  --help            print this and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "An option's value may also be given as --option=VALUE. Qt's own options (-platform,\n"
    "-style, ...) work as for any Qt program. The map is world.bmp in the working directory,\n"
    "else halvaro/world.bmp in $XDG_DATA_HOME or $XDG_DATA_DIRS (/usr/local/share:/usr/share).\n";

// HALVARO_VERSION must expand to a string literal, as it is joined to the text before it by the
// compiler.
std::string VersionText() {
    return "Halvaro " HALVARO_VERSION;
}

std::string SuggestionFor(std::string_view given, const std::vector<std::string_view>& options) {
    // Without an '=', find gives npos and substr keeps the whole text. A value is cut off so that
    // its letters do not count as mistakes.
    given = withoutDashes(given.substr(0, given.find('=')));
    std::string_view best;
    std::size_t fewest = 3; // more mistakes than two: a different word
    for (std::string_view option : options) {
        const std::size_t n = mistakesBetween(given, withoutDashes(option));
        // The second test is stricter for short names: for "mhz", 3 / 2 + 1 = 2, so only one
        // mistake is let through, while "pitch" gives 3 and allows two. As n must be below the
        // fewest so far, the earlier option wins a tie.
        if (n < fewest && n < withoutDashes(option).size() / 2 + 1) {
            fewest = n;
            best = option;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + std::string(best) + "?)";
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
    // Skips the program's name. With argc 0 the range is empty instead of beginning past its end.
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    // A pass of its own before any other check, so that --help wins even after a wrong argument or
    // where a value is expected. When both are given, the first one decides.
    for (std::string_view a : args) {
        CommandLine c;
        if (a == "--help")
            c.action = CommandLine::Action::PrintHelp;
        else if (a == "--version")
            c.action = CommandLine::Action::PrintVersion;
        else
            continue;
        return c;
    }

    // The analysis reads its own options (app/analyse.h); here `--option=VALUE` becomes two.
    if (IsAnalyseCommand(argc, argv)) {
        CommandLine c;
        c.action = CommandLine::Action::Analyse;
        // RunAnalyse reads pairs from index 1, so index 0 must be filled.
        c.analyse.emplace_back(argc > 0 ? argv[0] : "halvaro");
        for (std::string_view a : args) {
            // The first '=' splits, so "--analyse=a=b.wav" gives the file "a=b.wav". "--pitch="
            // gives an empty second argument, which keeps the pairs aligned.
            const std::size_t equals = a.find('=');
            if (a.starts_with("--") && equals != std::string_view::npos &&
                isAnyOf(a.substr(0, equals), analyseOptions)) {
                c.analyse.emplace_back(a.substr(0, equals));
                c.analyse.emplace_back(a.substr(equals + 1));
            } else {
                c.analyse.emplace_back(a);
            }
        }
        return c;
    }

    // The options are gathered here as separate names and values for ListenArgumentsOf, which
    // skips the first entry as the program's name.
    QStringList listen = {QStringLiteral("halvaro")};
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // With npos, substr below keeps the whole argument as the name. Single-dash arguments are
        // not split here; qtOptionOf looks for their '=' itself.
        const std::size_t equals = a.starts_with("--") ? a.find('=') : std::string_view::npos;
        const std::string_view name = a.substr(0, equals);
        if (name == "--listen" || name == "--pitch") {
            if (!seen.insert(name).second)
                return refused(std::string(name) + " given twice");
            // Stays empty when the argument ends in '=', when nothing follows, or when the next
            // argument begins with "--"; all three are refused. A value with a single dash is
            // taken.
            std::string_view value;
            if (equals != std::string_view::npos)
                value = a.substr(equals + 1);
            else if (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                value = args[++i];
            if (value.empty())
                return refused(std::string(name) + " needs a value");
            listen << QString::fromLocal8Bit(name.data(), qsizetype(name.size()))
                   << QString::fromLocal8Bit(value.data(), qsizetype(value.size()));
            continue;
        }
        // Reached only without --analyse, as that case has returned above.
        if (name == "--start" || name == "--mhz" || name == "--cycles")
            return refused(std::string(name) + " is an option of --analyse, which is missing" +
                           std::string(seeHelp));
        const QtOption qt = qtOptionOf(a);
        if (qt == QtOption::WithValue && i + 1 >= args.size())
            return refused(std::string(a) + " needs a value");
        if (qt != QtOption::None) {
            // Adds 1 for WithValue and 0 for Flag. The value skipped is not checked, so it cannot
            // be mistaken for an unknown option.
            i += qt == QtOption::WithValue; // Qt takes the next argument, whatever it is
            continue;
        }
        if (a.starts_with("-"))
            return refused("unknown option " + std::string(name) +
                           SuggestionFor(name, programOptions) + std::string(seeHelp));
        return refused("unexpected argument '" + std::string(a) + "'" + std::string(seeHelp));
    }
    CommandLine c;
    c.listen = ListenArgumentsOf(listen);
    // Whether the values make sense is judged only after the whole line has been read, so an
    // unknown option is reported before a bad pitch.
    if (!c.listen.error.isEmpty())
        return refused(c.listen.error.toStdString());
    return c;
}

ListenArguments ListenArgumentsOf(const QStringList& arguments) {
    ListenArguments a;
    bool pitchGiven = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg != QLatin1String("--listen") && arg != QLatin1String("--pitch"))
            continue;
        // Checked here too, as this function can be called with any list. An argument beginning
        // with "--" is never taken as a value.
        if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--"))) {
            a.error = arg + QStringLiteral(" needs a value");
            return a;
        }
        const QString value = arguments[++i];
        if (arg == QLatin1String("--listen")) {
            a.given = true;
            a.source = value;
            continue;
        }
        bool ok = false;
        a.pitchHz = value.toDouble(&ok);
        pitchGiven = true;
        // The pitch is checked at the sample rate of live capture, with band 0 passed since no
        // band is given on this path. An empty text means no problem.
        const std::string problem =
            ok ? DetectorSettingsProblem(SoundCapture::SampleRate, 0, a.pitchHz) : "not a number";
        if (!problem.empty()) {
            a.error = QStringLiteral("--pitch %1: %2").arg(value, QString::fromStdString(problem));
            return a;
        }
    }
    // Only after the loop, because --pitch may come before --listen.
    if (pitchGiven && !a.given)
        a.error = QStringLiteral("--pitch is the receiver's pitch for --listen, which is missing");
    return a;
}
