// SPDX-License-Identifier: GPL-3.0-or-later
// `halvaro --analyse` end to end: the real program on generated recordings, its table read back,
// and every kind of bad input answered with one line, exit status 2 and nothing on the output.

#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "listen/slot_table.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of this test process's own: the cases run side by side under CTest.
const std::string& scratch() {
    static const struct Folder {
        std::string path;
        Folder() {
            std::string pattern = testing::TempDir() + "halvaro-analyse-XXXXXX";
            path = std::string(mkdtemp(pattern.data()) ? pattern : testing::TempDir()) + "/";
        }
        ~Folder() { std::filesystem::remove_all(path); }
    } folder;
    return folder.path;
}

Outcome analyse(std::vector<std::string> args) {
    const std::string outPath = scratch() + "analyse_out.txt";
    const std::string errPath = scratch() + "analyse_err.txt";
    args.insert(args.begin(), HALVARO_BINARY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // No display: the analysis must not need one.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) &&
            std::strncmp(*e, "QT_QPA_PLATFORM=", 16))
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Outcome run;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = scratch() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

constexpr std::int64_t start = 1797343800000; // 2026-12-15T14:10:00Z

TEST(Analyse, TableOfARecording) {
    // Three whole slots and two seconds of a fourth, which is not whole and gets no row. The third
    // station keys early, in the second slot's audio.
    constexpr int band = 2;
    struct Slot {
        double snrDb; // below -90: nobody
        double offsetHz;
        double offsetMs;
        int steps;
    };
    const std::vector<Slot> slots = {{10, 50, 200, 4}, {-99, 0, 0, 0}, {-10, -80, -300, 2}};
    Settings settings;
    settings.seed = 3;
    settings.scale = 0.05; // the noise at about -28 dB of full scale: 16 bits hold it all
    BeaconSignal signal(settings);
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].snrDb > -90) {
            const std::int64_t slot = start + std::int64_t(i) * 10000;
            signal.AddStation(double(i) * 10000, {ScheduledCallSign(slot, band), slots[i].snrDb,
                                                  slots[i].offsetHz, slots[i].offsetMs});
        }
    const std::string path = writeFile("recording.wav", WavBytes({}, signal.Render(12000 * 32)));

    const Outcome run =
        analyse({"--analyse", path, "--start", "2026-12-15T14:10:00Z", "--mhz", "21.150"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // One cycle is each slot alone: the same table, byte for byte.
    EXPECT_EQ(analyse({"--analyse", path, "--start", "2026-12-15T14:10:00Z", "--mhz", "21.150",
                       "--cycles", "1"})
                  .out,
              run.out);
    const std::vector<std::string> table = lines(run.out);
    ASSERT_EQ(table.size(), 1 + slots.size()) << run.out;
    EXPECT_EQ(table[0], SlotTableHeader);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(table[1 + i]);
        const auto row = ParseSlotTableRow(table[1 + i]);
        ASSERT_TRUE(row);
        const std::int64_t slot = start + std::int64_t(i) * 10000;
        EXPECT_EQ(table[1 + i].substr(0, 28), FormatUtcInstant(slot) + "\t21.150\t");
        EXPECT_EQ(row->slotStartUtcMs, slot);
        const bool keyed = slots[i].snrDb > -90;
        EXPECT_EQ(std::string(Beacons[std::size_t(row->beacon)].CallSign),
                  ScheduledCallSign(slot, band));
        EXPECT_EQ(row->heard, keyed);
        EXPECT_GE(row->steps, slots[i].steps); // a dash at -30 dB is heard now and then
        EXPECT_LE(row->steps, slots[i].steps + (keyed && slots[i].steps < 4));
        if (keyed) {
            EXPECT_NEAR(row->snrDb, slots[i].snrDb, 1.05);
            EXPECT_NEAR(row->dashDb[0], slots[i].snrDb, 1.05);
            EXPECT_NEAR(row->offsetHz, slots[i].offsetHz, 1.05);
            EXPECT_NEAR(row->offsetMs, slots[i].offsetMs, 10);
        } else {
            EXPECT_LT(row->snrDb, -20);
        }
    }
}

TEST(Analyse, StereoFloatAtAnotherPitch) {
    Settings settings;
    settings.sampleRate = 8000;
    settings.pitchHz = 900;
    settings.seed = 4;
    settings.scale = 0.1;
    BeaconSignal signal(settings);
    signal.AddStation(0, {ScheduledCallSign(start, 0), 0, -30, 50});
    std::vector<float> stereo;
    for (float v : signal.Render(8000 * 10))
        stereo.insert(stereo.end(), {v, v});
    const std::string path = writeFile("stereo.wav", WavBytes({3, 1, 2, 8000, 32}, stereo));
    const Outcome run = analyse(
        {"--analyse", path, "--mhz", "14.1", "--pitch", "900", "--start", "2026-12-15T14:10:00Z"});
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> table = lines(run.out);
    ASSERT_EQ(table.size(), 2u) << run.out << run.err;
    const auto row = ParseSlotTableRow(table[1]);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->heard);
    EXPECT_NEAR(row->offsetHz, -30, 1);
}

// A recording started at any moment: the first whole slot after its start is the first row, and
// the audio before it is searched as usual (here the station keys 400 ms early).
TEST(Analyse, StartBetweenSlotBoundaries) {
    struct Case {
        const char* start;
        double fromSlotMs; // the first sample, from the slot boundary before it
    };
    for (const Case& c :
         {Case{"2026-12-15T14:10:03Z", 3000}, Case{"2026-12-15T14:10:09.250Z", 9250},
          Case{"2026-12-15T14:10:00.5Z", 500}}) {
        SCOPED_TRACE(c.start);
        const std::int64_t firstRow = start + 10000;
        Settings settings;
        settings.seed = 5;
        settings.scale = 0.05;
        BeaconSignal signal(settings);
        for (int i = 0; i < 2; ++i) {
            const std::int64_t slot = firstRow + i * 10000;
            signal.AddStation(double(slot - start) - c.fromSlotMs,
                              {ScheduledCallSign(slot, 1), 0, 20, -400});
        }
        const std::string path =
            writeFile("late_start.wav",
                      WavBytes({1, 1, 1, 12000, 24},
                               signal.Render(std::size_t(12000 * (30 - c.fromSlotMs / 1000)))));
        const Outcome run = analyse({"--analyse", path, "--start", c.start, "--mhz", "18.110"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> table = lines(run.out);
        ASSERT_EQ(table.size(), 3u) << run.out << run.err;
        for (int i = 0; i < 2; ++i) {
            const auto row = ParseSlotTableRow(table[std::size_t(1 + i)]);
            ASSERT_TRUE(row);
            EXPECT_EQ(row->slotStartUtcMs, firstRow + i * 10000);
            EXPECT_TRUE(row->heard);
            EXPECT_NEAR(row->offsetMs, -400, 10);
        }
    }
}

// A recording half an hour long from a receiver whose audio is 2.5 s late, on a sound card whose
// clock runs 600 ppm fast (more samples a second than counted: the keying walks later, by 1.08 s
// over the half hour, as it does in an hour at 300 ppm): the stations are found
// throughout, at their offset from the nominal slot start. One slot in four has nobody keying.
TEST(Analyse, LateAndDriftingRecordingFoundThroughout) {
#if defined(__SANITIZE_THREAD__)
    // Half an hour of audio analysed on one thread: nothing for the thread checker to see, and
    // some thirty times slower under it than the test's time allows.
    GTEST_SKIP() << "single-threaded and long: run in the plain and address-checked builds";
#endif
    constexpr int slots = 180;
    constexpr double lateMs = 2500, ppm = 600;
    Settings settings;
    settings.sampleRate = 8000;
    settings.seed = 6;
    settings.scale = 0.05;
    BeaconSignal signal(settings);
    const auto truth = [&](int i) { return lateMs + ppm * 1e-6 * (i * 10000.0); };
    for (int i = 0; i < slots; ++i)
        if (i % 4 != 3) {
            const std::int64_t slot = start + std::int64_t(i) * 10000;
            signal.AddStation(i * 10000.0 + truth(i), {ScheduledCallSign(slot, 3), -8, 30, 0});
        }
    const std::string path =
        writeFile("drifting.wav",
                  WavBytes({1, 1, 1, 8000, 16}, signal.Render(std::size_t(8000) * 10 * slots)));
    const Outcome run =
        analyse({"--analyse", path, "--start", "2026-12-15T14:10:00Z", "--mhz", "24.930"});
    std::filesystem::remove(path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> table = lines(run.out);
    // The last slot waits for audio the file does not hold.
    ASSERT_GE(table.size(), std::size_t(slots)) << run.out;
    int found = 0, keyed = 0, falseAlarms = 0;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto row = ParseSlotTableRow(table[r]);
        ASSERT_TRUE(row) << table[r];
        const int i = int((row->slotStartUtcMs - start) / 10000);
        ASSERT_EQ(row->slotStartUtcMs, start + std::int64_t(i) * 10000);
        if (i % 4 == 3) {
            falseAlarms += row->heard;
            continue;
        }
        ++keyed;
        const bool here = row->heard && std::abs(row->offsetMs - truth(i)) <= 20;
        found += here;
        if (i >= 10) { // the first few slots may go by while the delay is found
            EXPECT_TRUE(here) << table[r];
        }
    }
    EXPECT_GE(found, keyed - 4);
    EXPECT_LE(falseAlarms, 1);
}

// Three cycles of one band with most stations too weak for most single slots (-27 dB), all at
// the receiver's offsets: with --cycles 3 each row is the station's last three cycles combined,
// after a first pass learned the offsets, and in the last cycle the weak stations are heard; the
// absent one is never. (The first three stations are loud: the delay is found, so that the search
// narrows from +-5 s to +-1 s at the third slot: the test's time.)
TEST(Analyse, CyclesCombinedHearWhatSlotsDoNot) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "single-threaded and long: run in the plain and address-checked builds";
#endif
    constexpr int band = 2, slots = 3 * BeaconCount, absent = 5;
    const auto loud = [](int i) { return i < 3; };
    Settings settings;
    settings.sampleRate = 8000;
    settings.seed = 8;
    settings.scale = 0.05;
    BeaconSignal signal(settings);
    for (int i = 0; i < slots; ++i)
        if (i % BeaconCount != absent)
            signal.AddStation(i * 10000.0, {ScheduledCallSign(start + i * 10000LL, band),
                                            loud(i % BeaconCount) ? -10.0 : -27.0, -20, 150});
    const std::string path = writeFile(
        "cycles.wav", WavBytes({1, 1, 1, 8000, 16}, signal.Render(std::size_t(8000) * 10 * slots)));
    const std::vector<std::string> args = {"--analyse", path,    "--start", "2026-12-15T14:10:00Z",
                                           "--mhz",     "21.150"};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), args.begin(), args.end());
        return analyse(more);
    };
    const Outcome plain = with({});
    const Outcome three = with({"--cycles=3"});
    std::filesystem::remove(path);
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.err, "");
    const std::vector<std::string> plainRows = lines(plain.out), threeRows = lines(three.out);
    ASSERT_EQ(threeRows.size(), plainRows.size());
    ASSERT_GE(threeRows.size(), std::size_t(slots));
    EXPECT_EQ(threeRows[0], SlotTableHeader);
    int heardAlone = 0, heardCombined = 0, weak = 0, absentHeard = 0;
    for (std::size_t r = 1; r < threeRows.size(); ++r) {
        const auto single = ParseSlotTableRow(plainRows[r]);
        const auto combined = ParseSlotTableRow(threeRows[r]);
        ASSERT_TRUE(single && combined) << threeRows[r];
        EXPECT_EQ(combined->slotStartUtcMs, single->slotStartUtcMs);
        EXPECT_EQ(combined->beacon, single->beacon);
        const int i = int((combined->slotStartUtcMs - start) / 10000);
        if (i % BeaconCount == absent) {
            absentHeard += combined->heard;
            continue;
        }
        if (i < 2 * BeaconCount || loud(i % BeaconCount)) // the last cycle: three combined
            continue;
        ++weak;
        heardAlone += single->heard;
        const bool found = combined->heard && std::abs(combined->offsetHz + 20) < 5 &&
                           std::abs(combined->offsetMs - 150) < 60;
        heardCombined += found;
    }
    EXPECT_EQ(absentHeard, 0);
    EXPECT_LE(heardAlone, weak / 2);
    EXPECT_GE(heardCombined, weak * 8 / 10) << heardAlone << " alone of " << weak;
    EXPECT_GT(heardCombined, heardAlone);
}

// A recording whose --start is a whole slot off: each slot holds the station of the slot after
// (or before) the one the start gives, and one line on the error output says how far off the
// clock seems, in which direction; the table is printed all the same. Right, or noise only:
// nothing said.
TEST(Analyse, ClockAWholeSlotOffSaid) {
    constexpr int band = 4, slots = 12;
    const std::vector<double> snrDb = {-3, -8, -99, 5, -12, 0}; // below -90: nobody
    const auto recording = [&](const std::string& name, bool stations) {
        Settings settings;
        settings.sampleRate = 8000;
        settings.seed = 9;
        settings.scale = 0.05;
        BeaconSignal signal(settings);
        for (int i = 0; i < slots && stations; ++i)
            if (const double snr = snrDb[std::size_t(i) % snrDb.size()]; snr > -90)
                signal.AddStation(i * 10000.0,
                                  {ScheduledCallSign(start + i * 10000LL, band), snr, 35, 60});
        return writeFile(
            name, WavBytes({1, 1, 1, 8000, 16}, signal.Render(std::size_t(8000) * 10 * slots)));
    };
    const std::string keyed = recording("clock.wav", true);
    const std::string noise = recording("clock_noise.wav", false);
    struct Case {
        std::string path;
        const char* start; // the recording starts at 14:10:00
        std::vector<std::string> more;
        std::string said; // empty: nothing
    };
    // (The stations of 24.930 MHz, with the clock right, would be those heard too.)
    const std::string behind =
        " the clock seems 10 s behind: the stations heard are those due 10 s "
        "later (or the receiver is on 24.930 MHz)";
    const std::vector<Case> cases = {
        {keyed, "2026-12-15T14:09:50Z", {}, behind},
        {keyed, "2026-12-15T14:09:50Z", {"--cycles", "2"}, behind},
        {keyed,
         "2026-12-15T14:10:10Z",
         {},
         " the clock seems 10 s ahead: the stations heard are those due 10 s earlier"},
        {keyed, "2026-12-15T14:10:00Z", {}, ""},
        {noise, "2026-12-15T14:10:00Z", {}, ""},
        {noise, "2026-12-15T14:09:50Z", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.start);
        std::vector<std::string> args = {"--analyse", c.path,  "--start",
                                         c.start,     "--mhz", "28.200"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Outcome run = analyse(args);
        EXPECT_EQ(run.status, 0);
        const std::vector<std::string> table = lines(run.out);
        ASSERT_GE(table.size(), std::size_t(slots)) << run.out;
        EXPECT_EQ(table[0], SlotTableHeader);
        for (std::size_t r = 1; r < table.size(); ++r)
            EXPECT_TRUE(ParseSlotTableRow(table[r])) << table[r];
        if (c.said.empty()) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::vector<std::string> err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_TRUE(err[0].starts_with("halvaro: 2026-12-15T14:1")) << err[0];
        EXPECT_TRUE(err[0].ends_with(c.said)) << err[0];
    }
}

// A recorder stopped before it wrote the data's size leaves 0 there: the samples are read to the
// end all the same. The options given as --option=VALUE.
TEST(Analyse, RecordingWithoutItsDataSize) {
    // Noise, not silence: a silent slot is not measured and has no row.
    std::vector<float> noise(12000 * 21);
    std::uint32_t state = 1;
    for (float& v : noise)
        v = float((state = state * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
    std::string bytes = WavBytes({}, noise);
    bytes.replace(bytes.find("data") + 4, 4, std::string(4, '\0'));
    const std::string path = writeFile("unfinished.wav", bytes);
    const Outcome run = analyse(
        {"--analyse=" + path, "--start=2026-12-15T14:10:00Z", "--mhz=14.100", "--pitch=700"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines(run.out).size(), 3u) << run.out; // the header and two whole slots
}

TEST(Analyse, BadInputsNamedOnOneLineWithStatusTwo) {
    const std::string good = writeFile("short.wav", WavBytes({}, std::vector<float>(12000, 0.0f)));
    const std::string text = writeFile("notes.wav", "a text file, not a recording\n");
    const std::string deep = writeFile("deep.wav", WavBytes({1, 1, 1, 12000, 12}, {0.1f}));
    const std::string fast = writeFile("fast.wav", WavBytes({1, 1, 1, 96000, 16}, {0.1f}));
    const std::string t = "2026-12-15T14:10:00Z";
    struct Case {
        std::vector<std::string> args;
        std::string message; // a part of the line
    };
    const std::vector<Case> cases = {
        {{"--analyse"}, "--analyse needs a value"},
        {{"--analyse", good, "--mhz", "14.100"}, "--start missing"},
        {{"--analyse", good, "--start", t}, "--mhz missing"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--window"},
         "unknown argument '--window'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--mhz", "18.110"},
         "--mhz given twice"},
        {{"--analyse", good, "--start", "14:10", "--mhz", "14.100"}, "is not a UTC instant"},
        {{"--analyse", good, "--start", "2026-12-15T14:10:05.1234Z", "--mhz", "14.100"},
         "is not a UTC instant"},
        {{"--analyse", good, "--start", "2026-12-15T14:10:05.Z", "--mhz", "14.100"},
         "is not a UTC instant"},
        {{"--analyse", good, "--start", t, "--mhz", "7.000"}, "'7.000' is not a beacon band"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--pitch", "loud"}, "--pitch 'loud'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--pitch", "100"}, "--pitch '100'"},
        {{"--analyse", scratch() + "missing.wav", "--start", t, "--mhz", "14.100"}, "cannot open"},
        {{"--analyse", text, "--start", t, "--mhz", "14.100"}, "not a RIFF/WAVE file"},
        {{"--analyse", scratch(), "--start", t, "--mhz", "14.100"}, "is a directory"},
        {{"--analyse", deep, "--start", t, "--mhz", "14.100"}, "unsupported format: 12-bit PCM"},
        {{"--analyse", fast, "--start", t, "--mhz", "14.100"}, "sample rate 96000 Hz out of range"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "0"}, "--cycles '0'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "11"}, "--cycles '11'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "2.5"},
         "is not a number of cycles, 1 to 10"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "five"},
         "--cycles 'five'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "-3"}, "--cycles '-3'"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles", "3", "--cycles", "5"},
         "--cycles given twice"},
        {{"--analyse", good, "--start", t, "--mhz", "14.100", "--cycles"},
         "--cycles needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome run = analyse(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    }
    // A recording shorter than a slot has no whole slot: only the header.
    const Outcome shortRun = analyse({"--analyse", good, "--start", t, "--mhz", "14.100"});
    EXPECT_EQ(shortRun.status, 0);
    EXPECT_EQ(shortRun.out, std::string(SlotTableHeader) + "\n");
}

} // namespace
