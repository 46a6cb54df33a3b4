#include "ftp/engine/socket.hpp"

#include "ftp/engine/command_text.hpp"
#include "ftp/engine/socket_errors.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace velmora::ftp {

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == text.npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

} // namespace

TMSocket::TMSocket(Reactor& reactor) : reactor_(reactor) {}

TMSocket::~TMSocket() {
    closeQuietly();
}

void TMSocket::setServer(std::string_view server) {
    server_ = trimmed(server);
    serverIsNumeric_ = isNumericIPv4(server_);
}

void TMSocket::connect() {
    closeQuietly();
    lastError_ = 0;
    startTimeout();
    if (serverIsNumeric_) {
        connectNumeric(server_);
        return;
    }
    startLookup();
}

void TMSocket::startLookup() {
    phase_ = Phase::Resolving;
    if (onLookupStarted)
        onLookupStarted(server_);
    lookupTicket_ = std::make_shared<int>(0);
    std::weak_ptr<int> ticket = lookupTicket_;
    auto queue = reactor_.crossThreadQueue();
    // getaddrinfo() cannot be interrupted: it runs on its own thread and its answer is posted back.
    std::thread([this, ticket, queue, host = server_] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::string address;
        if (result == 0 && found != nullptr)
            address = addressText(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
        if (found != nullptr)
            ::freeaddrinfo(found);
        const int error = result == 0 && address.empty() ? sockerr::kNoData : socketErrorFromLookup(result);
        queue->post([this, ticket, error, address] {
            if (ticket.lock())
                lookupFinished(error, address);
        });
    }).detach();
}

void TMSocket::lookupFinished(int socketError, const std::string& address) {
    lookupTicket_.reset();
    if (socketError != 0) {
        stopTimeout();
        phase_ = Phase::Idle;
        lastError_ = socketError;
        if (onConnect)
            onConnect(socketError);
        return;
    }
    if (onResolved)
        onResolved(address);
    connectNumeric(address);
}

void TMSocket::connectNumeric(const std::string& address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    peerAddress_ = address;

    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int error = 0;
    if (!fd_)
        error = socketErrorFromErrno(errno);
    else if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
             errno != EINPROGRESS)
        error = socketErrorFromErrno(errno);
    if (error != 0) {
        stopTimeout();
        releaseHandle();
        lastError_ = error;
        if (onConnect)
            onConnect(error);
        return;
    }
    phase_ = Phase::Connecting;
    watch_ = reactor_.watch(fd_.get(), POLLOUT, [this](short revents) { handleEvents(revents); });
}

bool TMSocket::listen(const std::string& address, std::uint16_t listenPort) {
    closeQuietly();
    lastError_ = 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(listenPort);
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd_.get(), 2) != 0) {
        lastError_ = socketErrorFromErrno(errno);
        releaseHandle();
        return false;
    }
    phase_ = Phase::Listening;
    watch_ = reactor_.watch(fd_.get(), POLLIN, [this](short revents) { handleEvents(revents); });
    return true;
}

bool TMSocket::acceptFrom(TMSocket& listener) {
    closeQuietly();
    lastError_ = 0;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    fd_.reset(::accept4(listener.fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd_) {
        lastError_ = socketErrorFromErrno(errno);
        return false;
    }
    peerAddress_ = addressText(peer);
    phase_ = Phase::Connected;
    connected_ = true;
    watch_ = reactor_.watch(fd_.get(), POLLIN, [this](short revents) { handleEvents(revents); });
    updateEvents();
    return true;
}

std::size_t TMSocket::send(const char* data, std::size_t size) {
    if (!connected_) {
        lastError_ = sockerr::kNotConnected;
        return 0;
    }
    const ssize_t sent = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
    if (sent < 0) {
        lastError_ = socketErrorFromErrno(errno);
        return 0;
    }
    return static_cast<std::size_t>(sent);
}

std::size_t TMSocket::receive(char* buffer, std::size_t size) {
    if (!connected_) {
        lastError_ = sockerr::kNotConnected;
        return 0;
    }
    const ssize_t got = ::recv(fd_.get(), buffer, size, 0);
    if (got < 0) {
        lastError_ = socketErrorFromErrno(errno);
        return 0;
    }
    if (got == 0)
        endOfStream_ = true;
    return static_cast<std::size_t>(got);
}

void TMSocket::setWantWrite(bool want) {
    wantWrite_ = want;
    updateEvents();
}

void TMSocket::updateEvents() {
    if (watch_ != 0 && phase_ == Phase::Connected)
        reactor_.setEvents(watch_, static_cast<short>(POLLIN | (wantWrite_ ? POLLOUT : 0)));
}

void TMSocket::handleEvents(short revents) {
    switch (phase_) {
    case Phase::Connecting:
        connectFinished();
        return;
    case Phase::Listening:
        if ((revents & POLLIN) && onAccept)
            onAccept();
        return;
    case Phase::Connected:
        break;
    default:
        return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        stopTimeout();
        if (onRead)
            onRead();
        if (phase_ != Phase::Connected)
            return; // closed by the handler
        const bool failed = lastError_ != 0 && lastError_ != sockerr::kWouldBlock;
        if (endOfStream_ || failed) {
            releaseHandle();
            if (onClose)
                onClose();
            return;
        }
    }
    if ((revents & POLLOUT) && wantWrite_ && onWrite)
        onWrite();
}

void TMSocket::connectFinished() {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    stopTimeout();
    if (error != 0) {
        releaseHandle();
        lastError_ = socketErrorFromErrno(error);
        if (onConnect)
            onConnect(lastError_);
        return;
    }
    phase_ = Phase::Connected;
    connected_ = true;
    const int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    updateEvents();
    if (onConnect)
        onConnect(0);
}

void TMSocket::startTimeout() {
    stopTimeout();
    timeout_ = reactor_.startTimer(std::chrono::seconds(timeOutSeconds), [this] {
        timeout_ = 0;
        timedOut();
    });
}

void TMSocket::stopTimeout() {
    if (timeout_ != 0)
        reactor_.stopTimer(timeout_);
    timeout_ = 0;
}

void TMSocket::timedOut() {
    lookupTicket_.reset();
    releaseHandle();
    lastError_ = sockerr::kTimedOut;
    if (onTimeout)
        onTimeout();
}

void TMSocket::close() {
    const bool hadHandle = isOpen();
    closeQuietly();
    if (hadHandle && onClose)
        onClose();
}

void TMSocket::closeQuietly() {
    lookupTicket_.reset();
    stopTimeout();
    releaseHandle();
}

void TMSocket::releaseHandle() {
    if (watch_ != 0)
        reactor_.unwatch(watch_);
    watch_ = 0;
    fd_.reset();
    phase_ = Phase::Idle;
    connected_ = false;
    wantWrite_ = false;
    endOfStream_ = false;
}

std::string TMSocket::localAddress() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    return addressText(local);
}

std::uint16_t TMSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

} // namespace velmora::ftp
