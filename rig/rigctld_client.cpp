// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig/rigctld_client.h"

#include "rig/band_follow.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <charconv>

Q_LOGGING_CATEGORY(lcRig, "halvaro.rig", QtWarningMsg)

namespace {

// The read request, the only thing ever sent.
constexpr char readRequest[] = "f\n";
// No answer to "f" is longer than this; more without a newline is not a rigctld.
constexpr std::size_t longestLine = 64;
// Qt takes at most this much from the socket per wake-up, so a server that floods cannot hold
// the thread.
constexpr qsizetype readBudget = 4096;

} // namespace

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
    if (addresses_.isEmpty()) {
        // Names known without asking anyone: numeric addresses and this machine.
        const QString host = QString::fromStdString(address_.host);
        if (QHostAddress numeric; numeric.setAddress(host))
            addresses_ = {numeric};
        else if (host == QLatin1String("localhost"))
            addresses_ = {QHostAddress(QHostAddress::LocalHost),
                          QHostAddress(QHostAddress::LocalHostIPv6)};
    }
    if (!addresses_.isEmpty()) {
        connectNext();
        return;
    }
    // Any other name is looked up by Qt's resolver in a thread of its own: a slow DNS never waits
    // here. A look-up given up on ends by itself, and one for the same name waits behind it.
    state_ = State::Resolving;
    timer_.start(timing_.answerMs);
    lookupId_ = QHostInfo::lookupHost(
        QString::fromStdString(address_.host), this, [this](const QHostInfo& info) {
            lookupId_ = -1;
            if (state_ != State::Resolving)
                return;
            addresses_ =
                info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>{};
            if (addresses_.isEmpty()) {
                drop("name not found");
                return;
            }
            connectNext();
        });
}

// Tries the addresses in turn, each within the answer's time limit.
void RigctldClient::connectNext() {
    closeSocket();
    if (next_ >= addresses_.size()) {
        drop("no server");
        return;
    }
    state_ = State::Connecting;
    socket_ = new QTcpSocket(this);
    // A rigctld is reached directly, never through a proxy the desktop may name for the web.
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setReadBufferSize(readBudget);
    connect(socket_, &QTcpSocket::connected, this, [this] {
        qCDebug(lcRig) << "connected to" << address_.host.c_str() << address_.port;
        pending_.clear();
        ask();
    });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { readable(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (state_ == State::Connecting)
            connectNext();
        else
            drop(error == QAbstractSocket::RemoteHostClosedError ? "server closed the connection"
                                                                 : "connection failed");
    });
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { drop("server closed the connection"); });
    timer_.start(timing_.answerMs);
    socket_->connectToHost(addresses_[next_++], address_.port);
}

void RigctldClient::ask() {
    if (socket_->write(readRequest, qint64(sizeof readRequest - 1)) !=
        qint64(sizeof readRequest - 1)) {
        drop("request not sent");
        return;
    }
    state_ = State::Asking;
    timer_.start(timing_.answerMs);
}

void RigctldClient::readable() {
    char buffer[readBudget];
    const qint64 n = socket_->read(buffer, sizeof buffer);
    if (n < 0) {
        drop("read failed");
        return;
    }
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

// Lets go of the socket, also from within its own signal: silenced and closed now, deleted once
// back in the event loop.
void RigctldClient::closeSocket() {
    if (!socket_)
        return;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
}

void RigctldClient::drop(const char* why) {
    closeSocket();
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_); // looked up again at the next attempt
    lookupId_ = -1;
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
        drop("name look-up too slow");
        break;
    case State::Connecting:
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
