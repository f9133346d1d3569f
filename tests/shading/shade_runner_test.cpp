// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_clock.h"
#include "message_log.h"
#include "shading/shade_runner.h"
#include "shading/shading_log.h"
#include "shading_fixture.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::int64_t solstice = UtcMsOf(2024, 6, 21, 12);

// A runner on a map file of its own, keeping every map it is handed.
struct Runs : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("world.bmp"));
    QImage plain = WriteMapFile(path, 7);
    FakeClock clock{solstice};
    std::vector<QImage> shown;
    std::unique_ptr<ShadeRunner> runner =
        std::make_unique<ShadeRunner>(clock, path, [this](QImage map) { shown.push_back(map); });

    void SetUp() override {
        clock.Hold(); // each run waits at its reading until the test lets it through
        ASSERT_FALSE(plain.isNull());
    }
    void TearDown() override {
        clock.Open();
        runner.reset();
    }
    bool waitIdle() {
        return WaitFor([&] { return !runner->Busy(); });
    }
    bool waitAsked(int readings) {
        return WaitFor([&] { return clock.Asked() >= readings; });
    }
};

} // namespace

// Each run shades a fresh copy of the file, so two runs at one instant give the same picture,
// exactly the rule's.
TEST_F(Runs, EachRunShadesAFreshCopy) {
    clock.Open();
    const QImage expected = ShadedByRule(plain, clock);
    for (int run = 1; run <= 2; ++run) {
        runner->Start();
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(shown.size(), std::size_t(run));
        EXPECT_EQ(shown.back().format(), QImage::Format_BGR888);
        EXPECT_TRUE(shown.back() == expected) << "run " << run;
    }
    EXPECT_EQ(clock.Asked(), 2); // one reading per run
}

// One run at a time; starts asked for meanwhile are served, once, when it ends.
TEST_F(Runs, StartDuringARunIsServedWhenItEnds) {
    runner->Start();
    ASSERT_TRUE(waitAsked(1));
    runner->Start();
    runner->Start();
    EXPECT_TRUE(runner->Busy());

    clock.Allow(1);
    ASSERT_TRUE(waitAsked(2)); // the next run began once the first had been handed over
    EXPECT_EQ(shown.size(), 1u);
    clock.Open();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(clock.Asked(), 2);
}

// Switched off during a run: its result is dropped, and a start still waiting is forgotten;
// the next start shades again.
TEST_F(Runs, DiscardDropsTheLateResult) {
    runner->Start();
    ASSERT_TRUE(waitAsked(1));
    runner->Start();
    runner->Discard();
    clock.Allow(1);
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(clock.Asked(), 1);

    clock.Open();
    runner->Start();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.back() == ShadedByRule(plain, clock));
}

// Switched off and on again during a run: the old result is dropped, the new start served.
TEST_F(Runs, OffAndOnAgainDuringARun) {
    runner->Start();
    ASSERT_TRUE(waitAsked(1));
    runner->Discard();
    runner->Start();
    clock.Allow(1);
    ASSERT_TRUE(waitAsked(2));
    EXPECT_TRUE(shown.empty());
    clock.Set(UtcMsOf(2024, 6, 21, 18));
    clock.Open();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.back() == ShadedByRule(plain, clock));
}

// A map that cannot be loaded ends the run quietly: nothing handed over, nothing said with the
// log's default rules.
TEST_F(Runs, UnreadableMapEndsTheRunQuietly) {
    MessageLog log;
    const struct {
        const char* what;
        QByteArray bytes; // empty: no file at all
    } cases[] = {
        {"missing", {}},
        {"not a bitmap", "hello, this is not a picture"},
        {"cut short", QByteArray("BM\x36\x00\x00\x00", 6)},
    };
    for (const auto& c : cases) {
        const int asked = clock.Asked();
        runner->Start();
        ASSERT_TRUE(waitAsked(asked + 1)) << c.what;
        QFile::remove(path);
        if (!c.bytes.isEmpty())
            WriteFile(path, c.bytes);
        clock.Allow(1);
        ASSERT_TRUE(waitIdle()) << c.what;
        EXPECT_TRUE(shown.empty()) << c.what;
    }
    EXPECT_TRUE(log.Lines().isEmpty()) << log.Lines().join(QLatin1Char('\n')).toStdString();
    plain = WriteMapFile(path, 8);
    clock.Open();
    runner->Start();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown.back() == ShadedByRule(plain, clock));
}

// A map file of another pixel format arrives as 24-bit rows, shaded; other sizes are shaded by
// the same fixed geometry.
TEST_F(Runs, OtherFormatsAndSizes) {
    clock.Open();
    const struct {
        const char* what;
        QImage::Format format;
        QSize size;
    } cases[] = {
        {"8-bit palette", QImage::Format_Indexed8, {900, 450}},
        {"32-bit", QImage::Format_RGB32, {900, 450}},
        {"smaller", QImage::Format_RGB888, {301, 97}},
        {"larger", QImage::Format_RGB888, {1000, 500}},
    };
    std::uint64_t seed = 20;
    for (const auto& c : cases) {
        plain = WriteMapFile(path, ++seed, c.format, c.size);
        ASSERT_FALSE(plain.isNull()) << c.what;
        shown.clear();
        runner->Start();
        ASSERT_TRUE(waitIdle()) << c.what;
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_EQ(shown.back().format(), QImage::Format_BGR888) << c.what;
        EXPECT_TRUE(shown.back() == ShadedByRule(plain, clock)) << c.what;
    }
}

// Gone while a run is under way, or with its result waiting to be handed over: nothing arrives.
TEST_F(Runs, DestroyedDuringARun) {
    for (const bool runEnded : {false, true}) {
        ASSERT_TRUE(WaitNoRun());
        const int asked = clock.Asked();
        runner->Start();
        ASSERT_TRUE(waitAsked(asked + 1));
        clock.Allow(1);
        if (runEnded) // the thread is gone, its end notice not yet handled
            while (ShadingThreads() > 0)
                QThread::yieldCurrentThread();
        runner.reset();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown.empty()) << runEnded;
        runner = std::make_unique<ShadeRunner>(clock, path,
                                               [this](QImage map) { shown.push_back(map); });
    }
}

// Silent to the user, not to the developer: with the categories on, a run that ends without a map
// says why, and so does the map loader. Off by default.
TEST_F(Runs, WhyARunEndedEarlyIsLogged) {
    EXPECT_FALSE(lcShading().isDebugEnabled());
    clock.Open();
    QFile::remove(path);
    QStringList logged;
    {
        const MessageLog log(QStringLiteral("halvaro.*.debug=true"));
        runner->Start();
        ASSERT_TRUE(waitIdle());
        logged = log.Lines();
    }
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(logged.size(), 2) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged[0].startsWith(QLatin1String("halvaro.map cannot open")));
    EXPECT_TRUE(logged[1].startsWith(QLatin1String("halvaro.shading run ended without a map")));
    EXPECT_TRUE(logged[1].contains(QLatin1String("world.bmp")));
}
