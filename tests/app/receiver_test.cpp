// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the machine's clock with its own timer running, beside a real rigctld (Hamlib's
// dummy rig, tuned with rigctl) or a broken stand-in named by HALVARO_RIGCTLD.

#include "app/unit1.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "map_fixture.h"
#include "message_log.h"
#include "rig_servers.h"

#include <QTabBar>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

// The window as started by a user, the receiver's server named in the environment.
struct LiveWindow {
    explicit LiveWindow(const std::string& rigctld) {
        qputenv("HALVARO_RIGCTLD", QByteArray::fromStdString(rigctld));
        form = std::make_unique<TForm1>();
        // Every once-a-second tick's clock caption, to see that the tick keeps its time.
        QObject::connect(form->Timer1, &QTimer::timeout, [this] {
            if (form->Mark->isHidden())
                captions << form->StatusBar->Caption();
        });
        form->show();
    }
    ~LiveWindow() { qunsetenv("HALVARO_RIGCTLD"); }

    int tab() const { return form->TabControl1->currentIndex(); }
    // ShowBeacon ran for the tab: the call sign shown is the station on its band now.
    bool showsStationOf(int band) const {
        const int now = BeaconIndexAt(SystemClock().Now().localMsOfDay, band);
        const auto& b = Beacons[std::size_t(now)];
        return form->StatusBar->Panel(1)->Text() ==
               QString::fromLatin1(b.CallSign.data(), qsizetype(b.CallSign.size()));
    }
    void click(int band) {
        QTest::mouseClick(form->TabControl1, Qt::LeftButton, {},
                          form->TabControl1->tabRect(band).center());
    }
    // Every second shown once, in turn, since the window opened: no tick late or lost.
    void expectEverySecond() const {
        // A short test may end before its third whole second: let the clock reach it.
        (void)QTest::qWaitFor([this] { return captions.size() >= 3; }, 3000);
        ASSERT_GE(captions.size(), 3);
        for (qsizetype i = 1; i < captions.size(); ++i) {
            const QTime a = QTime::fromString(captions[i - 1], QStringLiteral("H:mm:ss 'UTC'"));
            const QTime b = QTime::fromString(captions[i], QStringLiteral("H:mm:ss 'UTC'"));
            EXPECT_EQ(a.secsTo(b), 1)
                << captions[i - 1].toStdString() << " then " << captions[i].toStdString();
        }
    }

    MapFolder folder;
    std::unique_ptr<TForm1> form;
    QStringList captions;
};

} // namespace

TEST(Receiver, TabFollowsTheReceiver) {
    RigctldServer rig;
    ASSERT_TRUE(rig.Running());
    LiveWindow w(rig.Address());
    const struct {
        long long hz;
        int band;
    } tunings[] = {{18'110'000, 1}, {14'100'000, 0}, {21'153'000, 2},
                   {24'930'000, 3}, {28'196'000, 4}, {14'099'000, 0}};
    for (const auto& t : tunings) {
        ASSERT_TRUE(rig.Tune(t.hz));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.tab() == t.band; }, 2000)) << t.hz;
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.showsStationOf(t.band); }, 500)) << t.hz;
    }
    // Off the beacon frequencies the tab stays.
    ASSERT_TRUE(rig.Tune(7'074'000));
    QTest::qWait(2500);
    EXPECT_EQ(w.tab(), 0);
    // A click is honoured while the receiver stays, and until it moves to another beacon band.
    ASSERT_TRUE(rig.Tune(24'930'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tab() == 3; }, 2000));
    w.click(1);
    ASSERT_EQ(w.tab(), 1);
    EXPECT_TRUE(w.showsStationOf(1));
    QTest::qWait(2500);
    EXPECT_EQ(w.tab(), 1);
    ASSERT_TRUE(rig.Tune(28'200'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tab() == 4; }, 2000));
    w.expectEverySecond();
}

TEST(Receiver, ServerKilledAndRestarted) {
    RigctldServer rig;
    ASSERT_TRUE(rig.Tune(21'150'000));
    LiveWindow w(rig.Address());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tab() == 2; }, 2000));
    rig.Stop();
    QTest::qWait(2000);
    EXPECT_EQ(w.tab(), 2);
    rig.Start();
    ASSERT_TRUE(rig.Running());
    ASSERT_TRUE(rig.Tune(18'110'000));
    // Tried again within a few seconds, then followed as before.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tab() == 1; }, 6000));
    w.expectEverySecond();
}

// A server that hangs or talks nonsense changes nothing, and the tick keeps its time.
TEST(Receiver, BrokenServersLeaveTheWindowAlone) {
    for (BrokenRigServer::Kind kind : {BrokenRigServer::Silent, BrokenRigServer::Garbage}) {
        BrokenRigServer server(kind);
        LiveWindow w(server.Address());
        w.click(2);
        QTest::qWait(6000);
        EXPECT_GE(server.Connections(), 2) << kind; // dropped and tried again
        EXPECT_EQ(w.tab(), 2) << kind;
        w.expectEverySecond();
    }
}

// No server at all: nothing changes and nothing is said.
TEST(Receiver, NoServer) {
    LiveWindow w("127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    w.click(3);
    QTest::qWait(4000);
    EXPECT_EQ(w.tab(), 3);
    w.expectEverySecond();
}

// A malformed address is named in a clear message, once; the window carries on without following.
TEST(Receiver, MalformedAddressIsReported) {
    QStringList warnings;
    {
        const MessageLog log;
        {
            LiveWindow w("localhost:port");
            EXPECT_TRUE(QTest::qWaitFor([&] { return !log.Warnings().isEmpty(); }, 2000));
            QTest::qWait(1000);
            EXPECT_EQ(w.tab(), 0);
        }
        warnings = log.Warnings();
    }
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(
        warnings[0].startsWith(QStringLiteral("HALVARO_RIGCTLD=localhost:port is not host:port")));
}
