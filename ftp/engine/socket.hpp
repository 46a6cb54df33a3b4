#pragma once

#include "ftp/engine/reactor.hpp"
#include "ftp/engine/tls.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ftp {

// One non-blocking TCP socket (IPv6 or IPv4) driven by the reactor: connect (with a host lookup on a thread
// of its own and one timeout over lookup and connect), listen, accept, send and receive, with its
// notifications as callbacks. Errors are recorded as socket error numbers (socket_errors.hpp) in lastError().
class TMSocket {
public:
    explicit TMSocket(Reactor& reactor);
    TMSocket(const TMSocket&) = delete;
    TMSocket& operator=(const TMSocket&) = delete;
    ~TMSocket(); // closes without firing OnClose; a lookup still running is forgotten

    // The host, blanks trimmed and an IPv6 address's brackets dropped ("[::1]"): a numeric address when it
    // parses as an IPv4 or IPv6 address, else a name that resolves to IPv6 and IPv4 addresses, tried in turn.
    void setServer(std::string_view server);
    const std::string& server() const { return server_; }
    bool serverIsNumeric() const { return serverIsNumeric_; }
    std::uint16_t port = 0;
    int timeOutSeconds = 20; // for the host lookup and the TCP connect together

    // Connects to server():port, looking the name up first when it is not numeric.
    void connect();
    // Binds to address:port (0: the system picks one) and listens.
    bool listen(const std::string& address, std::uint16_t port);
    // Takes the pending connection of a listening socket into this one.
    bool acceptFrom(TMSocket& listener);

    // Starts the client side of TLS on the connected socket, verifying the peer against `peerName` (a host
    // name or a numeric address) and resuming `resume` when given; onTlsDone fires once, with 0 when the
    // handshake completed, else a socket error and tlsErrorText(). From then on send and receive go
    // through TLS, and a close sends close_notify first.
    void startTls(const TlsContext& context, const std::string& peerName, SSL_SESSION* resume);
    bool tlsActive() const { return ssl_ != nullptr && phase_ == Phase::Connected; }
    bool tlsSessionReused() const;
    TlsSession tlsSession() const; // the session for data connections to resume
    const std::string& tlsErrorText() const { return tlsError_; }

    // Bytes taken by the socket; 0 with lastError() kWouldBlock when it is full.
    std::size_t send(const char* data, std::size_t size);
    // Bytes read; 0 when nothing is waiting (lastError() kWouldBlock), at the end of the stream
    // (endOfStream()) or on an error.
    std::size_t receive(char* buffer, std::size_t size);
    void setWantWrite(bool want);

    // Ends a lookup or connect in progress and closes the handle; OnClose fires when a handle was open.
    void close();
    // The same without OnClose.
    void closeQuietly();

    bool isOpen() const { return static_cast<bool>(fd_); }
    bool isConnected() const { return connected_; }
    bool endOfStream() const { return endOfStream_; }
    int lastError() const { return lastError_; }
    void clearError() { lastError_ = 0; }
    std::string peerAddress() const { return peerAddress_; }
    std::string localAddress() const;
    std::uint16_t localPort() const;
    bool isIPv6() const; // the open socket's family

    std::function<void(const std::string& host)> onLookupStarted;
    std::function<void(const std::string& address)> onResolved;
    std::function<void(int error)> onConnect; // error 0: connected
    std::function<void()> onRead;
    std::function<void()> onWrite;
    std::function<void()> onAccept;
    std::function<void()> onClose;
    std::function<void()> onTimeout;
    std::function<void(int error)> onTlsDone;

private:
    enum class Phase { Idle, Resolving, Connecting, Handshaking, Connected, Listening };
    struct SslFree {
        void operator()(SSL* ssl) const;
    };

    void startLookup();
    void lookupFinished(int socketError, const std::vector<std::string>& addresses);
    void connectFailed(int error);
    void connectNumeric(const std::string& address);
    void handleEvents(short revents);
    void connectFinished();
    void continueHandshake();
    void tlsFailed(int sslError, const char* what);
    void tlsEnded(const std::string& why);
    void readReady();
    void startTimeout();
    void stopTimeout();
    void timedOut();
    void releaseHandle();
    void updateEvents();

    Reactor& reactor_;
    std::string server_;
    bool serverIsNumeric_ = false;
    platform::UniqueFd fd_;
    Reactor::Id watch_ = 0;
    Reactor::Id timeout_ = 0;
    Phase phase_ = Phase::Idle;
    bool connected_ = false;
    bool wantWrite_ = false;
    bool endOfStream_ = false;
    int lastError_ = 0;
    std::string peerAddress_;
    std::vector<std::string> untriedAddresses_; // the other addresses of the name being connected to
    std::unique_ptr<SSL, SslFree> ssl_;
    bool readWantsWrite_ = false; // TLS must write before it can read on
    std::string tlsError_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted re-reads check it
    // Each lookup holds a weak reference to its ticket; a new lookup, a timeout or a close drops the ticket,
    // so a late answer finds it gone and is discarded.
    std::shared_ptr<int> lookupTicket_;
};

} // namespace velmora::ftp
