// SPDX-License-Identifier: GPL-3.0-or-later
// The client against the real rigctld (Hamlib's dummy rig) and against servers that misbehave.

#include "rig/rigctld_client.h"
#include "rig_servers.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <netdb.h>

namespace {

// Short waits, so that each case sees several rounds of asking, dropping and retrying.
constexpr RigctldClient::Timing quick{200, 500, 300};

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
