// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what is taken, and the real program with no display answering a mistake,
// --help and --version at once (exit status, standard output, standard error).

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Checks how command lines are read, first in-process and then from outside. Accepted lines go
// straight to ReadCommandLine through a small helper, and the returned fields are compared with a
// table. Refusals, help and version are checked on the built program, started as a child whose
// output goes to files in a temporary folder. The child runs without the display variables, so
// these answers must come without a window. Both routes put the program's name or path in front,
// so the tables hold only what follows it.
extern char** environ;

namespace {

// The array has no null at its end, unlike a real argv, so the parser has only the count to go by.
CommandLine read(std::vector<const char*> args) {
    args.insert(args.begin(), "halvaro");
    return ReadCommandLine(int(args.size()), args.data());
}

// Also fixes precedence: --version is answered even after an unknown option, and --help wins over
// a --version that follows it. 700 is the pitch expected whenever none is given.
TEST(CommandLine, Taken) {
    using Action = CommandLine::Action;
    const struct {
        std::vector<const char*> args;
        Action action;
        const char* source; // listened to; empty: not listening
        double pitch;
    } cases[] = {
        {{}, Action::OpenWindow, "", 700},
        {{"--listen", "default"}, Action::OpenWindow, "default", 700},
        {{"--listen=sdr.monitor", "--pitch=650.5"}, Action::OpenWindow, "sdr.monitor", 650.5},
        {{"--pitch", "800", "--listen", "x=y"}, Action::OpenWindow, "x=y", 800},
        // Qt's own options, with one dash or two, and their values.
        {{"-platform", "offscreen", "--listen", "x"}, Action::OpenWindow, "x", 700},
        {{"--platform", "xcb", "-reverse", "-style=Fusion", "-style", "Fusion", "-qwindowtitle",
          "--not-ours"},
         Action::OpenWindow,
         "",
         700},
        {{"--analyse", "a.wav"}, Action::Analyse, "", 700},
        {{"--bogus", "--version"}, Action::PrintVersion, "", 700},
        {{"--listen", "x", "--help", "--version"}, Action::PrintHelp, "", 700},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + ' ';
        SCOPED_TRACE(line);
        const CommandLine got = read(c.args);
        EXPECT_EQ(got.action, c.action) << got.error;
        // The table has no column for this: an empty source stands for "not given", so "x=y"
        // expects true and "" expects false.
        EXPECT_EQ(got.listen.given, *c.source != '\0');
        EXPECT_EQ(got.listen.source.toStdString(), c.source);
        // Exact comparison works here because 650.5, like the whole numbers, has an exact binary
        // value.
        EXPECT_EQ(got.listen.pitchHz, c.pitch);
    }
    // Options are split at the first '=' only, so "--pitch=7=0" becomes "--pitch" and "7=0".
    // Values pass through unjudged at this stage, even "x" as a start time, and a space does not
    // split "a b.wav".
    EXPECT_EQ(read({"--analyse=a b.wav", "--mhz=14.100", "--start", "x", "--pitch=7=0"}).analyse,
              (std::vector<std::string>{"halvaro", "--analyse", "a b.wav", "--mhz", "14.100",
                                        "--start", "x", "--pitch", "7=0"}));
    EXPECT_EQ(read({"--analyse", "a.wav", "--cycles=5"}).analyse,
              (std::vector<std::string>{"halvaro", "--analyse", "a.wav", "--cycles", "5"}));
}

// A status of -1 remains when no folder could be made, the program could not be started or a
// signal ended it. Exit statuses run from 0 to 255, so it cannot be mistaken for one.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that is empty or cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
    std::ostringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
}

// The real program, with no display to open a window on.
Outcome run(std::vector<std::string> args) {
    // mkdtemp overwrites the six X's in place, so the string must be writable; afterwards it holds
    // the real name.
    std::string folder = testing::TempDir() + "halvaro-command-line-XXXXXX";
    if (!mkdtemp(folder.data()))
        return {};
    const std::string outPath = folder + "/out", errPath = folder + "/err";
    args.insert(args.begin(), HALVARO_BINARY);
    // These pointers lead into the strings of args, so args must be complete before this and stay
    // unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An entry is kept when it differs from all three prefixes. The '=' is part of each
    // comparison, so a longer name such as QT_QPA_PLATFORMTHEME stays.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) &&
            std::strncmp(*e, "QT_QPA_PLATFORM=", 16))
            envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With files instead of pipes the child can't block on a full pipe, so the parent may wait
    // first and read later.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    Outcome o;
    pid_t pid = -1;
    // posix_spawn returns an error number directly, 0 meaning success.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            o.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after the child has ended, and before the folder is removed.
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    std::filesystem::remove_all(folder);
    return o;
}

TEST(CommandLine, RefusedWithOneLine) {
    const struct {
        std::vector<std::string> args;
        const char* message; // the whole line but for "; see halvaro --help" or the usage
    } cases[] = {
        {{"--ptich", "600"}, "halvaro: unknown option --ptich (did you mean --pitch?)"},
        {{"--listen=x", "--ptich=600"}, "halvaro: unknown option --ptich (did you mean --pitch?)"},
        {{"--bogus"}, "halvaro: unknown option --bogus"},
        {{"-listen", "x"}, "halvaro: unknown option -listen (did you mean --listen?)"},
        {{"--listen", "a", "--listen", "b"}, "halvaro: --listen given twice"},
        {{"--listen", "a", "--pitch", "600", "--pitch=650"}, "halvaro: --pitch given twice"},
        {{"--listen"}, "halvaro: --listen needs a value"},
        {{"--listen="}, "halvaro: --listen needs a value"},
        {{"--listen=x", "--pitch=100"},
         "halvaro: --pitch 100: pitch out of range 300..3000 Hz (and 400 Hz below half the sample "
         "rate)"},
        {{"--pitch=700"},
         "halvaro: --pitch is the receiver's pitch for --listen, which is missing"},
        {{"--mhz", "14.100"}, "halvaro: --mhz is an option of --analyse, which is missing"},
        {{"--cycles=5"}, "halvaro: --cycles is an option of --analyse, which is missing"},
        {{"--analyse", "a.wav", "--cylces", "3"},
         "halvaro: unknown argument '--cylces' (did you mean --cycles?)"},
        {{"map.bmp"}, "halvaro: unexpected argument 'map.bmp'"},
        {{"-platform"}, "halvaro: -platform needs a value"},
        {{"--analyse=/nonexistent/a.wav", "--start=2026-12-15T14:10:00Z", "--mhz=14.100"},
         "halvaro: cannot open /nonexistent/a.wav"},
        {{"--analyse", "a.wav", "--strat", "2026-12-15T14:10:00Z"},
         "halvaro: unknown argument '--strat' (did you mean --start?)"},
        {{"--analyse", "a.wav", "--listen", "x"}, "halvaro: unknown argument '--listen'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + ' ';
        SCOPED_TRACE(line);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        // Without a ';' find gives npos and substr keeps the whole text, so the newline is
        // expected too. With one, the text is cut before it and the newline goes with the tail.
        EXPECT_EQ(o.err.substr(0, o.err.find(';')),
                  std::string(c.message) + (o.err.find(';') == std::string::npos ? "\n" : ""));
        // Counted over the whole output, so it also covers the tail cut off above.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

TEST(CommandLine, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--listen SOURCE", "--pitch HZ", "--analyse FILE", "--start",
                               "--mhz", "--cycles N", "--version", "--option=VALUE", "world.bmp"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // Help comes out the same beside a valid --listen, which is not acted on.
    EXPECT_EQ(run({"--listen", "x", "--help"}).out, help.out);

    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro must be a string literal, since it is joined to its neighbours at compile time.
    EXPECT_EQ(version.out, "Halvaro " HALVARO_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

} // namespace
