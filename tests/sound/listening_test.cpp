// SPDX-License-Identifier: GPL-3.0-or-later
// Listening to a real sound server (PulseAudio or PipeWire, see tests/support/sound_server.sh):
// the real program under a private X server, started with --listen, hears the network's keying
// played into a null sink in step with the clock and logs every slot; the window's tick keeps its
// time while the server or the source fails, and listening resumes by itself.
#include "app/error_report.h"
#include "app/heard_view.h"
#include "app/listen_dialog.h"
#include "app/listening.h"
#include "app/unit1.h"
#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "child_process.h"
#include "listen/cycles_log.h"
#include "listen/detector.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"
#include "map_fixture.h"
#include "private_sound_server.h"
#include "rig_servers.h"
#include "sound/play_wave.h"
#include "sound/sound_output.h"
#include "sound/wave_image.h"
#include "wait.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t slotMs = 10'000;
constexpr double pitchHz = 700;
constexpr int rate = 12000;
// While listening searches the audio's delay (from its start until a few strong slots agree on
// it), each slot is decided this much later than once the delay is known: its search reaches
// that much beyond its end.
constexpr std::int64_t searchingLateMs = std::int64_t(MaxSearchMs - SearchMs);
// For a second or two after a capture starts (a test's noise played 1 s after listening starts)
// its timing is corrected, its blocks then stamped with short holes between them, and a slot
// starting then is not measured: the first slot a test counts on starts after that.
constexpr std::int64_t captureSettlesMs = 2500;

std::int64_t utcNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Sleeps (running the event loop) until the UTC instant.
void waitUntil(std::int64_t utcMs) {
    while (utcNowMs() < utcMs)
        QTest::qWait(int(std::min<std::int64_t>(utcMs - utcNowMs(), 50)));
}

// Runs `work` on a thread of its own while this thread's event loop runs on: the window under test
// must not be held up by what the test itself waits for.
template <class Work> auto whileTicking(Work work) {
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(0s) != std::future_status::ready)
        QTest::qWait(10);
    return done.get();
}

std::string outputOf(std::vector<std::string> argv) {
    QTemporaryDir dir;
    const std::string file = dir.filePath("out").toStdString();
    ChildProcess(std::move(argv), file).wait();
    QFile out(QString::fromStdString(file));
    return out.open(QIODevice::ReadOnly) ? out.readAll().trimmed().toStdString() : std::string();
}

// A null sink of the test's own: loaded now, unloaded when done or on request.
class TestSink {
public:
    explicit TestSink(std::string name) : name_(std::move(name)) { load(); }
    ~TestSink() { unload(); }
    void load() {
        module_ = outputOf({"pactl", "load-module", "module-null-sink", "sink_name=" + name_});
        ASSERT_FALSE(module_.empty());
    }
    void unload() {
        if (!module_.empty())
            runToEnd({"pactl", "unload-module", std::exchange(module_, "")});
    }

private:
    std::string name_;
    std::string module_;
};

// The network's keying in a receiver's audio, as a RIFF/WAVE image (16-bit mono), from
// `startUtcMs` on for `lengthMs`, with the stations of band 0 (or of the band the receiver is on
// in each slot) in the given slots (SNR in dB; none: noise only), scaled well inside full scale.
std::vector<std::uint8_t> signalImage(
    std::int64_t startUtcMs, std::int64_t lengthMs,
    const std::vector<std::pair<std::int64_t, double>>& stations,
    int (*bandOf)(std::int64_t slotStart) = [](std::int64_t) { return 0; }) {
    Settings settings;
    settings.sampleRate = rate;
    settings.pitchHz = pitchHz;
    settings.scale = 0.05;
    settings.seed = std::uint64_t(startUtcMs);
    BeaconSignal signal(settings);
    for (const auto& [slotStart, snr] : stations)
        signal.AddStation(double(slotStart - startUtcMs),
                          {ScheduledCallSign(slotStart, bandOf(slotStart)), snr, 20, 0});
    const std::vector<float> samples = signal.Render(std::size_t(lengthMs * rate / 1000));
    std::vector<std::uint8_t> bytes;
    for (float sample : samples) {
        const auto v =
            std::uint16_t(std::int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767)));
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    return MakeWaveImage({1, rate, 16}, bytes, "listening test");
}

// Plays into the sink named by PULSE_SINK, from the instant the image starts at: the sound output
// hands the server the whole image at once (nothing underruns however busy the machine is) and is
// heard within a few tens of milliseconds of the call.
void playAt(SoundOutput& player, const std::vector<std::uint8_t>& image, std::int64_t startUtcMs) {
    ASSERT_TRUE(WaitFor([&] { return player.Connected() && !player.Playing(); }, 10s));
    waitUntil(startUtcMs);
    ASSERT_TRUE(player.Play(image));
}

std::int64_t nextSlotAfter(std::int64_t utcMs) {
    return (utcMs / slotMs + 1) * slotMs;
}

const SlotResult* rowOf(const std::vector<SlotResult>& rows, std::int64_t slotStart) {
    for (const SlotResult& r : rows)
        if (r.slotStartUtcMs == slotStart)
            return &r;
    return nullptr;
}

} // namespace

// The real program, started with --listen: a strong slot heard with all its power steps, a weak
// one heard, a slot with noise only logged as not heard, and a slot the source was gone for not
// logged at all (no row: it was not measured). Nothing but the log is written.
TEST(Listening, RealProgramLogsWhatItHeard) {
    QTemporaryDir data, config, work;
    ASSERT_TRUE(QFile::copy(QStringLiteral(WORLD_BMP), work.filePath("world.bmp")));
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("HOME", config.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray("unix:path=") + work.filePath("no-bus").toUtf8());
    qputenv("HALVARO_RIGCTLD", "127.0.0.1:1"); // no receiver: the tab stays on the first band
    TestSink sink("listensink");

    const std::int64_t s1 = nextSlotAfter(utcNowMs() + 9000);
    const std::int64_t s2 = s1 + slotMs, s3 = s2 + slotMs, s4 = s3 + slotMs, s5 = s4 + slotMs;
    // A result is due within a second after its slot, and later while the delay is searched.
    const std::int64_t end = s5 + slotMs + 3000 + searchingLateMs;
    const std::string program = "cd '" + work.path().toStdString() +
                                "' && exec " ON_X_SERVER " timeout -s TERM " +
                                std::to_string((end - utcNowMs()) / 1000 + 1) +
                                " " HALVARO_PROGRAM " --listen listensink.monitor --pitch 700";
    ChildProcess halvaro({"sh", "-c", program});
    ASSERT_TRUE(halvaro.started());

    const auto first = signalImage(s1 - 2000, 3 * slotMs + 3000, {{s1, +10}, {s2, -12}});
    const auto second = signalImage(s5 - 2000, slotMs + 3000, {{s5, +10}});
    qputenv("PULSE_SINK", "listensink"); // the test's player; the program's clips go elsewhere
    SoundOutput player;
    playAt(player, first, s1 - 2000);
    // The source goes a second into the fourth slot and comes back half-way through it.
    waitUntil(s4 + 1000);
    sink.unload();
    waitUntil(s4 + 5000);
    sink.load();
    playAt(player, second, s5 - 2000);
    EXPECT_EQ(halvaro.wait(), 124) << "the program ended before it was stopped"; // timeout's TERM

    const SlotLogContents log =
        ReadSlotLogs(data.filePath("halvaro").toStdString(), s1 - 60'000, end);
    EXPECT_TRUE(log.warnings.empty());
    for (const SlotResult& r : log.rows)
        std::printf("%s\n", SlotTableRow(r).c_str());
    const SlotResult* strong = rowOf(log.rows, s1);
    const SlotResult* weak = rowOf(log.rows, s2);
    const SlotResult* empty = rowOf(log.rows, s3);
    const SlotResult* back = rowOf(log.rows, s5);
    ASSERT_NE(strong, nullptr);
    EXPECT_TRUE(strong->heard);
    EXPECT_EQ(strong->steps, 4);
    EXPECT_NEAR(strong->snrDb, 10, 3);
    EXPECT_EQ(strong->band, 0);
    EXPECT_EQ(SlotTableRow(*strong).find(ScheduledCallSign(s1, 0)), 28u) << "the call sign column";
    EXPECT_NEAR(strong->offsetHz, 20, 10);
    // In step: the capture's instants are the sink's. While the server's timing settles after a
    // stream starts on the sink (the player's, just before), a slot may be off by a few hundred
    // ms; the next is measured on the settled timing. The test's player makes its stream when
    // asked to play, which a loaded PipeWire (under ThreadSanitizer: some 110 ms) answers late:
    // the whole image then sits that much late.
    EXPECT_NEAR(strong->offsetMs, 0, 400);
    ASSERT_NE(weak, nullptr);
    EXPECT_TRUE(weak->heard);
    EXPECT_NEAR(weak->offsetMs, 0, 200);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->heard);
    EXPECT_EQ(rowOf(log.rows, s4), nullptr) << "the slot the source was gone for";
    ASSERT_NE(back, nullptr) << "listening resumed when the source came back";
    EXPECT_TRUE(back->heard);
    for (const SlotResult& r : log.rows)
        EXPECT_TRUE(r.slotStartUtcMs < s1 || r.slotStartUtcMs == s2 || r.slotStartUtcMs == s3 ||
                    r.slotStartUtcMs == s1 || r.slotStartUtcMs == s5)
            << SlotTableRow(r);

    // The log is all it wrote: a choice given on the command line is not remembered.
    EXPECT_TRUE(QDir(config.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty())
        << QDir(config.path())
               .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               .join(' ')
               .toStdString();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "DBUS_SESSION_BUS_ADDRESS",
                             "HALVARO_RIGCTLD"})
        qunsetenv(name);
    qputenv("PULSE_SINK", "recordsink");
}

// The window listening while its server is hung, killed and restarted and while the source is
// gone: every second's caption on time, the reason told each time, and listening resumed.
TEST(Listening, WindowKeepsItsTickWhileTheServerOrSourceFails) {
    PrivateServer server;
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + server.path() + "/native"));
    qputenv("PULSE_COOKIE", QByteArray::fromStdString(server.path() + "/cookie"));
    qputenv("HALVARO_RIGCTLD", "127.0.0.1:1");
    MapFolder folder(0, 0); // no map: no shading thread beside the sound and the detector's
    QStringList errors;
    SetErrorReportHandler([&](const QString& e) { errors << e; }); // the missing map, told
    TForm1 form;
    QStringList captions;
    QObject::connect(form.Timer1, &QTimer::timeout, [&] {
        if (form.Mark->isHidden())
            captions << form.StatusBar->Caption();
    });
    form.show();
    QStringList reasons;
    QObject::connect(form.Listen(), &Listening::stateChanged,
                     [&](const QString& r) { reasons << r; });
    form.Listen()->Start(QStringLiteral("nullsink.monitor"), pitchHz, false);
    const auto listeningAgain = [&](std::chrono::milliseconds limit) {
        return WaitFor([&] { return form.Listen()->Reason().isEmpty(); }, limit);
    };
    ASSERT_TRUE(listeningAgain(15s)) << form.Listen()->Reason().toStdString();

    server.signal(SIGSTOP);
    EXPECT_TRUE(WaitFor([&] { return reasons.contains("the sound server does not answer"); }, 6s))
        << reasons.join('|').toStdString();
    QTest::qWait(3000);
    server.signal(SIGCONT);
    EXPECT_TRUE(listeningAgain(15s)) << form.Listen()->Reason().toStdString();

    server.signal(SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return reasons.contains("no sound server"); }, 5s))
        << reasons.join('|').toStdString();
    whileTicking([&] { server.start(); });
    EXPECT_TRUE(listeningAgain(30s)) << form.Listen()->Reason().toStdString();

    const std::string modules = whileTicking([] {
        return outputOf({"pactl", "list", "short", "modules"});
    });
    std::string module;
    for (const QString& line : QString::fromStdString(modules).split('\n'))
        if (line.contains("sink_name=nullsink"))
            module = line.section('\t', 0, 0).toStdString();
    ASSERT_FALSE(module.empty()) << modules;
    ASSERT_EQ(whileTicking([&] { return runToEnd({"pactl", "unload-module", module}); }), 0);
    EXPECT_TRUE(WaitFor([&] { return form.Listen()->Reason() == "source gone"; }, 5s))
        << form.Listen()->Reason().toStdString();
    ASSERT_FALSE(
        whileTicking([] {
            return outputOf({"pactl", "load-module", "module-null-sink", "sink_name=nullsink"});
        }).empty());
    EXPECT_TRUE(listeningAgain(10s)) << form.Listen()->Reason().toStdString();
    EXPECT_TRUE(form.Listen()->IsOn());

    ASSERT_GE(captions.size(), 10);
    for (qsizetype i = 1; i < captions.size(); ++i) {
        const QTime a = QTime::fromString(captions[i - 1], QStringLiteral("H:mm:ss 'UTC'"));
        const QTime b = QTime::fromString(captions[i], QStringLiteral("H:mm:ss 'UTC'"));
        EXPECT_EQ(a.secsTo(b), 1) << captions[i - 1].toStdString() << " then "
                                  << captions[i].toStdString();
    }
    form.Listen()->Stop(false);
    SetErrorReportHandler({});
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE", "HALVARO_RIGCTLD"})
        qunsetenv(name);
}

// A log that cannot be written: told once, and every slot is still measured and handed on.
TEST(Listening, GoesOnWhenTheLogCannotBeWritten) {
    QTemporaryDir data;
    QFile inTheWay(data.filePath("halvaro"));
    ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly)); // a file where the log's folder would be
    inTheWay.close();
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("listensink");
    // Played on the connection listening uses (one libpulse thread in this process), which takes
    // its sink when it connects: named before anything connects.
    qputenv("PULSE_SINK", "listensink");
    Listening listening;
    QSignalSpy measured(&listening, &Listening::slotMeasured);
    QSignalSpy states(&listening, &Listening::stateChanged);
    listening.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    // Noise only (silence would not be measured), long enough for two whole slots.
    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t firstWhole = nextSlotAfter(start + captureSettlesMs);
    const auto noise =
        signalImage(start, firstWhole + 2 * slotMs + 1500 + searchingLateMs - start, {});
    playAt(ProgramSoundOutput(), noise, start);
    EXPECT_TRUE(WaitFor(
        [&] { return measured.size() >= 2; },
        std::chrono::milliseconds(firstWhole + 2 * slotMs + 5000 + searchingLateMs - utcNowMs())));
    int told = 0;
    for (const QList<QVariant>& s : states)
        if (s.at(0).toString().startsWith("cannot write the log: "))
            ++told;
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(listening.Reason().startsWith("cannot write the log: "))
        << listening.Reason().toStdString();
    EXPECT_TRUE(listening.IsOn());
    qunsetenv("XDG_DATA_HOME");
    qputenv("PULSE_SINK", "recordsink");
}

// Band hopping against the real rigctld: each slot the receiver was retuned for is measured on
// the band it went to (the audio holds that band's station), and a slot it could not be retuned
// for (rigctld gone) is not measured at all.
TEST(Listening, HoppingMeasuresEachSlotOnItsBand) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    RigctldServer rig;
    ASSERT_TRUE(rig.Running());
    qputenv("HALVARO_RIGCTLD", QByteArray::fromStdString(rig.Address()));
    TestSink sink("listensink");
    Listening listening;
    QSignalSpy measured(&listening, &Listening::slotMeasured);
    listening.SetHopping(HopPattern::FollowStation, false, false);
    listening.Start(QStringLiteral("listensink.monitor"), pitchHz, false);

    const auto bandOf = [](std::int64_t slot) { return HopBand(HopPattern::FollowStation, slot); };
    const std::int64_t s1 = nextSlotAfter(utcNowMs() + 3000), s2 = s1 + slotMs, s3 = s2 + slotMs;
    const auto audio =
        signalImage(s1 - 2000, 3 * slotMs + 3000, {{s1, +10}, {s2, +10}, {s3, +10}}, bandOf);
    // Played by a process of its own: one connection to the sound server in this process, as in
    // the program (two in one process share libpulse's buffers in ways ThreadSanitizer cannot see).
    const QString file = data.filePath(QStringLiteral("receiver.wav"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(audio.data()), qint64(audio.size()));
    }
    waitUntil(s1 - 2000);
    ChildProcess player({"paplay", "--device=listensink", file.toStdString()});
    waitUntil(s2 + 2000);
    rig.Stop(); // the receiver cannot be retuned for the third slot
    waitUntil(s3 + slotMs + 2000);

    // A slot before the first may have been retuned for and measured too, on silence.
    std::vector<SlotResult> rows;
    for (const QList<QVariant>& m : measured) {
        const auto r = m.at(0).value<SlotResult>();
        std::printf("%s\n", SlotTableRow(r).c_str());
        if (r.slotStartUtcMs >= s1)
            rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), 2u) << "rows for the two slots retuned for, none for the third";
    for (const std::int64_t slot : {s1, s2}) {
        const SlotResult* r = rowOf(rows, slot);
        ASSERT_TRUE(r) << slot;
        EXPECT_EQ(r->band, bandOf(slot));
        EXPECT_EQ(ScheduledCallSign(slot, r->band), Beacons[std::size_t(r->beacon)].CallSign);
        EXPECT_TRUE(r->heard) << SlotTableRow(*r);
    }
    EXPECT_NE(rows[0].band, rows[1].band);
    EXPECT_TRUE(listening.Reason().contains("was not retuned")) << listening.Reason().toStdString();
    qunsetenv("HALVARO_RIGCTLD");
    qunsetenv("XDG_DATA_HOME");
    qputenv("PULSE_SINK", "recordsink");
}

TEST(Listening, ListsTheSourcesDefaultFirst) {
    Listening listening;
    QSignalSpy listed(&listening, &Listening::sourcesListed);
    // The connection is made on first use: ask until it answers with sources.
    const auto answered = [&] {
        return !listed.isEmpty() &&
               !listed.back().at(0).value<QList<QPair<QString, QString>>>().isEmpty();
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!answered())
                listening.RequestSources(); // none while not connected yet
            return QTest::qWaitFor(answered, 200);
        },
        10s));
    const auto sources = listed.back().at(0).value<QList<QPair<QString, QString>>>();
    EXPECT_EQ(sources.front().first.toStdString(), outputOf({"pactl", "get-default-source"}));
    EXPECT_TRUE(std::any_of(sources.begin(), sources.end(),
                            [](const auto& s) { return s.first == "nullsink.monitor"; }));
}

namespace {

// The sound server's recording streams (the server scripts keep one of their own).
int sourceOutputs() {
    const std::string list = outputOf({"pactl", "list", "short", "source-outputs"});
    return list.empty() ? 0 : int(QString::fromStdString(list).split('\n').size());
}

void writeFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// Writes the image into `dir` and plays it into the test's sink from the UTC instant, through a
// player of its own (paplay), so that the program's connection plays nothing of the test's.
std::unique_ptr<ChildProcess> playFileAt(const QTemporaryDir& dir, const char* name,
                                         const std::vector<std::uint8_t>& image,
                                         std::int64_t startUtcMs) {
    const QString file = dir.filePath(QString::fromLatin1(name));
    writeFile(file, image);
    waitUntil(startUtcMs);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--device=listensink", file.toStdString()});
}

} // namespace

// The dialog, listening off: every source told apart, the meter live on the source chosen as soon
// as the dialog is open, blank when the source goes, and nothing recorded once it is closed;
// nothing is written.
TEST(Listening, DialogMetersBeforeListeningAndWritesNothing) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("metersink");
    ASSERT_TRUE(WaitFor([] { return ProgramSoundOutput().Connected(); }, 10s));
    Listening listening;
    const int recordingBefore = whileTicking([] { return sourceOutputs(); });
    ListenDialog dialog(&listening);
    dialog.show();
    QComboBox& sources = *dialog.Sources();
    ASSERT_TRUE(
        WaitFor([&] { return sources.findData(QStringLiteral("metersink.monitor")) >= 0; }, 10s));
    QStringList texts;
    for (int i = 0; i < sources.count(); ++i) {
        EXPECT_FALSE(texts.contains(sources.itemText(i))) << sources.itemText(i).toStdString();
        texts << sources.itemText(i);
    }
    std::printf("%s\n", texts.join(QStringLiteral(" | ")).toStdString().c_str());

    const int meter = sources.findData(QStringLiteral("metersink.monitor"));
    sources.setCurrentIndex(meter);
    emit sources.activated(meter);
    const auto noise = signalImage(utcNowMs(), 8000, {});
    writeFile(data.filePath(QStringLiteral("noise.wav")), noise);
    ChildProcess player(
        {"paplay", "--device=metersink", data.filePath(QStringLiteral("noise.wav")).toStdString()});
    // The noise, above the meter's floor (the silence before it reads below).
    EXPECT_TRUE(WaitFor(
        [&] {
            return dialog.Level()->value() > 0 &&
                   dialog.Level()->text().endsWith(QStringLiteral("dBFS"));
        },
        5s))
        << dialog.Level()->text().toStdString();
    EXPECT_FALSE(listening.IsOn());
    EXPECT_EQ(dialog.State()->text(), QStringLiteral("Off"));
    EXPECT_EQ(whileTicking([] { return sourceOutputs(); }), recordingBefore + 1);

    whileTicking([&] { sink.unload(); });
    EXPECT_TRUE(WaitFor([&] { return dialog.Level()->text() == QStringLiteral("\u2014"); }, 5s))
        << dialog.Level()->text().toStdString();
    player.terminate();

    dialog.close();
    EXPECT_TRUE(WaitFor([&] { return sourceOutputs() == recordingBefore; }, 5s));
    EXPECT_TRUE(
        QDir(data.path()).entryList({QStringLiteral("halvaro")}, QDir::AllEntries).isEmpty())
        << "nothing written for the meter";
    qunsetenv("XDG_DATA_HOME");
}

// A source that is not there (a sink's name given for its monitor's, a misspelt one) is named as
// not found, not as gone.
TEST(Listening, SourceNotThereIsNamed) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    Listening listening;
    for (const char* source : {"recordsink", "nulsink.monitor"}) {
        listening.Start(QString::fromLatin1(source), pitchHz, false);
        const QString expected = QStringLiteral("source %1 not found").arg(source);
        EXPECT_TRUE(WaitFor([&] { return listening.Reason() == expected; }, 10s))
            << listening.Reason().toStdString();
    }
    listening.Stop(false);
    qunsetenv("XDG_DATA_HOME");
}

// Two listening into one log folder: the second measures nothing while the first listens, so each
// slot is in the log once.
TEST(Listening, SecondListenerMeasuresNothing) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("listensink");
    Listening first, second;
    QSignalSpy firstMeasured(&first, &Listening::slotMeasured);
    QSignalSpy secondMeasured(&second, &Listening::slotMeasured);
    first.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    second.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    EXPECT_EQ(second.Reason(), QStringLiteral("another Halvaro is listening"));

    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t firstWhole = nextSlotAfter(start + captureSettlesMs);
    const auto player = playFileAt(
        data, "noise.wav",
        signalImage(start, firstWhole + 2 * slotMs + 1500 + searchingLateMs - start, {}), start);
    EXPECT_TRUE(WaitFor(
        [&] { return firstMeasured.size() >= 2; },
        std::chrono::milliseconds(firstWhole + 2 * slotMs + 5000 + searchingLateMs - utcNowMs())));
    EXPECT_EQ(secondMeasured.size(), 0);
    EXPECT_EQ(second.Reason(), QStringLiteral("another Halvaro is listening"));
    const SlotLogContents log =
        ReadSlotLogs(data.filePath("halvaro").toStdString(), start - 60'000, utcNowMs());
    EXPECT_EQ(log.rows.size(), std::size_t(firstMeasured.size()));
    first.Stop(false);
    second.Stop(false);
    qunsetenv("XDG_DATA_HOME");
}

// The clock set back: the slots measured are in the day's log already (written before the step),
// so none is written again, and listening says why.
TEST(Listening, SlotsAlreadyLoggedAreNotWrittenAgain) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("listensink");
    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t firstWhole = nextSlotAfter(start + captureSettlesMs);
    // What the program wrote before its clock went back: every slot from a minute before on.
    SlotLogWriter writer(SlotLogFolder());
    for (std::int64_t slot = firstWhole - 60'000; slot < firstWhole + 60'000; slot += slotMs) {
        SlotResult r;
        r.slotStartUtcMs = slot;
        r.band = 0;
        r.beacon = BeaconIndexAt(slot % 86'400'000, 0);
        ASSERT_EQ(writer.Append(r), "");
    }
    const std::filesystem::path file = SlotLogFile(SlotLogFolder(), firstWhole);
    const auto contents = [&file] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = contents();

    Listening listening;
    QSignalSpy measured(&listening, &Listening::slotMeasured);
    listening.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    const auto player = playFileAt(
        data, "noise.wav",
        signalImage(start, firstWhole + 2 * slotMs + 1500 + searchingLateMs - start, {}), start);
    EXPECT_TRUE(WaitFor(
        [&] { return measured.size() >= 2; },
        std::chrono::milliseconds(firstWhole + 2 * slotMs + 5000 + searchingLateMs - utcNowMs())));
    EXPECT_TRUE(listening.Reason().startsWith(QStringLiteral("the clock went back")))
        << listening.Reason().toStdString();
    EXPECT_TRUE(Listening::StillMeasures(listening.Reason()));
    EXPECT_EQ(contents(), before);
    listening.Stop(false);
    qunsetenv("XDG_DATA_HOME");
}

// The source gone for a few seconds and back: every whole slot after it returns gets a row, the
// first and the next alike, and meanwhile the server is never said not to answer.
TEST(Listening, EveryWholeSlotAfterTheSourceReturnsIsMeasured) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("listensink");
    Listening listening;
    QSignalSpy measured(&listening, &Listening::slotMeasured);
    QStringList reasons;
    QObject::connect(&listening, &Listening::stateChanged, [&](const QString& r) { reasons << r; });
    listening.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    ASSERT_TRUE(WaitFor([&] { return listening.Reason().isEmpty(); }, 10s))
        << listening.Reason().toStdString();
    whileTicking([&] { sink.unload(); });
    EXPECT_TRUE(WaitFor([&] { return listening.Reason() == "source gone"; }, 5s))
        << listening.Reason().toStdString();
    QTest::qWait(2000);
    whileTicking([&] { sink.load(); });
    const qsizetype toldBefore = reasons.size();
    EXPECT_TRUE(WaitFor([&] { return listening.Reason().isEmpty(); }, 10s))
        << listening.Reason().toStdString();

    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t firstWhole = nextSlotAfter(start + captureSettlesMs);
    const auto player = playFileAt(
        data, "noise.wav",
        signalImage(start, firstWhole + 2 * slotMs + 1500 + searchingLateMs - start, {}), start);
    const auto rowFor = [&](std::int64_t slot) {
        for (const QList<QVariant>& m : measured)
            if (m.at(0).value<SlotResult>().slotStartUtcMs == slot)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(
        [&] { return rowFor(firstWhole) && rowFor(firstWhole + slotMs); },
        std::chrono::milliseconds(firstWhole + 2 * slotMs + 5000 + searchingLateMs - utcNowMs())))
        << "the first whole slot: " << rowFor(firstWhole)
        << ", the next: " << rowFor(firstWhole + slotMs);
    EXPECT_FALSE(reasons.mid(toldBefore).contains("the sound server does not answer"))
        << reasons.join('|').toStdString();
    listening.Stop(false);
    qunsetenv("XDG_DATA_HOME");
}

// The real window listening: tabs clicked to look at other bands relabel nothing. Every row is on
// the band the receiver is on (chosen, no rigctld answering), and its station is that band's.
TEST(Listening, TabClickWhileListeningRelabelsNothing) {
    QTemporaryDir data, config;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    qputenv("HALVARO_RIGCTLD", "127.0.0.1:1");
    TestSink sink("listensink");
    MapFolder folder(0, 0); // no map: no shading thread beside the sound and the detector's
    SetErrorReportHandler([](const QString&) {}); // the missing map
    TForm1 form;
    form.show();
    QSignalSpy measured(form.Listen(), &Listening::slotMeasured);
    constexpr int receiverBand = 1;
    form.Listen()->SetReceiverBand(receiverBand, false);
    form.Listen()->Start(QStringLiteral("listensink.monitor"), pitchHz, false);

    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t s1 = nextSlotAfter(start + captureSettlesMs), s2 = s1 + slotMs;
    const auto player =
        playFileAt(data, "receiver.wav",
                   signalImage(start, s2 + slotMs + 1500 + searchingLateMs - start,
                               {{s1, +10}, {s2, +10}}, [](std::int64_t) { return receiverBand; }),
                   start);
    QTabBar& tabs = *form.TabControl1;
    waitUntil(s1 + 3000);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(3).center());
    EXPECT_EQ(tabs.currentIndex(), 3);
    waitUntil(s2 + 5000);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(0).center());
    EXPECT_EQ(tabs.currentIndex(), 0);
    const auto rows = [&] {
        std::vector<SlotResult> r;
        for (const QList<QVariant>& m : measured)
            r.push_back(m.at(0).value<SlotResult>());
        return r;
    };
    EXPECT_TRUE(
        WaitFor([&] { return rowOf(rows(), s2) != nullptr; },
                std::chrono::milliseconds(s2 + slotMs + 3000 + searchingLateMs - utcNowMs())));
    const std::vector<SlotResult> measuredRows = rows();
    for (const SlotResult& r : measuredRows) {
        std::printf("%s\n", SlotTableRow(r).c_str());
        EXPECT_EQ(r.band, receiverBand) << SlotTableRow(r);
    }
    for (const std::int64_t slot : {s1, s2}) {
        const SlotResult* r = rowOf(measuredRows, slot);
        ASSERT_NE(r, nullptr) << slot;
        EXPECT_TRUE(r->heard) << SlotTableRow(*r);
        EXPECT_EQ(Beacons[std::size_t(r->beacon)].CallSign, ScheduledCallSign(slot, receiverBand));
    }
    form.Listen()->Stop(false);
    SetErrorReportHandler({});
    qunsetenv("HALVARO_RIGCTLD");
    qunsetenv("XDG_DATA_HOME");
}

// The real window listening to the test's sink from a fresh data and settings folder, with its
// listening dialog open (no rigctld answers, no map).
struct ListeningWindow {
    QTemporaryDir data, config;
    const bool folders = [this] {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        qputenv("HALVARO_RIGCTLD", "127.0.0.1:1");
        SetErrorReportHandler([](const QString&) {}); // the missing map
        return true;
    }();
    TestSink sink{"listensink"};
    MapFolder folder{0, 0};
    TForm1 form;
    Listening& listening = *form.Listen();
    QSignalSpy measured{&listening, &Listening::slotMeasured};
    ListenDialog* dialog = nullptr;

    ListeningWindow() {
        form.show();
        listening.Start(QStringLiteral("listensink.monitor"), pitchHz, false);
        form.Heard()->OpenListenDialog(&listening);
        dialog = form.Heard()->Dialog();
    }
    ~ListeningWindow() {
        listening.Stop(false);
        SetErrorReportHandler({});
        qunsetenv("HALVARO_RIGCTLD");
        qunsetenv("XDG_DATA_HOME");
    }
    std::vector<SlotResult> Rows() const {
        std::vector<SlotResult> r;
        for (const QList<QVariant>& m : measured)
            r.push_back(m.at(0).value<SlotResult>());
        return r;
    }
};

// The real window listening to a receiver whose audio comes 1.5 s late (a receiver on the web):
// the delay is found within three slots, every slot is found at its own time (its station, heard,
// its keying 1.5 s after its start), and the listening dialog says how late the audio is. The
// receiver's tone error and delay are learned from the slots, said in the dialog, and the slots
// after are combined about them (a cycle has not gone by: each over itself alone).
TEST(Listening, AudioLateIsFoundAndSaid) {
    ListeningWindow window;
    Listening& listening = window.listening;
    QSignalSpy& measured = window.measured;
    QSignalSpy combined(&listening, &Listening::cyclesCombined);
    ListenDialog& dialog = *window.dialog;
    const auto rows = [&] { return window.Rows(); };
    // How many slots were measured when the delay was first found.
    std::optional<qsizetype> foundAfter;
    QObject::connect(&listening, &Listening::delayChanged, [&](const Listening::Delay& d) {
        if (d.found && !foundAfter)
            foundAfter = measured.size();
    });
    EXPECT_TRUE(dialog.DelayState()->text().startsWith("finding the audio's delay"))
        << dialog.DelayState()->text().toStdString();

    constexpr std::int64_t lateMs = 1500;
    constexpr int played = 5;
    const std::int64_t s1 = nextSlotAfter(utcNowMs() + 3000);
    std::vector<std::pair<std::int64_t, double>> stations;
    for (int i = 0; i < played; ++i)
        stations.push_back({s1 + i * slotMs, 0});
    const std::int64_t start = s1 - 2000;
    const std::int64_t last = s1 + (played - 1) * slotMs;
    const auto player =
        playFileAt(window.data, "receiver.wav",
                   signalImage(start, last + slotMs + 1500 + searchingLateMs - start, stations),
                   start + lateMs);
    EXPECT_TRUE(WaitFor(
        [&] { return rowOf(rows(), last) != nullptr; },
        std::chrono::milliseconds(last + slotMs + lateMs + 3000 + searchingLateMs - utcNowMs())));
    const std::vector<SlotResult> found = rows();
    qsizetype before = 0; // rows for slots before the first played
    for (const SlotResult& r : found) {
        std::printf("%s\n", SlotTableRow(r).c_str());
        before += r.slotStartUtcMs < s1;
    }
    for (int i = 0; i < played; ++i) {
        const std::int64_t slot = s1 + i * slotMs;
        const SlotResult* r = rowOf(found, slot);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_TRUE(r->heard) << SlotTableRow(*r);
        EXPECT_EQ(Beacons[std::size_t(r->beacon)].CallSign, ScheduledCallSign(slot, 0));
        // The player's stream starts some tens of ms after it is asked to (more on a loaded
        // PipeWire, as above).
        EXPECT_NEAR(r->offsetMs, double(lateMs), 300) << SlotTableRow(*r);
    }
    ASSERT_TRUE(foundAfter.has_value());
    EXPECT_LE(*foundAfter - before, 3) << "slots measured before the delay was found";
    const Listening::Delay delay = listening.DelayNow();
    EXPECT_TRUE(delay.found);
    EXPECT_FALSE(delay.fixedMs.has_value());
    EXPECT_NEAR(delay.delayMs, double(lateMs), 300);
    EXPECT_FALSE(delay.atEdge);
    const QString said = dialog.DelayState()->text();
    EXPECT_EQ(said, DelayLine(true, delay));
    EXPECT_TRUE(said.startsWith("audio 1.") && said.endsWith(" s late \u2014 a web receiver?"))
        << said.toStdString();

    const BandOffsets learned = listening.Offsets()[0];
    EXPECT_TRUE(learned.learned);
    EXPECT_NEAR(learned.offsetHz, 20, 3); // the stations' tone, 20 Hz above the pitch
    EXPECT_NEAR(learned.delayMs, double(lateMs), 300);
    const QString offsets = dialog.Offsets()->text();
    EXPECT_EQ(offsets, OffsetsLines(true, listening.Offsets()));
    EXPECT_TRUE(offsets.startsWith("14.100 MHz: tone +") && offsets.endsWith(" ms late"))
        << offsets.toStdString();
    EXPECT_TRUE(dialog.Offsets()->isVisible());
    // The combinations come just after their slot, the last over 5 cycles last of all.
    EXPECT_TRUE(WaitFor(
        [&] {
            return !combined.isEmpty() &&
                   combined.back().at(0).value<CyclesHeard>().combined.slotStartUtcMs == last &&
                   combined.back().at(0).value<CyclesHeard>().cycles == 5;
        },
        3s));
    std::vector<CyclesHeard> over;
    for (const QList<QVariant>& c : combined)
        over.push_back(c.at(0).value<CyclesHeard>());
    const auto lastOver = [&](int cycles) {
        return std::find_if(over.begin(), over.end(), [&](const CyclesHeard& c) {
            return c.cycles == cycles && c.combined.slotStartUtcMs == last;
        });
    };
    for (const int cycles : {3, 5}) {
        SCOPED_TRACE(cycles);
        const auto c = lastOver(cycles);
        ASSERT_NE(c, over.end());
        EXPECT_TRUE(c->combined.heard);
        EXPECT_EQ(c->slotsCombined, 1);
        EXPECT_EQ(c->combined.beacon, rowOf(found, last)->beacon);
    }
    // Logged apart from the slots, a row each.
    std::ifstream log(CyclesLogFile(SlotLogFolder(), last));
    std::vector<CyclesHeard> logged;
    for (std::string line; std::getline(log, line);)
        if (const auto c = ParseCyclesTableRow(line))
            logged.push_back(*c);
    EXPECT_EQ(logged.size(), over.size());
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [&](const CyclesHeard& c) { return c.combined.slotStartUtcMs == last; }),
        2);
}

// The real window listening while the computer's clock is a slot behind the receiver's audio:
// each slot holds the station scheduled 10 s later. After a few slots the listening dialog says
// so, and the rows go on (the slots are measured as the clock has them).
TEST(Listening, ClockASlotBehindIsSaid) {
    ListeningWindow window;
    Listening& listening = window.listening;
    ListenDialog& dialog = *window.dialog;
    EXPECT_TRUE(dialog.Schedule()->isHidden());

    constexpr int played = 7;
    const std::int64_t s1 = nextSlotAfter(utcNowMs() + captureSettlesMs + 1000);
    // Rendered as if 10 s later: each slot holds the next slot's station.
    std::vector<std::pair<std::int64_t, double>> stations;
    for (int i = 0; i < played; ++i)
        stations.push_back({s1 + slotMs + i * slotMs, +10});
    const std::int64_t start = s1 - 2000;
    const std::int64_t last = s1 + (played - 1) * slotMs;
    const auto player = playFileAt(
        window.data, "receiver.wav",
        signalImage(start + slotMs, last + slotMs + 1500 + searchingLateMs - start, stations),
        start);
    const QString behind = QStringLiteral("the clock seems 10 s behind");
    EXPECT_TRUE(
        WaitFor([&] { return dialog.Schedule()->text().startsWith(behind); },
                std::chrono::milliseconds(last + slotMs + 3000 + searchingLateMs - utcNowMs())))
        << dialog.Schedule()->text().toStdString();
    EXPECT_TRUE(dialog.Schedule()->isVisible());
    EXPECT_EQ(listening.ScheduleSaid().join('\n'), dialog.Schedule()->text());
    EXPECT_GE(window.measured.size(), 4);
}

// The day's log on a disk that hangs (here a pipe already full that nobody reads): closing waits
// only a moment for the worker appending a row, and the row is written once the disk comes back.
TEST(Listening, ClosingDoesNotWaitForASlowDisk) {
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    TestSink sink("listensink");
    auto listening = std::make_unique<Listening>();
    QSignalSpy measured(listening.get(), &Listening::slotMeasured);
    listening->Start(QStringLiteral("listensink.monitor"), pitchHz, false);
    const std::int64_t start = utcNowMs() + 1000;
    const std::int64_t firstWhole = nextSlotAfter(start + captureSettlesMs);
    const std::filesystem::path file = SlotLogFile(SlotLogFolder(), firstWhole);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    const int pipe = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    for (const std::size_t chunk : {4096, 1})
        while (::write(pipe, std::string(chunk, 'x').data(), chunk) > 0) {
        }
    const auto player = playFileAt(
        data, "noise.wav",
        signalImage(start, firstWhole + 2 * slotMs + 1500 + searchingLateMs - start, {}), start);
    waitUntil(firstWhole + 2 * slotMs + 3000);
    EXPECT_EQ(measured.size(), 0) << "a row is handed on once it is written";

    const auto closing = std::chrono::steady_clock::now();
    listening.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);

    // The disk back: the row the worker was writing (a slot on the first band, the first one
    // with audio enough) gets there.
    std::string read;
    const auto written = [&] {
        return read.find('\t' + BandMhzText(0) + '\t') != std::string::npos;
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!written() && std::chrono::steady_clock::now() < until) {
        char buffer[4096];
        const ssize_t n = ::read(pipe, buffer, sizeof buffer);
        if (n > 0)
            read.append(buffer, std::size_t(n));
        else
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(written()) << read.substr(read.find_first_not_of('x') == std::string::npos
                                              ? read.size()
                                              : read.find_first_not_of('x'));
    ::close(pipe);
    qunsetenv("XDG_DATA_HOME");
}
