#pragma once

#include "ftp/engine/reactor.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ftp {

// One non-blocking IPv4 TCP socket driven by the reactor: connect (with a host lookup on a thread of its own
// and one timeout over lookup and connect), listen, accept, send and receive, with its notifications as
// callbacks. Errors are recorded as socket error numbers (socket_errors.hpp) in lastError().
class TMSocket {
public:
    explicit TMSocket(Reactor& reactor);
    TMSocket(const TMSocket&) = delete;
    TMSocket& operator=(const TMSocket&) = delete;
    ~TMSocket(); // closes without firing OnClose; a lookup still running is forgotten

    // The host, blanks trimmed: a numeric address only when it parses as an IPv4 address.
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

    std::function<void(const std::string& host)> onLookupStarted;
    std::function<void(const std::string& address)> onResolved;
    std::function<void(int error)> onConnect; // error 0: connected
    std::function<void()> onRead;
    std::function<void()> onWrite;
    std::function<void()> onAccept;
    std::function<void()> onClose;
    std::function<void()> onTimeout;

private:
    enum class Phase { Idle, Resolving, Connecting, Connected, Listening };

    void startLookup();
    void lookupFinished(int socketError, const std::string& address);
    void connectNumeric(const std::string& address);
    void handleEvents(short revents);
    void connectFinished();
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
    // Each lookup holds a weak reference to its ticket; a new lookup, a timeout or a close drops the ticket,
    // so a late answer finds it gone and is discarded.
    std::shared_ptr<int> lookupTicket_;
};

} // namespace velmora::ftp
