// SPDX-License-Identifier: GPL-3.0-or-later
// Band hopping against the real rigctld (Hamlib's dummy rig): the receiver retuned before each
// slot as the pattern says, read back with rigctl, and nothing on the wire but frequency settings
// and reads (a proxy records it). A receiver that does not get there in time measures nothing.

#include "app/band_hopping.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "rig_servers.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>

namespace {

// The machine's clock, shifted so that a chosen instant comes soon; it runs at the real pace,
// so the program's timers meet it as they would the real one.
class ShiftedClock final : public Clock {
public:
    explicit ShiftedClock(std::int64_t nowUtcMs) : offsetMs_(nowUtcMs - SystemClock().Now().utcMs) {}
    ClockReading Now() const override {
        ClockReading r = SystemClock().Now();
        r.utcMs += offsetMs_;
        r.localMsOfDay = ((r.localMsOfDay + offsetMs_) % MsPerDay + MsPerDay) % MsPerDay;
        return r;
    }
    void Step(std::int64_t ms) { offsetMs_ += ms; }

private:
    std::int64_t offsetMs_;
};

constexpr std::int64_t cycleMs = BeaconCount * MsPerSlot;

// The last slot of the cycle under way an hour from now: the next slot is a new cycle's first.
std::int64_t lastSlotOfACycle() {
    const std::int64_t later = SystemClock().Now().utcMs + 3'600'000;
    return (later / cycleMs + 1) * cycleMs - MsPerSlot;
}

struct Tuned {
    std::int64_t slot;
    int band;
    std::int64_t atMs;          // when the hopper said so, on its clock
    std::string rigFrequency;   // what rigctl read from the rig at that moment
};

// One hopper beside its own rigctld, everything it sends recorded.
struct Hop {
    RigctldServer server;
    RecordingProxy proxy{server.Port()};
    ShiftedClock clock;
    BandHopping hopper;
    std::vector<Tuned> tuned;
    QString reason;

    explicit Hop(std::int64_t nowUtcMs)
        : clock(nowUtcMs), hopper(*ParseRigctldAddress(proxy.Address()), clock) {
        QObject::connect(&hopper, &BandHopping::slotTuned, [this](qint64 slot, int band) {
            tuned.push_back({slot, band, clock.Now().utcMs, server.Read("f")});
        });
        QObject::connect(&hopper, &BandHopping::stateChanged,
                         [this](const QString& why) { reason = why; });
    }
};

// "F <hz>\nf\n" for each slot, as the pattern tunes them.
std::string expectedWire(HopPattern pattern, std::int64_t firstSlot, int count, bool cwMode) {
    std::ostringstream wire;
    if (cwMode)
        wire << "M CW 0\n";
    for (int i = 0; i < count; ++i)
        wire << "F " << BandFrequenciesHz[std::size_t(HopBand(pattern, firstSlot + i * MsPerSlot))]
             << "\nf\n";
    return wire.str();
}

} // namespace

TEST(BandHopping, RetunesBeforeEachSlotAsThePatternSays) {
    // Both patterns at once, each on its own dummy rig, across a cycle's last slot into the next
    // cycle's first: following a station steps one band up, a band per cycle moves on only there.
    const std::int64_t s = lastSlotOfACycle();
    struct Case {
        HopPattern pattern;
        bool cwMode;
    };
    const Case cases[] = {{HopPattern::FollowStation, true}, {HopPattern::BandPerCycle, false}};
    std::vector<std::unique_ptr<Hop>> hops;
    for (const Case& c : cases) {
        hops.push_back(std::make_unique<Hop>(s - 1200));
        ASSERT_TRUE(hops.back()->server.Running());
        ASSERT_TRUE(hops.back()->server.Tune(7'074'000)); // somewhere else to start with
        hops.back()->hopper.Start(c.pattern, c.cwMode);
    }
    QTest::qWait(int(1200 + MsPerSlot + 300));
    for (auto& hop : hops)
        hop->hopper.Stop();
    const std::vector<std::string> sentWhenStopped = {hops[0]->proxy.Sent(), hops[1]->proxy.Sent()};
    // Nothing more after stopping, not even at the next slot; the receiver stays where it is.
    QTest::qWait(int(MsPerSlot));

    for (std::size_t i = 0; i < hops.size(); ++i) {
        const Case& c = cases[i];
        const Hop& hop = *hops[i];
        SCOPED_TRACE(HopPatternName(c.pattern).data());
        ASSERT_EQ(hop.tuned.size(), 2u) << hop.reason.toStdString();
        for (std::size_t k = 0; k < 2; ++k) {
            const Tuned& t = hop.tuned[k];
            EXPECT_EQ(t.slot, s + std::int64_t(k) * MsPerSlot);
            EXPECT_EQ(t.band, HopBand(c.pattern, t.slot));
            EXPECT_EQ(t.rigFrequency,
                      std::to_string(BandFrequenciesHz[std::size_t(t.band)]) + "\n");
            EXPECT_GE(t.atMs, t.slot - HopLeadMs - 50) << "tuned too early";
            EXPECT_LE(t.atMs, t.slot + 100) << "the dummy rig is there at once";
        }
        // One band up: the next slot, or here for a band per cycle the next cycle.
        EXPECT_EQ((hop.tuned[0].band + 1) % BandCount, hop.tuned[1].band);
        EXPECT_EQ(hop.proxy.Sent(), expectedWire(c.pattern, s, 2, c.cwMode));
        EXPECT_EQ(hop.proxy.Sent(), sentWhenStopped[i]);
        EXPECT_EQ(hop.server.Read("f"),
                  std::to_string(BandFrequenciesHz[std::size_t(hop.tuned[1].band)]) + "\n");
        if (c.cwMode) {
            EXPECT_TRUE(hop.server.Read("m").starts_with("CW\n"));
        }
    }
}

TEST(BandHopping, OneBandPerCycleStaysWithinTheCycle) {
    // Two slots inside one cycle: the same band, set again before each.
    const std::int64_t s = lastSlotOfACycle() - 5 * MsPerSlot;
    Hop hop(s - 1200);
    ASSERT_TRUE(hop.server.Running());
    hop.hopper.Start(HopPattern::BandPerCycle, false);
    QTest::qWait(int(1200 + MsPerSlot + 300));
    ASSERT_EQ(hop.tuned.size(), 2u) << hop.reason.toStdString();
    EXPECT_EQ(hop.tuned[0].band, hop.tuned[1].band);
    EXPECT_EQ(hop.proxy.Sent(), expectedWire(HopPattern::BandPerCycle, s, 2, false));
}

TEST(BandHopping, ReceiverNotThereInTimeMeasuresNothing) {
    // No server, one that refuses, one that answers 1.5 s late: no slot is measured, and the
    // reason says why.
    const std::int64_t s = lastSlotOfACycle();
    BrokenRigServer refusing(BrokenRigServer::Refusal), slow(BrokenRigServer::Slow);
    const struct {
        const char* what;
        std::string address;
        const char* reason;
    } cases[] = {
        {"no server", "127.0.0.1:" + std::to_string(FreeLoopbackPort()), "was not retuned"},
        {"refusing", refusing.Address(), "was not retuned"},
        {"slow", slow.Address(), "was not retuned"},
    };
    std::vector<std::unique_ptr<ShiftedClock>> clocks;
    std::vector<std::unique_ptr<BandHopping>> hoppers;
    std::vector<int> tuned(std::size(cases), 0);
    std::vector<QString> reasons(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        clocks.push_back(std::make_unique<ShiftedClock>(s - 800));
        hoppers.push_back(
            std::make_unique<BandHopping>(*ParseRigctldAddress(cases[i].address), *clocks[i]));
        QObject::connect(hoppers[i].get(), &BandHopping::slotTuned, [&, i] { ++tuned[i]; });
        QObject::connect(hoppers[i].get(), &BandHopping::stateChanged,
                         [&, i](const QString& why) { reasons[i] = why; });
        hoppers[i]->Start(HopPattern::FollowStation, false);
    }
    QTest::qWait(800 + 2500);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(tuned[i], 0);
        EXPECT_TRUE(reasons[i].contains(QLatin1String(cases[i].reason))) << reasons[i].toStdString();
    }
}

TEST(BandHopping, ClockSteppedBack) {
    // Set right by NTP an hour back just after a retuning: the next slot of the new time is
    // retuned for as usual, not the one an hour ahead.
    const std::int64_t s = lastSlotOfACycle();
    Hop hop(s - 1200);
    ASSERT_TRUE(hop.server.Running());
    hop.hopper.Start(HopPattern::FollowStation, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hop.tuned.empty(); }, 3000));
    hop.clock.Step(-3'600'000);
    const std::int64_t next = s - 3'600'000 + MsPerSlot;
    ASSERT_TRUE(QTest::qWaitFor([&] { return hop.tuned.size() > 1; }, int(MsPerSlot + 2000)))
        << hop.reason.toStdString();
    EXPECT_EQ(hop.tuned[1].slot, next);
    EXPECT_EQ(hop.tuned[1].band, HopBand(HopPattern::FollowStation, next));
}

TEST(BandHopping, LeadFollowsASlowReceiver) {
    // Receivers that take 350 ms and 1.1 s for each command. The first slot is retuned the usual
    // lead ahead: the quicker one is read back after the slot began and measured from then; the
    // slower one too late (told, slots lost). Then the lead follows each receiver's set-and-read
    // time, and the next slots are reached before they begin.
    const std::int64_t s = lastSlotOfACycle();
    const struct {
        int lateMs;
        bool firstMeasured;
    } cases[] = {{350, true}, {1100, false}};
    struct Seen {
        std::vector<std::array<std::int64_t, 2>> tuned; // slot, read back at
        QStringList reasons;
    };
    std::vector<std::unique_ptr<BrokenRigServer>> rigs;
    std::vector<std::unique_ptr<ShiftedClock>> clocks;
    std::vector<std::unique_ptr<BandHopping>> hoppers;
    std::vector<Seen> seen(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rigs.push_back(
            std::make_unique<BrokenRigServer>(BrokenRigServer::Late, 0, cases[i].lateMs));
        clocks.push_back(std::make_unique<ShiftedClock>(s - 1200));
        hoppers.push_back(
            std::make_unique<BandHopping>(*ParseRigctldAddress(rigs[i]->Address()), *clocks[i]));
        QObject::connect(hoppers[i].get(), &BandHopping::slotTuned,
                         [&seen, i](qint64 slot, int, qint64 at) {
                             seen[i].tuned.push_back({slot, at});
                         });
        QObject::connect(hoppers[i].get(), &BandHopping::stateChanged,
                         [&seen, i](const QString& why) { seen[i].reasons << why; });
        hoppers[i]->Start(HopPattern::FollowStation, false);
    }
    QTest::qWait(int(1200 + 2 * MsPerSlot + 500));
    for (auto& hopper : hoppers)
        hopper->Stop();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].lateMs);
        const Seen& h = seen[i];
        const std::int64_t setAndRead = 2 * cases[i].lateMs;
        EXPECT_GE(hoppers[i]->LeadMs(), setAndRead);
        EXPECT_LE(hoppers[i]->LeadMs(), setAndRead + 400);
        std::vector<std::int64_t> tunedSlots;
        for (const auto& [slot, at] : h.tuned) {
            tunedSlots.push_back(slot);
            EXPECT_LE(at, slot + HopLateMs);
            if (slot == s)
                EXPECT_GT(at, slot) << "read back after the slot began, measured from then";
            else
                EXPECT_LE(at, slot) << "the lead learnt";
        }
        std::vector<std::int64_t> expected = {s + MsPerSlot, s + 2 * MsPerSlot};
        if (cases[i].firstMeasured)
            expected.insert(expected.begin(), s);
        EXPECT_EQ(tunedSlots, expected);
        EXPECT_EQ(h.reasons.filter(QStringLiteral("slots are lost")).size(),
                  cases[i].firstMeasured ? 0 : 1)
            << h.reasons.join('|').toStdString();
    }
}
