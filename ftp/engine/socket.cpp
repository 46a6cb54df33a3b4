/*
 * Wraps a non-blocking TCP socket, optionally under OpenSSL TLS, and drives it from the Reactor's
 * events. connect() resolves a name on a helper thread, tries each address in turn under one
 * timeout and reports through onConnect; listen() and acceptFrom() serve the passive side;
 * startTls() runs the handshake step by step as the socket becomes ready. phase_ decides what
 * handleEvents() does with each poll result, and releaseHandle() is where TLS is shut down, the
 * watch dropped and the descriptor closed. Results reach the owner through the on… callbacks, with
 * errors kept in lastError_ as sockerr codes.
 */
#include "ftp/engine/socket.hpp"

#include "ftp/engine/command_text.hpp"
#include "ftp/engine/socket_errors.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace velmora::ftp {

namespace {

// Trims only spaces: "  ftp.host  " gives "ftp.host", and an all-blank text gives an empty string.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == text.npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The numeric text of an IPv4 or IPv6 socket address ("127.0.0.1", "::1").
std::string addressText(const sockaddr_storage& address) {
    // INET6_ADDRSTRLEN fits either family; any family other than IPv6 is read as IPv4.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    return text;
}

std::uint16_t portOf(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                               : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The socket address of a numeric IPv4 or IPv6 text and a port; its length is 0 for any other text.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// IPv4 is tried first on zeroed storage, so unused fields stay zero; "::1" fails as IPv4 and fills
// the IPv6 form instead.
SocketAddress socketAddress(const std::string& address, std::uint16_t port) {
    SocketAddress result;
    auto& v4 = reinterpret_cast<sockaddr_in&>(result.storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(result.storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        result.length = sizeof v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        result.length = sizeof v6;
    }
    return result;
}

// TLS writes through the socket with write(), which raises SIGPIPE on a connection the peer has closed:
// the signal is blocked while OpenSSL works and a SIGPIPE it raised is taken away, so that a program that
// keeps the default action does not die of it.
class SigpipeGuard {
public:
    // A SIGPIPE that was already pending before the guard is left for its owner to receive.
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeGuard() {
        // Collects, without waiting, any SIGPIPE raised while it was blocked, so none is delivered
        // when the old mask comes back.
        if (!wasPending_) {
            const timespec noWait{0, 0};
            while (::sigtimedwait(&pipe_, nullptr, &noWait) > 0) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool wasPending_ = false;
};

} // namespace

void TMSocket::SslFree::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

TMSocket::TMSocket(Reactor& reactor) : reactor_(reactor) {}

TMSocket::~TMSocket() {
    closeQuietly();
    // Dropping alive_ makes any posted readReady() call that holds a weak copy do nothing after
    // destruction.
    alive_.reset();
}

void TMSocket::setServer(std::string_view server) {
    // Blanks and brackets are removed, so " [::1] " becomes "::1", counts as numeric and skips the
    // lookup.
    server_ = withoutBrackets(trimmed(server));
    serverIsNumeric_ = isNumericIPv4(server_) || isNumericIPv6(server_);
}

void TMSocket::connect() {
    closeQuietly();
    lastError_ = 0;
    // One timeout covers the lookup and every connect attempt that follows.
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
    // The thread keeps only a weak copy of the ticket. closeQuietly(), timedOut() or a new connect
    // reset it, and the posted answer then does nothing, including touching this object.
    lookupTicket_ = std::make_shared<int>(0);
    std::weak_ptr<int> ticket = lookupTicket_;
    auto queue = reactor_.crossThreadQueue();
    // getaddrinfo() cannot be interrupted: it runs on its own thread and its answer is posted back.
    std::thread([this, ticket, queue, host = server_] {
        // IPv6 and IPv4 addresses, in the order the system prefers them. No AI_ADDRCONFIG: it counts no
        // loopback address, so where ::1 is the only IPv6 address a name of ::1 would come back as 127.0.0.1;
        // an address that cannot be reached is passed over for the next one.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        // When the lookup fails, found stays null and the loop does not run.
        for (const addrinfo* each = result == 0 ? found : nullptr; each != nullptr; each = each->ai_next) {
            if (each->ai_family != AF_INET && each->ai_family != AF_INET6)
                continue;
            sockaddr_storage storage{};
            // Copies no more than the storage holds, whatever length the system reports.
            std::memcpy(&storage, each->ai_addr, std::min<std::size_t>(each->ai_addrlen, sizeof storage));
            addresses.push_back(addressText(storage));
        }
        if (found != nullptr)
            ::freeaddrinfo(found);
        // A lookup that succeeds but yields no IPv4 or IPv6 address reports no data instead of
        // success.
        const int error = result == 0 && addresses.empty() ? sockerr::kNoData : socketErrorFromLookup(result);
        // Posted through the cross-thread queue, so lookupFinished() runs on the reactor's thread.
        queue->post([this, ticket, error, addresses = std::move(addresses)] {
            if (ticket.lock())
                lookupFinished(error, addresses);
        });
    }).detach();
}

// Runs on the reactor's thread; dropping the ticket marks the lookup as done.
void TMSocket::lookupFinished(int socketError, const std::vector<std::string>& addresses) {
    lookupTicket_.reset();
    if (socketError != 0) {
        // A failed lookup ends connect(): the timeout stops, the socket goes idle and onConnect
        // gets the error.
        stopTimeout();
        phase_ = Phase::Idle;
        lastError_ = socketError;
        if (onConnect)
            onConnect(socketError);
        return;
    }
    // The others are tried in turn when a connect fails, within the same timeout.
    untriedAddresses_.assign(addresses.begin() + 1, addresses.end());
    if (onResolved)
        onResolved(addresses.front());
    connectNumeric(addresses.front());
}

// A connect to one address of a name failed: the next one, or the failure when none is left.
void TMSocket::connectFailed(int error) {
    // The failed attempt's descriptor and watch go first, so the next attempt starts clean.
    releaseHandle();
    if (!untriedAddresses_.empty()) {
        const std::string next = untriedAddresses_.front();
        untriedAddresses_.erase(untriedAddresses_.begin());
        connectNumeric(next);
        return;
    }
    stopTimeout();
    lastError_ = error;
    if (onConnect)
        onConnect(error);
}

// peerAddress_ records the address being tried, even if that attempt fails.
void TMSocket::connectNumeric(const std::string& address) {
    const SocketAddress target = socketAddress(address, port);
    peerAddress_ = address;

    int error = 0;
    // A length of 0 means the text was not a numeric address.
    if (target.length == 0)
        error = sockerr::kAddressNotAvailable;
    else
        fd_.reset(::socket(target.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // EINPROGRESS is the normal answer of a non-blocking connect; the outcome arrives later as
    // writability and is read by connectFinished().
    if (error == 0 && !fd_)
        error = socketErrorFromErrno(errno);
    else if (error == 0 &&
             ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0 &&
             errno != EINPROGRESS)
        error = socketErrorFromErrno(errno);
    if (error != 0) {
        connectFailed(error);
        return;
    }
    phase_ = Phase::Connecting;
    // A non-blocking connect completes when the socket becomes writable, so only POLLOUT is
    // watched.
    watch_ = reactor_.watch(fd_.get(), POLLOUT, [this](short revents) { handleEvents(revents); });
}

// Binds only a numeric local address; a host name fails with kAddressNotAvailable.
bool TMSocket::listen(const std::string& address, std::uint16_t listenPort) {
    closeQuietly();
    lastError_ = 0;
    const SocketAddress local = socketAddress(address, listenPort);
    if (local.length == 0) {
        lastError_ = sockerr::kAddressNotAvailable;
        return false;
    }
    fd_.reset(::socket(local.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0 ||
        ::listen(fd_.get(), 2) != 0) {
        // errno is read before releaseHandle() closes the descriptor, since closing could change
        // it.
        lastError_ = socketErrorFromErrno(errno);
        releaseHandle();
        return false;
    }
    phase_ = Phase::Listening;
    watch_ = reactor_.watch(fd_.get(), POLLIN, [this](short revents) { handleEvents(revents); });
    return true;
}

// Takes one pending connection from the listener into this socket, which is connected at once with
// its own read watch; the listener keeps listening.
bool TMSocket::acceptFrom(TMSocket& listener) {
    closeQuietly();
    lastError_ = 0;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // accept4 sets non-blocking and close-on-exec in the same call.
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

void TMSocket::startTls(const TlsContext& context, const std::string& peerName, SSL_SESSION* resume) {
    tlsError_.clear();
    // A null context gives no SSL object, and the failure below then reports the context's own
    // error text.
    ssl_.reset(context.get() == nullptr ? nullptr : SSL_new(context.get()));
    bool ready = ssl_ && connected_ && SSL_set_fd(ssl_.get(), fd_.get()) == 1;
    // A numeric peer is matched against the certificate's IP addresses; a name is sent as SNI and
    // matched against its host names.
    if (ready && (isNumericIPv4(peerName) || isNumericIPv6(peerName))) {
        ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), peerName.c_str()) == 1;
    } else if (ready) {
        ready = SSL_set_tlsext_host_name(ssl_.get(), peerName.c_str()) == 1 &&
                SSL_set1_host(ssl_.get(), peerName.c_str()) == 1;
    }
    // Offering a saved session lets this connection resume an earlier TLS session.
    if (ready && resume != nullptr)
        ready = SSL_set_session(ssl_.get(), resume) == 1;
    if (!ready) {
        tlsEnded(takeTlsErrorText(context.error().empty() ? "cannot start TLS" : context.error()));
        return;
    }
    phase_ = Phase::Handshaking;
    // connected_ stays false during the handshake, so send() and receive() refuse application data
    // until it ends.
    connected_ = false;
    startTimeout();
    continueHandshake();
}

void TMSocket::continueHandshake() {
    int result = 0;
    int error = 0;
    {
        // The guard covers only the OpenSSL calls; its scope closes before any callback runs.
        const SigpipeGuard guard;
        ERR_clear_error();
        result = SSL_connect(ssl_.get());
        error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    }
    // OpenSSL needs the socket readable or writable: the watch is narrowed to that one event, and
    // handleEvents() resumes the handshake.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        reactor_.setEvents(watch_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
        return;
    }
    stopTimeout();
    if (error != SSL_ERROR_NONE) {
        // A refused certificate is reported by its verification error; otherwise the queued
        // OpenSSL error text is used.
        const long verified = SSL_get_verify_result(ssl_.get());
        tlsEnded(verified != X509_V_OK ? std::string("the server's certificate was refused: ") +
                                             X509_verify_cert_error_string(verified)
                                       : "TLS handshake failed: " + takeTlsErrorText("the connection ended"));
        return;
    }
    phase_ = Phase::Connected;
    connected_ = true;
    // Brings back POLLIN, and POLLOUT if a write is wanted, after the handshake had narrowed the
    // watch to one event.
    updateEvents();
    if (onTlsDone)
        onTlsDone(0);
}

// TLS could not be set up: the connection is closed and onTlsDone tells why.
void TMSocket::tlsEnded(const std::string& why) {
    tlsError_ = why;
    ssl_.reset();
    // ssl_ is dropped first, so releaseHandle() sends no close_notify over a setup that failed.
    releaseHandle();
    lastError_ = sockerr::kConnectionAborted;
    if (onTlsDone)
        onTlsDone(lastError_);
}

// A TLS read or write failed for good: the system's error when the socket failed, else a TLS error.
void TMSocket::tlsFailed(int sslError, const char* what) {
    // errno is saved first, because building the error text may change it.
    const int systemError = errno;
    tlsError_ = takeTlsErrorText(what);
    lastError_ = sslError == SSL_ERROR_SYSCALL && systemError != 0 ? socketErrorFromErrno(systemError)
                                                                   : sockerr::kConnectionAborted;
}

bool TMSocket::tlsSessionReused() const {
    return ssl_ && SSL_session_reused(ssl_.get()) == 1;
}

TlsSession TMSocket::tlsSession() const {
    return TlsSession(ssl_ ? SSL_get1_session(ssl_.get()) : nullptr);
}

// Returns the number of bytes taken; 0 means nothing was sent, and lastError_ tells whether to
// wait (kWouldBlock) or give up.
std::size_t TMSocket::send(const char* data, std::size_t size) {
    if (!connected_) {
        lastError_ = sockerr::kNotConnected;
        return 0;
    }
    if (ssl_) {
        const SigpipeGuard guard;
        ERR_clear_error();
        // SSL_write takes an int length, so at most 1 << 30 bytes go per call and the caller sends
        // the rest.
        const int sent = SSL_write(ssl_.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (sent > 0)
            return static_cast<std::size_t>(sent);
        const int error = SSL_get_error(ssl_.get(), sent);
        // Both wants count as would-block, since nothing was written.
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            lastError_ = sockerr::kWouldBlock;
            return 0;
        }
        tlsFailed(error, "TLS write failed");
        return 0;
    }
    // MSG_NOSIGNAL keeps a plain send from raising SIGPIPE, which SigpipeGuard does for the TLS
    // path.
    const ssize_t sent = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
    if (sent < 0) {
        lastError_ = socketErrorFromErrno(errno);
        return 0;
    }
    return static_cast<std::size_t>(sent);
}

// A return of 0 with endOfStream_ set means the peer closed; any other 0 carries its reason in
// lastError_.
std::size_t TMSocket::receive(char* buffer, std::size_t size) {
    if (!connected_) {
        lastError_ = sockerr::kNotConnected;
        return 0;
    }
    if (ssl_) {
        const SigpipeGuard guard;
        ERR_clear_error();
        const int got = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (got > 0)
            return static_cast<std::size_t>(got);
        const int error = SSL_get_error(ssl_.get(), got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Remembers that the TLS read needs the socket writable: updateEvents() adds POLLOUT,
            // and handleEvents() treats POLLOUT as the cue to read again.
            readWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
            updateEvents();
            lastError_ = sockerr::kWouldBlock;
            return 0;
        }
        // The peer's close_notify ends the stream just as a plain recv of 0 does.
        if (error == SSL_ERROR_ZERO_RETURN) {
            endOfStream_ = true;
            return 0;
        }
        tlsFailed(error, "TLS read failed");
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
    // Only a connected socket's events follow the write wishes; while connecting or handshaking
    // those steps steer the watch.
    if (watch_ != 0 && phase_ == Phase::Connected)
        reactor_.setEvents(watch_,
                           static_cast<short>(POLLIN | (wantWrite_ || readWantsWrite_ ? POLLOUT : 0)));
}

// Dispatches by phase: connecting, listening and handshaking each have one action, and only a
// connected socket reads and writes.
void TMSocket::handleEvents(short revents) {
    switch (phase_) {
    case Phase::Connecting:
        connectFinished();
        return;
    case Phase::Listening:
        if ((revents & POLLIN) && onAccept)
            onAccept();
        return;
    case Phase::Handshaking:
        continueHandshake();
        return;
    case Phase::Connected:
        break;
    default:
        return;
    }
    // POLLHUP and POLLERR count as readable so that the read reports the end or the error.
    const bool readable =
        (revents & (POLLIN | POLLHUP | POLLERR)) || (readWantsWrite_ && (revents & POLLOUT));
    if (readable) {
        readWantsWrite_ = false;
        readReady();
        // The read handler may have closed the socket; then no write is attempted.
        if (phase_ != Phase::Connected)
            return;
    }
    if ((revents & POLLOUT) && wantWrite_ && onWrite)
        onWrite();
}

void TMSocket::readReady() {
    // Any readable event ends a pending timeout.
    stopTimeout();
    if (onRead)
        onRead();
    if (phase_ != Phase::Connected)
        return; // closed by the handler
    // Would-block is not a failure, only an empty read.
    const bool failed = lastError_ != 0 && lastError_ != sockerr::kWouldBlock;
    if (endOfStream_ || failed) {
        releaseHandle();
        if (onClose)
            onClose();
        return;
    }
    // Bytes TLS has already read from the socket wake no poll: read them on the next turn.
    if (ssl_ && SSL_pending(ssl_.get()) > 0)
        reactor_.post([this, alive = std::weak_ptr<int>(alive_)] {
            // Does nothing if the socket was destroyed or closed in between.
            if (alive.lock() && phase_ == Phase::Connected)
                readReady();
        });
}

void TMSocket::connectFinished() {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        connectFailed(socketErrorFromErrno(error));
        return;
    }
    stopTimeout();
    // Connected, so the remaining addresses are no longer needed.
    untriedAddresses_.clear();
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
    // The timer is one-shot; timeout_ is cleared before timedOut() runs, so no stale id is stopped
    // later.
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
    // A running lookup is disowned and every untried address dropped, then the socket closes with
    // a timed-out error.
    lookupTicket_.reset();
    untriedAddresses_.clear();
    releaseHandle();
    lastError_ = sockerr::kTimedOut;
    if (onTimeout)
        onTimeout();
}

void TMSocket::close() {
    // onClose runs only when something was open, so closing twice reports once.
    const bool hadHandle = isOpen();
    closeQuietly();
    if (hadHandle && onClose)
        onClose();
}

void TMSocket::closeQuietly() {
    lookupTicket_.reset();
    untriedAddresses_.clear();
    stopTimeout();
    releaseHandle();
}

void TMSocket::releaseHandle() {
    // A TLS connection freed without its shutdown makes its session one that cannot be resumed, and data
    // connections share the control connection's session: a closed connection counts as shut down, and an
    // open one sends its close_notify (as far as the socket takes it now).
    if (ssl_ && phase_ == Phase::Connected) {
        const SigpipeGuard guard;
        // After the peer's end of stream the shutdown is only recorded as done both ways, since
        // nothing more can be exchanged.
        if (endOfStream_)
            SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        else
            SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    ssl_.reset();
    readWantsWrite_ = false;
    if (watch_ != 0)
        reactor_.unwatch(watch_);
    watch_ = 0;
    fd_.reset();
    // Idle makes handleEvents() ignore any event that is still in flight.
    phase_ = Phase::Idle;
    connected_ = false;
    wantWrite_ = false;
    endOfStream_ = false;
}

std::string TMSocket::localAddress() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // With no descriptor, or when getsockname fails, the text is empty.
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    return addressText(local);
}

std::uint16_t TMSocket::localPort() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (!fd_ || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return portOf(local);
}

// Reports the local socket's family; false when there is no descriptor.
bool TMSocket::isIPv6() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    return fd_ && ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           local.ss_family == AF_INET6;
}

} // namespace velmora::ftp
