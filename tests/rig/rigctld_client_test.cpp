// SPDX-License-Identifier: GPL-3.0-or-later
// The client against the real rigctld (Hamlib's dummy rig) and against servers that misbehave.

#include "rig/rigctld_client.h"
#include "rig_servers.h"

#include <QElapsedTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <limits>
#include <netdb.h>
#include <sstream>

namespace {

// Short waits, so that each case sees several rounds of asking, dropping and retrying.
constexpr RigctldClient::Timing quick{200, 500, 300};
// No polling: only what is asked for goes on the wire.
constexpr RigctldClient::Timing onRequest{0, 500, 300};

// The five beacon frequencies.
constexpr std::int64_t beaconHz[] = {14'100'000, 18'110'000, 21'150'000, 24'930'000, 28'200'000};

RigctldAddress addressOf(const std::string& text) {
    return *ParseRigctldAddress(text);
}

struct Readings {
    std::vector<std::int64_t> hz;
    std::function<void(std::int64_t)> sink() {
        return [this](std::int64_t f) { hz.push_back(f); };
    }
    bool last(std::int64_t f) const { return !hz.empty() && hz.back() == f; }
};

// What a request's `done` was called with, and how often.
template <class T> struct Outcome {
    T result{};
    int calls = 0;
    std::function<void(T)> sink() {
        return [this](T r) {
            result = r;
            ++calls;
        };
    }
    bool Wait(int ms = 3000) {
        return QTest::qWaitFor([&] { return calls > 0; }, ms);
    }
};
using FrequencySet = Outcome<std::optional<std::int64_t>>;
using ModeSet = Outcome<bool>;

std::string frequencyLines(std::int64_t hz) {
    return "F " + std::to_string(hz) + "\nf\n";
}

} // namespace

TEST(RigctldClient, ReadsTheReceiversFrequency) {
    RigctldServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.Tune(14'100'000));
    Readings readings;
    RigctldClient client(addressOf(server.Address()), readings.sink(), quick);
    client.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.last(14'100'000); }, 3000));
    EXPECT_TRUE(client.Connected());
    ASSERT_TRUE(server.Tune(28'200'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.last(28'200'000); }, 3000));
}

TEST(RigctldClient, ServerGoneAndBack) {
    RigctldServer server;
    ASSERT_TRUE(server.Tune(21'150'000));
    Readings readings;
    RigctldClient client(addressOf(server.Address()), readings.sink(), quick);
    client.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readings.last(21'150'000); }, 3000));
    server.Stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !client.Connected(); }, 3000));
    const std::size_t before = readings.hz.size();
    QTest::qWait(1000); // tries again and again, quietly
    EXPECT_EQ(readings.hz.size(), before);
    server.Start();
    ASSERT_TRUE(server.Tune(24'930'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.last(24'930'000); }, 3000));
}

TEST(RigctldClient, NoServerYet) {
    const std::uint16_t port = FreeLoopbackPort();
    Readings readings;
    RigctldClient client(addressOf("localhost:" + std::to_string(port)), readings.sink(), quick);
    client.Start();
    QTest::qWait(800);
    EXPECT_TRUE(readings.hz.empty());
    EXPECT_FALSE(client.Connected());
    RigctldServer server(port); // comes up later: found at the next try
    ASSERT_TRUE(server.Tune(18'110'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.last(18'110'000); }, 3000));
}

// Every broken server is dropped and tried again; none yields a reading, and an error report
// ("the rig does not answer") keeps the connection.
TEST(RigctldClient, BrokenServers) {
    const struct {
        BrokenRigServer::Kind kind;
        const char* what;
        bool keptConnection;
    } cases[] = {
        {BrokenRigServer::Silent, "never answers", false},
        {BrokenRigServer::Garbage, "answers garbage", false},
        {BrokenRigServer::Flood, "answers with endless bytes", false},
        {BrokenRigServer::Chatter, "answers twice", false},
        {BrokenRigServer::ErrorReport, "reports an error", true},
    };
    for (const auto& c : cases) {
        BrokenRigServer server(c.kind);
        Readings readings;
        RigctldClient client(addressOf(server.Address()), readings.sink(), quick);
        client.Start();
        if (c.keptConnection) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.Requests() >= 4; }, 3000)) << c.what;
            EXPECT_EQ(server.Connections(), 1) << c.what;
            EXPECT_TRUE(client.Connected()) << c.what;
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.Connections() >= 3; }, 4000)) << c.what;
        }
        // Chatter's first line is a good answer; nothing after it is taken.
        EXPECT_LE(readings.hz.size(),
                  c.kind == BrokenRigServer::Chatter ? std::size_t(server.Connections()) : 0u)
            << c.what;
    }
}

// A server slower than the poll but within the answer's time limit is read all the same.
TEST(RigctldClient, SlowServer) {
    BrokenRigServer server(BrokenRigServer::Slow);
    Readings readings;
    RigctldClient client(addressOf(server.Address()), readings.sink());
    client.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.hz.size() >= 2; }, 6000));
    EXPECT_TRUE(readings.last(14'100'000));
    EXPECT_EQ(server.Connections(), 1);
}

// A name other than localhost is looked up by the resolver, not on this thread: the machine's own
// name, where it stands for a loopback address (as Debian's /etc/hosts has it).
TEST(RigctldClient, NameLookedUpAside) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0)
        GTEST_SKIP() << "the machine's name " << name << " is not known here";
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, address,
                sizeof address);
    ::freeaddrinfo(list);
    if (!std::string_view(address).starts_with("127."))
        GTEST_SKIP() << "the machine's name " << name << " is not a loopback address";
    RigctldServer server(FreeLoopbackPort(), address);
    ASSERT_TRUE(server.Tune(14'100'000));
    Readings readings;
    RigctldClient client(RigctldAddress{name, server.Port()}, readings.sink(), quick);
    client.Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return readings.last(14'100'000); }, 3000));
}

// With polling off, the wire carries the settings asked for and their read-backs, nothing else;
// rigctl, as a user would, finds the dummy rig where the client put it.
TEST(RigctldClient, SetsTheReceiverAndSendsNothingElse) {
    for (const bool setMode : {false, true}) {
        RigctldServer server;
        ASSERT_TRUE(server.Running());
        ASSERT_TRUE(server.Tune(7'030'000));
        RecordingProxy proxy(server.Port());
        Readings readings;
        RigctldClient client(addressOf(proxy.Address()), readings.sink(), onRequest);
        client.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000));
        std::string expected;
        if (setMode) {
            ModeSet mode;
            client.SetMode("CW", mode.sink());
            ASSERT_TRUE(mode.Wait());
            EXPECT_TRUE(mode.result);
            EXPECT_TRUE(server.Read("m").starts_with("CW\n")) << server.Read("m");
            expected += "M CW 0\n";
        }
        for (const std::int64_t hz : beaconHz) {
            FrequencySet set;
            client.SetFrequency(hz, set.sink());
            ASSERT_TRUE(set.Wait()) << hz;
            EXPECT_EQ(set.result, hz);
            EXPECT_EQ(set.calls, 1);
            EXPECT_TRUE(readings.last(hz)) << "the read-back is a reading too";
            EXPECT_EQ(server.Read("f"), std::to_string(hz) + "\n");
            expected += frequencyLines(hz);
        }
        QTest::qWait(600); // longer than an answer's wait and a retry: no poll, no reconnection
        EXPECT_EQ(proxy.Sent(), expected) << "mode set: " << setMode;
        EXPECT_EQ(proxy.Connections(), 1);
        EXPECT_EQ(readings.hz.size(), std::size(beaconHz));
    }
}

// Requests made while one is under way wait their turn; a newer frequency replaces one not yet
// sent, whose `done` gets nothing, and no `done` is called inside the call.
TEST(RigctldClient, RequestsWaitTheirTurn) {
    RigctldServer server;
    RecordingProxy proxy(server.Port());
    Readings readings;
    RigctldClient client(addressOf(proxy.Address()), readings.sink(), onRequest);
    client.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000));
    FrequencySet first, replaced, last;
    ModeSet mode;
    std::vector<std::string> order;
    const auto noted = [&order](const char* what, auto sink) {
        return [&order, what, sink](auto result) {
            order.push_back(what);
            sink(result);
        };
    };
    client.SetFrequency(beaconHz[0], noted("first", first.sink()));
    client.SetMode("CW", noted("mode", mode.sink()));
    client.SetFrequency(beaconHz[1], noted("replaced", replaced.sink()));
    client.SetFrequency(beaconHz[2], noted("last", last.sink()));
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(last.Wait());
    EXPECT_EQ(order, (std::vector<std::string>{"replaced", "first", "mode", "last"}));
    EXPECT_EQ(first.result, beaconHz[0]);
    EXPECT_EQ(replaced.result, std::nullopt);
    EXPECT_TRUE(mode.result);
    EXPECT_EQ(last.result, beaconHz[2]);
    EXPECT_EQ(proxy.Sent(), frequencyLines(beaconHz[0]) + "M CW 0\n" + frequencyLines(beaconHz[2]));
}

// Settings asked for at any moment while the client polls go between the polls, never across one:
// every answer is matched to its line, so the connection is never dropped.
TEST(RigctldClient, RequestsBetweenPolls) {
    RigctldServer server;
    RecordingProxy proxy(server.Port());
    Readings readings;
    RigctldClient client(addressOf(proxy.Address()), readings.sink(), quick);
    client.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000));
    for (std::size_t i = 0; i < std::size(beaconHz); ++i) {
        QTest::qWait(int(37 * i)); // at different points of the poll's round
        FrequencySet set;
        client.SetFrequency(beaconHz[i], set.sink());
        ASSERT_TRUE(set.Wait());
        EXPECT_EQ(set.result, beaconHz[i]);
    }
    EXPECT_EQ(proxy.Connections(), 1);
    std::istringstream wire(proxy.Sent());
    int settings = 0;
    bool readBackNext = false;
    for (std::string line; std::getline(wire, line);) {
        EXPECT_TRUE(line == "f" || (!readBackNext && line.starts_with("F "))) << line;
        readBackNext = line.starts_with("F ");
        settings += readBackNext;
    }
    EXPECT_EQ(settings, int(std::size(beaconHz)));
}

// A request while not connected gets nothing at once, from the event loop, never inside the call.
TEST(RigctldClient, RequestWithoutConnection) {
    const std::uint16_t port = FreeLoopbackPort();
    Readings readings;
    RigctldClient client(addressOf("localhost:" + std::to_string(port)), readings.sink(), quick);
    client.Start();
    FrequencySet set;
    set.result = 1;
    ModeSet mode;
    mode.result = true;
    client.SetFrequency(beaconHz[0], set.sink());
    client.SetMode("CW", mode.sink());
    EXPECT_EQ(set.calls + mode.calls, 0);
    EXPECT_TRUE(set.Wait(200));
    EXPECT_TRUE(mode.Wait(200));
    EXPECT_EQ(set.result, std::nullopt);
    EXPECT_FALSE(mode.result);
}

// A refusal keeps the connection; a server that does not answer in time, or answers garbage, is
// dropped and tried again. Every request gets nothing.
TEST(RigctldClient, RequestsRefusedOrUnanswered) {
    const struct {
        BrokenRigServer::Kind kind;
        const char* what;
        bool keptConnection;
    } cases[] = {
        {BrokenRigServer::Refusal, "refuses", true},
        {BrokenRigServer::ErrorReport, "reports an error", true},
        {BrokenRigServer::Silent, "never answers", false},
        {BrokenRigServer::Garbage, "answers garbage", false},
    };
    for (const auto& c : cases) {
        BrokenRigServer server(c.kind);
        Readings readings;
        RigctldClient client(addressOf(server.Address()), readings.sink(), onRequest);
        client.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000)) << c.what;
        FrequencySet set;
        set.result = 1;
        QElapsedTimer clock;
        clock.start();
        client.SetFrequency(beaconHz[0], set.sink());
        ASSERT_TRUE(set.Wait()) << c.what;
        EXPECT_EQ(set.result, std::nullopt) << c.what;
        if (c.kind == BrokenRigServer::Silent) {
            EXPECT_GE(clock.elapsed(), onRequest.answerMs - 50);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000)) << c.what;
        ModeSet mode;
        mode.result = true;
        client.SetMode("CW", mode.sink());
        ASSERT_TRUE(mode.Wait()) << c.what;
        EXPECT_FALSE(mode.result) << c.what;
        if (c.keptConnection) {
            EXPECT_EQ(server.Connections(), 1) << c.what;
            EXPECT_TRUE(client.Connected()) << c.what;
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return server.Connections() >= 3; }, 3000)) << c.what;
        }
        EXPECT_TRUE(readings.hz.empty()) << c.what;
    }
}

// A mode that is not one of rigctld's names, or a frequency out of range, gets a failure and
// nothing goes on the wire: no input can add a line or a command.
TEST(RigctldClient, BadRequestsSendNothing) {
    RigctldServer server;
    RecordingProxy proxy(server.Port());
    Readings readings;
    RigctldClient client(addressOf(proxy.Address()), readings.sink(), onRequest);
    client.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 3000));
    for (const std::string& bad : std::vector<std::string>{"CW\nT 1", "", "cw", "CW ", "CW 0\nF 1",
                                                           "XYZ", std::string("CW\0", 3)}) {
        ModeSet mode;
        mode.result = true;
        client.SetMode(bad, mode.sink());
        EXPECT_EQ(mode.calls, 0);
        ASSERT_TRUE(mode.Wait()) << bad;
        EXPECT_FALSE(mode.result) << bad;
    }
    for (const std::int64_t bad :
         {std::int64_t(0), std::int64_t(-14'100'000), std::int64_t(10'000'000'000),
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        FrequencySet set;
        set.result = 1;
        client.SetFrequency(bad, set.sink());
        EXPECT_EQ(set.calls, 0);
        ASSERT_TRUE(set.Wait()) << bad;
        EXPECT_EQ(set.result, std::nullopt) << bad;
    }
    QTest::qWait(100);
    EXPECT_EQ(proxy.Sent(), "");
    EXPECT_TRUE(client.Connected());
}

// A client destroyed with requests under way, waiting, or answered but not yet told, calls none of
// their `done`: they may refer to what was destroyed with it.
TEST(RigctldClient, DestroyedWithRequestsUnderWay) {
    BrokenRigServer server(BrokenRigServer::Silent);
    FrequencySet underWay, waiting;
    ModeSet refused;
    auto client = std::make_unique<RigctldClient>(
        addressOf(server.Address()), [](std::int64_t) {}, onRequest);
    client->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->Connected(); }, 3000));
    client->SetFrequency(beaconHz[0], underWay.sink());
    client->SetFrequency(beaconHz[1], waiting.sink());
    client->SetMode("cw", refused.sink());
    client.reset();
    QTest::qWait(onRequest.answerMs + 200);
    EXPECT_EQ(underWay.calls + waiting.calls + refused.calls, 0);
}
