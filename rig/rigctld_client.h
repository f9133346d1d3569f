// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the receiver's frequency from a rigctld (Hamlib's rig daemon) over its text protocol about
// once a second, and on request sets it, without ever blocking the thread it lives on: a
// non-blocking socket watched by that thread's event loop, every wait bounded by a timer. Only
// three commands are ever sent: the read "f", and when asked for, the settings "F <hz>" and
// "M <mode> 0"; one line is under way at a time and its answer is matched to it. A server that is
// missing, hangs, disconnects or answers garbage is dropped quietly and tried again a few seconds
// later.

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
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
    // With pollMs 0 nothing is sent but what is asked for; a server that closes the connection is
    // still noticed at once and tried again after retryMs.
    struct Timing {
        int pollMs = 1000;   // from one answer to the next read; 0: no reading but those asked for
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

    // Sets the receiver's frequency ("F <hz>") and then reads it back ("f"). `done` is called
    // once, on this object's thread, always from the event loop (never from inside a call into
    // this object): with the frequency read back, or with nothing when `hz` is not above 0 and
    // below 10 GHz (nothing is sent then), the server refused the setting (an "RPRT" other than 0)
    // or could not read it back, did not answer in time, dropped, or when this client is not
    // connected at the moment of the call. The frequency read back also goes to `onFrequency`,
    // before `done`, as every reading does.
    // A request made while another is under way (or a poll's read) waits for it; a newer request
    // of the same kind replaces an older one not yet sent, whose `done` gets nothing. Requests
    // still waiting or under way when this client is destroyed are dropped without their `done`.
    void SetFrequency(std::int64_t hz,
                      std::function<void(std::optional<std::int64_t> readBack)> done);
    // Sets the receiver's mode ("M <mode> 0": the rig's default passband for it); `done` tells
    // whether rigctld reported success ("RPRT 0"). Only the upper-case mode names of rigctld
    // (CW, USB, LSB, AM, FM, RTTY...) are sent; anything else gets false with nothing sent. Same
    // rules of queueing and failure.
    void SetMode(const std::string& mode, std::function<void(bool ok)> done);

private:
    enum class State { Idle, Resolving, Connecting, Waiting, Asking };
    // The line under way while Asking.
    enum class Line { Poll, Set, ReadBack };

    struct Request {
        std::string command; // the setting's line, newline included
        bool setsFrequency = false;
        std::function<void(std::optional<std::int64_t>)> frequencyDone;
        std::function<void(bool)> modeDone;
    };

    void attempt();
    void resolved();
    void connectNext();
    void connectDone();
    void ask();
    bool send(std::string_view line, Line what);
    void enqueue(Request request);
    void nextRequest();
    void answered();
    void finish(Request request, std::optional<std::int64_t> readBack, bool ok);
    void fail(Request request) { finish(std::move(request), std::nullopt, false); }
    void readable();
    bool takeLine(std::string_view line);
    bool takeSettingReport(std::string_view line);
    void drop(const char* why);
    void timedOut();

    RigctldAddress address_;
    std::function<void(std::int64_t)> onFrequency_;
    Timing timing_;
    State state_ = State::Idle;
    Line line_ = Line::Poll;
    std::optional<Request> current_; // the request whose line is under way
    std::deque<Request> requests_;   // waiting: at most one of each kind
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
