// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig/rigctld_client.h"

#include "rig/band_follow.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcRig, "halvaro.rig", QtWarningMsg)

namespace {

// A name lookup is looked at this often while it runs in the resolver's own thread.
constexpr int lookupPollMs = 50;
// No answer to "f", "F" or "M" is longer than this; more without a newline is not a rigctld.
constexpr std::size_t longestLine = 64;
// Read at most this much per wake-up, so a server that floods cannot hold the thread.
constexpr std::size_t readBudget = 4096;
// A frequency to set lies above 0 and up to this, just below 10 GHz: beyond any receiver here.
constexpr std::int64_t highestFrequencyHz = 10'000'000'000 - 1;

// The modes a rigctld knows by these names; only these are ever sent, so that no input can slip
// a space, a newline or a second command onto the wire.
bool isModeName(std::string_view mode) {
    static constexpr std::string_view names[] = {
        "AM",  "CW",     "USB",    "LSB",   "RTTY",   "FM",    "WFM",     "CWR",     "RTTYR",
        "AMS", "PKTLSB", "PKTUSB", "PKTFM", "PKTFMN", "PKTAM", "ECSSUSB", "ECSSLSB", "FAX",
        "SAM", "SAL",    "SAH",    "DSB",   "FMN",    "AMN",   "CWN",     "PSK",     "PSKR"};
    return std::find(std::begin(names), std::end(names), mode) != std::end(names);
}

// The code of a rigctld's report on a command ("RPRT 0" when done, "RPRT -1" refused...);
// nothing for any other line.
std::optional<int> reportCode(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    if (!line.starts_with("RPRT "))
        return std::nullopt;
    line.remove_prefix(5);
    int code = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), code);
    if (error != std::errc() || end != line.data() + line.size())
        return std::nullopt;
    return code;
}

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
    if (timing_.pollMs > 0) {
        ask();
    } else {
        state_ = State::Waiting;
        timer_.stop();
    }
}

void RigctldClient::ask() {
    send("f\n", Line::Poll);
}

bool RigctldClient::send(std::string_view line, Line what) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        ssize_t(line.size())) {
        drop("request not sent");
        return false;
    }
    state_ = State::Asking;
    line_ = what;
    timer_.start(timing_.answerMs);
    return true;
}

void RigctldClient::SetFrequency(std::int64_t hz,
                                 std::function<void(std::optional<std::int64_t>)> done) {
    Request request;
    request.setsFrequency = true;
    request.frequencyDone = std::move(done);
    if (hz <= 0 || hz > highestFrequencyHz) {
        qCDebug(lcRig) << "frequency not set:" << hz << "Hz";
        fail(std::move(request));
        return;
    }
    request.command = "F " + std::to_string(hz) + "\n";
    enqueue(std::move(request));
}

void RigctldClient::SetMode(const std::string& mode, std::function<void(bool)> done) {
    Request request;
    request.modeDone = std::move(done);
    if (!isModeName(mode)) {
        qCDebug(lcRig) << "not a mode:" << mode.c_str();
        fail(std::move(request));
        return;
    }
    request.command = "M " + mode + " 0\n";
    enqueue(std::move(request));
}

void RigctldClient::enqueue(Request request) {
    if (!Connected()) {
        fail(std::move(request));
        return;
    }
    const auto sameKind = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) {
        return r.setsFrequency == request.setsFrequency;
    });
    if (sameKind != requests_.end()) {
        fail(std::move(*sameKind));
        requests_.erase(sameKind);
    }
    requests_.push_back(std::move(request));
    if (state_ == State::Waiting)
        nextRequest();
}

void RigctldClient::nextRequest() {
    current_ = std::move(requests_.front());
    requests_.pop_front();
    send(current_->command, Line::Set);
}

// Connected, with nothing under way: the next request at once, else the next poll in due time.
void RigctldClient::answered() {
    state_ = State::Waiting;
    if (!requests_.empty())
        nextRequest();
    else if (timing_.pollMs > 0)
        timer_.start(timing_.pollMs);
    else
        timer_.stop();
}

// Always through the event loop: `done` may call this object again, or destroy it by deleteLater.
void RigctldClient::finish(Request request, std::optional<std::int64_t> readBack, bool ok) {
    QMetaObject::invokeMethod(
        this,
        [request = std::move(request), readBack, ok] {
            if (request.frequencyDone)
                request.frequencyDone(readBack);
            if (request.modeDone)
                request.modeDone(ok);
        },
        Qt::QueuedConnection);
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
    if (line_ == Line::Set)
        return takeSettingReport(line);
    const std::optional<std::int64_t> hz = ParseFrequencyReply(line);
    if (!hz && !IsErrorReport(line)) {
        drop("not a frequency");
        return false;
    }
    if (line_ == Line::ReadBack)
        finish(*std::exchange(current_, std::nullopt), hz, hz.has_value());
    answered();
    if (hz)
        onFrequency_(*hz); // last: it may do anything, this object stays as it is
    return fd_ >= 0;
}

// The answer to "F" or "M": a frequency set is read back next; a refusal keeps the connection.
bool RigctldClient::takeSettingReport(std::string_view line) {
    const std::optional<int> code = reportCode(line);
    if (!code) {
        drop("not a report");
        return false;
    }
    if (*code == 0 && current_->setsFrequency)
        return send("f\n", Line::ReadBack);
    finish(*std::exchange(current_, std::nullopt), std::nullopt, *code == 0);
    answered();
    return fd_ >= 0;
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
    std::optional<Request> current = std::exchange(current_, std::nullopt);
    std::deque<Request> waiting = std::exchange(requests_, {});
    if (!why) {
        timer_.stop();
        return;
    }
    if (current)
        fail(std::move(*current));
    for (Request& request : waiting)
        fail(std::move(request));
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
