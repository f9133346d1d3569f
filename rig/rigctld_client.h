// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the receiver's frequency from a rigctld (Hamlib's rig daemon) over its text protocol about
// once a second, without ever blocking the thread it lives on: a non-blocking socket watched by
// that thread's event loop, every wait bounded by a timer. The only thing ever sent is the read
// request "f". A server that is missing, hangs, disconnects or answers garbage is dropped quietly
// and tried again a few seconds later.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

class QSocketNotifier;

struct RigctldAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RigctldAddress&) const = default;
};

inline constexpr std::uint16_t RigctldDefaultPort = 4532;

// "host:port", "[v6 address]:port" or a host alone (the default port). Nothing when malformed.
std::optional<RigctldAddress> ParseRigctldAddress(std::string_view text);

class RigctldClient : public QObject {
public:
    struct Timing {
        int pollMs = 1000;   // from one answer to the next request
        int answerMs = 2000; // longest wait for a connection or an answer
        int retryMs = 3000;  // pause before trying a dropped or missing server again
    };

    RigctldClient(RigctldAddress address, std::function<void(std::int64_t hz)> onFrequency,
                  Timing timing, QObject* parent = nullptr);
    RigctldClient(RigctldAddress address, std::function<void(std::int64_t hz)> onFrequency,
                  QObject* parent = nullptr)
        : RigctldClient(std::move(address), std::move(onFrequency), Timing{}, parent) {}
    ~RigctldClient() override;

    // The first attempt; later ones follow by themselves.
    void Start();
    // Connected to a server that answers.
    bool Connected() const { return state_ == State::Waiting || state_ == State::Asking; }

private:
    enum class State { Idle, Resolving, Connecting, Waiting, Asking };

    void attempt();
    void resolved();
    void connectNext();
    void connectDone();
    void ask();
    void readable();
    bool takeLine(std::string_view line);
    void drop(const char* why);
    void timedOut();

    RigctldAddress address_;
    std::function<void(std::int64_t)> onFrequency_;
    Timing timing_;
    State state_ = State::Idle;
    QTimer timer_; // the one wait under way: retry, resolution, connection, answer or next poll
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> readNotifier_, writeNotifier_;
    std::string pending_; // an answer's bytes before its newline
    std::vector<sockaddr_storage> addresses_;
    std::size_t next_ = 0; // the address to try next
    struct Lookup;
    std::shared_ptr<Lookup> lookup_; // a name lookup under way
    int lookupPolls_ = 0;
};
