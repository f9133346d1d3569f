// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig/rigctld_client.h"

#include "rig/band_follow.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcRig, "halvaro.rig", QtWarningMsg)

namespace {

// A name lookup is looked at this often while it runs in the resolver's own thread.
constexpr int lookupPollMs = 50;
// No answer to "f" is longer than this; more without a newline is not a rigctld.
constexpr std::size_t longestLine = 64;
// Read at most this much per wake-up, so a server that floods cannot hold the thread.
constexpr std::size_t readBudget = 4096;

std::vector<sockaddr_storage> addressesOf(const addrinfo* list) {
    std::vector<sockaddr_storage> out;
    for (const addrinfo* a = list; a; a = a->ai_next)
        if (a->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage s{};
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            out.push_back(s);
        }
    return out;
}

// Lets go of a notifier, also from within its own signal: disabled now, deleted once back in the
// event loop.
void release(std::unique_ptr<QSocketNotifier>& notifier) {
    if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
}

socklen_t lengthOf(const sockaddr_storage& s) {
    return s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

} // namespace

// A name lookup in a thread of its own, which it outlives if need be: a lookup that hangs is
// left to end by itself, and no other starts meanwhile.
struct RigctldClient::Lookup {
    std::mutex mutex;
    bool done = false;
    std::vector<sockaddr_storage> addresses;
};

std::optional<RigctldAddress> ParseRigctldAddress(std::string_view text) {
    std::string_view host = text, port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            return std::nullopt;
    }
    if (host.empty() || host.find_first_of(" \t[]/") != std::string_view::npos)
        return std::nullopt;
    unsigned value = RigctldDefaultPort;
    if (!port.empty()) {
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
    }
    return RigctldAddress{std::string(host), std::uint16_t(value)};
}

RigctldClient::RigctldClient(RigctldAddress address,
                             std::function<void(std::int64_t hz)> onFrequency, Timing timing,
                             QObject* parent)
    : QObject(parent), address_(std::move(address)), onFrequency_(std::move(onFrequency)),
      timing_(timing) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { timedOut(); });
}

RigctldClient::~RigctldClient() {
    drop(nullptr);
}

void RigctldClient::Start() {
    if (state_ == State::Idle && !timer_.isActive())
        attempt();
}

void RigctldClient::attempt() {
    next_ = 0;
    if (!addresses_.empty()) {
        connectNext();
        return;
    }
    const std::string port = std::to_string(address_.port);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // Names known without asking anyone: numeric addresses and this machine.
    const char* known[] = {address_.host.c_str(), nullptr};
    if (address_.host == "localhost") {
        known[0] = "127.0.0.1";
        known[1] = "::1";
    }
    for (const char* host : known) {
        addrinfo* list = nullptr;
        if (host && getaddrinfo(host, port.c_str(), &hints, &list) == 0) {
            for (const sockaddr_storage& s : addressesOf(list))
                addresses_.push_back(s);
            freeaddrinfo(list);
        }
    }
    if (!addresses_.empty()) {
        connectNext();
        return;
    }
    // Any other name is looked up in a thread of its own: a slow DNS never waits here.
    if (!lookup_) {
        lookup_ = std::make_shared<Lookup>();
        std::thread([lookup = lookup_, host = address_.host, port] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* list = nullptr;
            std::vector<sockaddr_storage> found;
            if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) == 0) {
                found = addressesOf(list);
                freeaddrinfo(list);
            }
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(found);
            lookup->done = true;
        }).detach();
    }
    state_ = State::Resolving;
    lookupPolls_ = 0;
    timer_.start(lookupPollMs);
}

void RigctldClient::resolved() {
    {
        const std::lock_guard lock(lookup_->mutex);
        if (!lookup_->done) {
            if (++lookupPolls_ * lookupPollMs < timing_.answerMs)
                timer_.start(lookupPollMs);
            else
                drop("name lookup too slow"); // looked at again at the next attempt
            return;
        }
        addresses_ = std::move(lookup_->addresses);
    }
    lookup_.reset();
    if (addresses_.empty()) {
        drop("name not found");
        return;
    }
    next_ = 0;
    connectNext();
}

void RigctldClient::connectNext() {
    while (next_ < addresses_.size()) {
        const sockaddr_storage& to = addresses_[next_++];
        fd_ = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            continue;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), lengthOf(to)) == 0) {
            connectDone();
            return;
        }
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            writeNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
            connect(writeNotifier_.get(), &QSocketNotifier::activated, this,
                    [this] { connectDone(); });
            timer_.start(timing_.answerMs);
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    drop("no server");
}

void RigctldClient::connectDone() {
    release(writeNotifier_);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd_);
        fd_ = -1;
        timer_.stop();
        connectNext();
        return;
    }
    qCDebug(lcRig) << "connected to" << address_.host.c_str() << address_.port;
    readNotifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] { readable(); });
    pending_.clear();
    ask();
}

void RigctldClient::ask() {
    if (::send(fd_, "f\n", 2, MSG_NOSIGNAL | MSG_DONTWAIT) != 2) {
        drop("request not sent");
        return;
    }
    state_ = State::Asking;
    timer_.start(timing_.answerMs);
}

void RigctldClient::readable() {
    char buffer[512];
    std::size_t budget = readBudget;
    while (fd_ >= 0 && budget > 0) {
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, budget), MSG_DONTWAIT);
        if (n == 0) {
            drop("server closed the connection");
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                drop("read failed");
            return;
        }
        budget -= std::size_t(n);
        for (std::string_view data(buffer, std::size_t(n)); !data.empty();) {
            const std::size_t end = data.find('\n');
            pending_.append(data.substr(0, end));
            if (pending_.size() > longestLine) {
                drop("answer too long");
                return;
            }
            if (end == std::string_view::npos)
                break;
            const std::string line = std::move(pending_);
            pending_.clear();
            if (!takeLine(line))
                return;
            data.remove_prefix(end + 1);
        }
    }
}

bool RigctldClient::takeLine(std::string_view line) {
    if (state_ != State::Asking) {
        drop("answer without a question");
        return false;
    }
    const std::optional<std::int64_t> hz = ParseFrequencyReply(line);
    if (!hz && !IsErrorReport(line)) {
        drop("not a frequency");
        return false;
    }
    state_ = State::Waiting;
    timer_.start(timing_.pollMs);
    if (hz)
        onFrequency_(*hz); // last: it may do anything, this object stays as it is
    return true;
}

void RigctldClient::drop(const char* why) {
    release(readNotifier_);
    release(writeNotifier_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pending_.clear();
    const bool wasConnected = Connected();
    state_ = State::Idle;
    if (!why) {
        timer_.stop();
        return;
    }
    if (wasConnected)
        qCDebug(lcRig) << "dropped:" << why;
    timer_.start(timing_.retryMs);
}

void RigctldClient::timedOut() {
    switch (state_) {
    case State::Idle:
        attempt();
        break;
    case State::Resolving:
        resolved();
        break;
    case State::Connecting:
        release(writeNotifier_);
        ::close(fd_);
        fd_ = -1;
        connectNext();
        break;
    case State::Waiting:
        ask();
        break;
    case State::Asking:
        drop("no answer");
        break;
    }
}
