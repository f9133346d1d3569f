// SPDX-License-Identifier: GPL-3.0-or-later
// Band hopping with a slow receiver, end to end, in real time: the hopper retunes a rig that takes
// its time over each command (in front of Hamlib's rigctld with its dummy rig), and the audio of
// whichever band that rig is on at each instant is stamped by the clock, fed to the slot cutter in
// capture-sized blocks, and each slot the hopper hands on is planned there. The figure is the
// share of the slots asked for that were measured, for both patterns at once. Not a test; run
//   build/default/bench/listening/hop_bench [slots] [ms per command] [jitter ms]
// (30 slots, 300 ms, +-100 ms: a set-and-read of 600 ms on average; five minutes or so).

#include "app/band_hopping.h"
#include "beacon_signal/beacon_signal.h"
#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "draws_and_shares.h"
#include "listen/slot_cutter.h"
#include "rig/band_follow.h"
#include "rig_servers.h"

#include <QCoreApplication>
#include <QTimer>

#include <array>
#include <cstdio>
#include <limits>
#include <set>

namespace {

constexpr int rate = 12000;
constexpr double pitchHz = 700;
constexpr std::size_t blockMs = 100; // the capture's fragments
constexpr double goal = 0.90;

double nowMs() {
    return double(SystemClock().Now().utcMs);
}

void sleepMs(double ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(ms * 1000)));
}

// A receiver slow to be set and read, with rigctld behind it: each line from the client waits
// (the rig's own time, drawn anew for each command) before it goes on to the rigctld, whose answer
// comes straight back. Keeps when the rig went to which frequency, and each set-and-read time.
class SlowRig {
public:
    SlowRig(std::uint16_t rigctldPort, double perCommandMs, double jitterMs, std::uint64_t seed)
        : rigctldPort_(rigctldPort), perCommandMs_(perCommandMs), jitterMs_(jitterMs), draw_(seed),
          listener_(ListenOnLoopback()) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowRig() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(PortOf(listener_)); }

    // The receiver's band from each instant on (UTC ms); nothing: off the beacon bands.
    std::vector<std::pair<double, std::optional<int>>> Bands() const {
        const std::lock_guard lock(mutex_);
        return bands_;
    }
    // From each "F" received to the answer to the "f" after it, ms.
    std::vector<double> SetAndReadMs() const {
        const std::lock_guard lock(mutex_);
        return setAndRead_;
    }

private:
    void run() {
        int client = -1, rigctld = -1;
        std::string pending;
        while (!stop_) {
            std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {client, POLLIN, 0}}};
            if (::poll(fds.data(), client >= 0 ? 2 : 1, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) { // one client at a time, the latest
                ::close(client);
                ::close(rigctld);
                client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                rigctld = connectToRigctld();
                pending.clear();
                continue;
            }
            if (client < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[256];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                ::close(client);
                ::close(rigctld);
                client = rigctld = -1;
                continue;
            }
            pending.append(buffer, std::size_t(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!pass(line, client, rigctld)) {
                    ::close(client);
                    ::close(rigctld);
                    client = rigctld = -1;
                    break;
                }
            }
        }
        ::close(client);
        ::close(rigctld);
    }

    int connectToRigctld() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(rigctldPort_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // One command through the rig: its time, then rigctld's one-line answer back to the client.
    bool pass(const std::string& line, int client, int rigctld) {
        const double received = nowMs();
        sleepMs(perCommandMs_ + draw_.Symmetric(jitterMs_));
        const std::string out = line + "\n";
        if (rigctld < 0 ||
            ::send(rigctld, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
            return false;
        std::string answer;
        while (answer.find('\n') == std::string::npos) {
            pollfd p{rigctld, POLLIN, 0};
            char buffer[128];
            if (::poll(&p, 1, 2000) != 1)
                return false;
            const ssize_t n = ::recv(rigctld, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            answer.append(buffer, std::size_t(n));
        }
        {
            const std::lock_guard lock(mutex_);
            if (line.starts_with("F ") && answer.starts_with("RPRT 0")) {
                bands_.emplace_back(nowMs(), BandAtFrequency(std::stoll(line.substr(2))));
                setFrom_ = received;
            } else if (line == "f" && setFrom_) {
                setAndRead_.push_back(nowMs() - *setFrom_);
                setFrom_.reset();
            }
        }
        return ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) == ssize_t(answer.size());
    }

    std::uint16_t rigctldPort_;
    double perCommandMs_, jitterMs_;
    Draw draw_;
    int listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<double, std::optional<int>>> bands_{{-1e300, std::nullopt}};
    std::vector<double> setAndRead_;
    std::optional<double> setFrom_;
    std::thread thread_;
};

struct Planned {
    std::int64_t slot;
    int band;
    double fromMs;
};

// One receiver hopping with its own rig and its own listening: the audio of the band the rig is on
// at each instant, cut as live listening cuts it, on a thread of its own as the worker is.
struct Lane {
    HopPattern pattern;
    RigctldServer rigctld;
    SlowRig rig;
    BandHopping hopper;
    std::mutex mutex;
    std::vector<Planned> plans; // handed on, not yet given to the cutter
    std::vector<Planned> handedOn;
    std::vector<SlotResult> results;
    std::set<QString> said;
    std::thread listening;

    Lane(HopPattern p, double perCommandMs, double jitterMs, std::uint64_t seed)
        : pattern(p), rig(rigctld.Port(), perCommandMs, jitterMs, seed),
          hopper(*ParseRigctldAddress(rig.Address()), SystemClock()) {
        QObject::connect(&hopper, &BandHopping::slotTuned,
                         [this](qint64 slot, int band, qint64 atMs) {
                             const std::lock_guard lock(mutex);
                             plans.push_back({slot, band, double(atMs)});
                             handedOn.push_back(plans.back());
                         });
        QObject::connect(&hopper, &BandHopping::stateChanged, [this](const QString& why) {
            if (!why.isEmpty())
                said.insert(why);
        });
    }

    void Listen(double fromMs, double untilMs, std::uint64_t seed) {
        listening = std::thread([this, fromMs, untilMs, seed] { listen(fromMs, untilMs, seed); });
    }

private:
    void listen(double t0, double until, std::uint64_t seed) {
        // A stream per band with its scheduled stations, and one of noise alone for off the bands.
        std::vector<std::unique_ptr<BeaconSignal>> bands;
        Draw draw(seed);
        for (int b = 0; b <= BandCount; ++b) {
            bands.push_back(std::make_unique<BeaconSignal>(Settings{
                .sampleRate = rate, .pitchHz = pitchHz, .seed = seed + 1 + std::uint64_t(b)}));
            if (b == BandCount)
                break;
            for (std::int64_t slot = (std::int64_t(t0) / MsPerSlot + 1) * MsPerSlot; slot < until;
                 slot += MsPerSlot)
                bands[std::size_t(b)]->AddStation(
                    double(slot) - t0,
                    {ScheduledCallSign(slot, b), 0, draw.Symmetric(50), draw.Symmetric(30)});
        }
        SlotCutter cutter(rate, pitchHz);
        cutter.Tune(std::nullopt, -std::numeric_limits<double>::infinity()); // planned slots only
        std::int64_t rendered = 0;
        std::vector<std::vector<float>> streams(bands.size());
        for (auto tick = std::chrono::steady_clock::now();;) {
            tick += std::chrono::milliseconds(blockMs);
            std::this_thread::sleep_until(tick);
            const double now = nowMs();
            const auto total = std::int64_t((now - t0) * rate / 1000);
            if (total <= rendered)
                continue;
            const auto count = std::size_t(total - rendered);
            for (std::size_t b = 0; b < bands.size(); ++b)
                streams[b] = bands[b]->Render(count);
            const auto on = rig.Bands();
            std::vector<float> block(count);
            auto at = on.begin();
            for (std::size_t i = 0; i < count; ++i) {
                const double t = t0 + double(rendered + std::int64_t(i)) * 1000 / rate;
                while (at + 1 != on.end() && (at + 1)->first <= t)
                    ++at;
                block[i] = streams[std::size_t(at->second.value_or(BandCount))][i];
            }
            {
                const std::lock_guard lock(mutex);
                for (const Planned& p : plans)
                    cutter.Plan(p.slot, p.band, p.fromMs);
                plans.clear();
            }
            for (const SlotResult& r : cutter.Feed(block, t0 + double(rendered) * 1000 / rate))
                results.push_back(r);
            rendered = total;
            if (now > until)
                break;
        }
    }
};

double meanOf(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int slotCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const double perCommandMs = argc > 2 ? std::max(0.0, std::atof(argv[2])) : 300;
    const double jitterMs = argc > 3 ? std::clamp(std::atof(argv[3]), 0.0, perCommandMs) : 100;

    const HopPattern patterns[] = {HopPattern::FollowStation, HopPattern::BandPerCycle};
    std::vector<std::unique_ptr<Lane>> lanes;
    for (std::size_t i = 0; i < std::size(patterns); ++i) {
        lanes.push_back(std::make_unique<Lane>(patterns[i], perCommandMs, jitterMs, 11 + 7 * i));
        if (!lanes.back()->rigctld.Running()) {
            std::fprintf(stderr, "hop_bench: rigctld (Hamlib's utilities) does not start\n");
            return 1;
        }
        lanes.back()->rigctld.Tune(7'074'000); // off the beacon bands to begin with
    }

    // Hopping starts 2 s before a slot; that slot and the next ones are asked for.
    const double start = nowMs();
    const std::int64_t first = (std::int64_t(start) + 3000 + MsPerSlot - 1) / MsPerSlot * MsPerSlot;
    const std::int64_t last = first + std::int64_t(slotCount - 1) * MsPerSlot;
    const double until = double(last + MsPerSlot) + SlotCutter::LatePlanMs + 1000;
    std::printf("Band hopping, %d slots from %lld on each pattern, a rig taking %.0f +- %.0f ms a "
                "command (%.0f ms a set-and-read on average), rigctld -m 1 behind it; ~%.0f s\n",
                slotCount, static_cast<long long>(first), perCommandMs, jitterMs, 2 * perCommandMs,
                (until - start) / 1000);
    std::fflush(stdout);
    for (std::size_t i = 0; i < lanes.size(); ++i)
        lanes[i]->Listen(start, until, 100 + i);
    QTimer::singleShot(int(double(first) - 2000 - nowMs()), [&] {
        for (auto& lane : lanes)
            lane->hopper.Start(lane->pattern, true);
    });
    QTimer::singleShot(int(until - nowMs()), [&] {
        for (auto& lane : lanes)
            lane->hopper.Stop();
        app.quit();
    });
    app.exec();

    for (auto& lane : lanes) {
        lane->listening.join();
        const auto asked = [&](std::int64_t slot) { return slot >= first && slot <= last; };
        int handedOn = 0, lateReadBack = 0;
        for (const Planned& p : lane->handedOn)
            if (asked(p.slot)) {
                ++handedOn;
                lateReadBack += p.fromMs > double(p.slot);
            }
        int measured = 0, heard = 0, offPattern = 0;
        for (const SlotResult& r : lane->results)
            if (asked(r.slotStartUtcMs)) {
                ++measured;
                heard += r.heard;
                offPattern += r.band != HopBand(lane->pattern, r.slotStartUtcMs);
            }
        const std::vector<double> times = lane->rig.SetAndReadMs();
        const double share = double(measured) / slotCount;
        const bool met = share >= goal;
        std::printf("\n%-8s slots measured %d of %d = %5.1f %%   goal >= %.0f %%: %s\n",
                    HopPatternName(lane->pattern).data(), measured, slotCount, 100 * share,
                    100 * goal, Verdict(met));
        std::printf(
            "         handed on %d (%d read back after the slot began), heard %d, on a band "
            "off the pattern %d\n",
            handedOn, lateReadBack, heard, offPattern);
        std::printf(
            "         lost: %d not reached in time, %d handed on but cut without a result\n",
            slotCount - handedOn, handedOn - measured);
        std::printf(
            "         set-and-read at the rig: %zu times, mean %.0f ms, range %.0f..%.0f ms; "
            "lead at the end %lld ms\n",
            times.size(), meanOf(times),
            times.empty() ? 0 : *std::min_element(times.begin(), times.end()),
            times.empty() ? 0 : *std::max_element(times.begin(), times.end()),
            static_cast<long long>(lane->hopper.LeadMs()));
        for (const QString& why : lane->said)
            std::printf("         said: %s\n", why.toUtf8().constData());
    }
    return 0;
}
