// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Servers for the receiver tests on a private loopback port: the real rigctld with its dummy rig,
// tuned by rigctl as a user would, stand-ins that misbehave in the ways a broken one can, and a
// proxy that records what a client sends.

#include "child_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A loopback socket listening on a port of the kernel's choosing.
inline int ListenOnLoopback(std::uint16_t port = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A port free at this moment.
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ListenOnLoopback();
    const std::uint16_t port = PortOf(fd);
    ::close(fd);
    return port;
}

// Whether something accepts connections on the port.
inline bool Accepting(std::uint16_t port, const std::string& host = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// rigctld with Hamlib's dummy rig (model 1), listening on the loopback only.
class RigctldServer {
public:
    explicit RigctldServer(std::uint16_t port = FreeLoopbackPort(), std::string host = "127.0.0.1")
        : port_(port), host_(std::move(host)) {
        Start();
    }

    // Returns once the server answers a read: it accepts connections a moment before its rig is
    // open, and drops what comes meanwhile.
    void Start() {
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "rigctld", "-m", "1", "-T", host_, "-t", std::to_string(port_)});
        for (int i = 0; i < 100 && !answersRead(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        settleAfterProbe();
    }
    void Stop() { server_.reset(); }
    bool Running() const {
        const bool running = server_ && server_->started() && Accepting(port_, host_);
        settleAfterProbe();
        return running;
    }
    // Tunes the dummy rig as a user would, through rigctl over the network.
    bool Tune(long long hz) const {
        return runToEnd({"rigctl", "-m", "2", "-r", host_ + ":" + std::to_string(port_), "F",
                         std::to_string(hz)}) == 0;
    }
    // What rigctl reads from the dummy rig over the network, one value a line: "f" the frequency,
    // "m" the mode and passband.
    std::string Read(const std::string& command) const {
        char path[] = "/tmp/rig_read_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0)
            return {};
        ::close(fd);
        ChildProcess({"rigctl", "-m", "2", "-r", host_ + ":" + std::to_string(port_), command},
                     path)
            .wait();
        std::ifstream in(path);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ::unlink(path);
        return text;
    }
    std::uint16_t Port() const { return port_; }
    std::string Address() const { return host_ + ":" + std::to_string(port_); }

private:
    // rigctld drops a connection made in the few milliseconds after its last client left (a
    // quarter of the time, measured; none 20 ms after): the client under test, connecting right
    // after a probe, would lose its first connection and a slot with it.
    static void settleAfterProbe() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
    bool answersRead() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
        char answer[64] = {};
        pollfd p{fd, POLLIN, 0};
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        ::send(fd, "f\n", 2, MSG_NOSIGNAL) == 2 && ::poll(&p, 1, 500) == 1 &&
                        ::recv(fd, answer, sizeof answer - 1, 0) > 0 && answer[0] >= '0' &&
                        answer[0] <= '9';
        ::close(fd);
        return ok;
    }

    std::uint16_t port_;
    std::string host_;
    std::unique_ptr<ChildProcess> server_;
};

// A server that accepts and then misbehaves; counts the connections and the bytes it was sent.
class BrokenRigServer {
public:
    enum Kind {
        Silent,      // accepts and never answers
        Garbage,     // answers every request with a line that is no frequency
        Flood,       // answers with endless bytes and no newline
        Chatter,     // answers each request twice
        ErrorReport, // answers as a rigctld whose rig does not respond
        Refusal,     // answers as a rigctld that refuses every command ("RPRT -1")
        Slow,        // answers rightly, but 1.5 s late
        Late,        // a rig of its own, set and read as rigctld does, each answer `lateMs` late
    };

    explicit BrokenRigServer(Kind kind, std::uint16_t port = 0, int lateMs = 1500)
        : kind_(kind), lateMs_(lateMs), listener_(ListenOnLoopback(port)) {
        thread_ = std::thread([this] { run(); });
    }
    ~BrokenRigServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(PortOf(listener_)); }
    int Connections() const { return connections_; }
    int Requests() const { return requests_; }

private:
    void run() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                fds.push_back({::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
                ++connections_;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[256];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + std::ptrdiff_t(i--));
                    continue;
                }
                requests_ += int(std::count(buffer, buffer + n, '\n'));
                answer(fds[i].fd, std::string(buffer, std::size_t(n)));
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }
    void answer(int fd, const std::string& request) {
        const auto say = [fd](const std::string& s) {
            return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        };
        switch (kind_) {
        case Silent:
            break;
        case Garbage:
            say("<html>not a rig</html>\n");
            break;
        case Flood:
            while (!stop_ && say(std::string(4096, 'x')) > 0) {
            }
            break;
        case Chatter:
            say("14100000\n14100000\n");
            break;
        case ErrorReport:
            say("RPRT -5\n");
            break;
        case Refusal:
            say("RPRT -1\n");
            break;
        case Slow:
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            say("14100000\n");
            break;
        case Late:
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs_));
            if (request.starts_with("F ")) {
                hz_ = std::stoll(request.substr(2));
                say("RPRT 0\n");
            } else if (request.starts_with("f")) {
                say(std::to_string(hz_) + "\n");
            } else {
                say("RPRT 0\n");
            }
            break;
        }
    }

    Kind kind_;
    int lateMs_;
    long long hz_ = 7'074'000;
    int listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0}, requests_{0};
    std::thread thread_;
};

// Forwards each connection on a loopback port of its own to a server on another loopback port, and
// keeps every byte the clients sent.
class RecordingProxy {
public:
    explicit RecordingProxy(std::uint16_t targetPort)
        : target_(targetPort), listener_(ListenOnLoopback()) {
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingProxy() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(PortOf(listener_)); }
    // All the clients sent so far, connection after connection.
    std::string Sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    int Connections() const { return connections_; }

private:
    struct Link {
        int client, server;
    };

    void run() {
        std::vector<Link> links;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Link& l : links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (std::size_t i = 0; i < links.size(); ++i) {
                const bool fromClient =
                    forward(fds[1 + 2 * i], links[i].client, links[i].server, true);
                const bool fromServer =
                    forward(fds[2 + 2 * i], links[i].server, links[i].client, false);
                if (!fromClient || !fromServer) {
                    ::close(links[i].client);
                    ::close(links[i].server);
                    links[i].client = -1;
                }
            }
            std::erase_if(links, [](const Link& l) { return l.client < 0; });
            if (fds[0].revents & POLLIN)
                accept(links);
        }
        for (const Link& l : links) {
            ::close(l.client);
            ::close(l.server);
        }
    }
    void accept(std::vector<Link>& links) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(target_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        links.push_back({client, server});
        ++connections_;
    }
    // Passes on what arrived on `from`; false once that side has closed.
    bool forward(const pollfd& p, int from, int to, bool record) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        char buffer[512];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        if (record) {
            const std::lock_guard lock(mutex_);
            sent_.append(buffer, std::size_t(n));
        }
        return ::send(to, buffer, std::size_t(n), MSG_NOSIGNAL) == n;
    }

    std::uint16_t target_;
    int listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string sent_;
    std::thread thread_;
};
