/*
 * Carries window messages between programs over AF_UNIX stream sockets, with one epoll descriptor
 * watching this loop's listening sockets and accepted connections. Accepted bytes feed each
 * connection's FrameReader, and every decoded frame goes to the handler of the endpoint it arrived
 * at; Send frames get a Reply frame written back. Outgoing messages connect to the target's socket
 * file, cache that connection per target, write the frame and, for a send, read until the reply
 * with the same sequence arrives. While a write or a reply waits, waitReady also watches the epoll
 * descriptor and pumps this loop's own endpoints, so handlers can run nested inside a send. The
 * three connection maps, the sequence counter and the stop grace deadline are shared by all these
 * paths.
 */
#include "platform/endpoint.hpp"

#include "platform/folders.hpp"
#include "platform/stop_signals.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace velmora::platform {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// How long the messages of a run that a signal stops may still wait for their window, together.
constexpr std::chrono::seconds kStopGrace{2};

// One opened handle: its listening socket and its socket file, which closeEndpoint unlinks.
// endpoints_ keys it by listener descriptor because that is what epoll events carry.
struct MessageLoop::Endpoint {
    WindowHandle handle = 0;
    MessageHandler handler;
    UniqueFd listener;
    std::filesystem::path path;
};

// Held by shared_ptr so that a handler which drops the connection from incoming_ leaves the object
// alive for the dispatch loop, which then sees closed and stops.
struct MessageLoop::Incoming {
    UniqueFd fd;
    WindowHandle endpoint = 0;
    FrameReader reader;
    bool closed = false;
    bool dispatching = false; // a handler of one of its messages is running
    bool watched = true;      // false while it waits for that handler to return
};

// writing and awaitingReply mark the connection busy, so outgoingFor gives nested calls a
// connection of their own.
struct MessageLoop::Outgoing {
    UniqueFd fd;
    FrameReader reader;
    bool writing = false;
    bool awaitingReply = false;
};

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The path needs room for its terminating NUL, so a path exactly as long as sun_path is refused.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Clearing the top bit keeps the handle positive as an int32. Zero means no handle, so a draw of
// 0x80000000 masks to 0 and is drawn again. The clock is used only when getrandom fails.
WindowHandle randomHandle() {
    std::uint32_t value = 0;
    while (value == 0) {
        if (getrandom(&value, sizeof(value), 0) != sizeof(value))
            value = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
        value &= 0x7FFFFFFFu;
    }
    return static_cast<WindowHandle>(value);
}

// SO_PEERCRED gives the uid of the process on the other end; if the query fails, the peer is
// treated as foreign.
bool peerHasOurUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

// No deadline gives -1, which poll takes as wait forever. A deadline already past gives 0, so poll
// returns at once instead of receiving a negative time.
int remainingMilliseconds(const Deadline& deadline) {
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Writes a reply without handling other messages meanwhile, so replies never interleave.
bool writeBlocking(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EAGAIN) {
            // Only this socket is polled: no other message is handled until the reply is fully
            // written.
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
        } else if (!(result < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

} // namespace

// An error from the runtime folder is passed on as it is.
FolderResult defaultWindowFolder() {
    const FolderResult runtime = suiteRuntimeDir();
    if (!runtime.ok())
        return runtime;
    return {runtime.path / "wnd", {}};
}

// Delegating creates the epoll descriptor. A folder error is stored instead of thrown, so every
// later open or send fails with that text.
MessageLoop::MessageLoop() : MessageLoop(std::filesystem::path()) {
    const FolderResult folder = defaultWindowFolder();
    folder_ = folder.path;
    folderError_ = folder.error;
}

MessageLoop::MessageLoop(std::filesystem::path windowFolder)
    : folder_(std::move(windowFolder)), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

// closeEndpoint erases the first entry each time, so the loop ends, and every socket file is
// unlinked.
MessageLoop::~MessageLoop() {
    while (!endpoints_.empty())
        closeEndpoint(endpoints_.begin()->second->handle);
}

std::filesystem::path MessageLoop::endpointPath(WindowHandle handle) const {
    return folder_ / std::to_string(handle);
}

// The folder is checked and made private again on every open, not only once.
std::string MessageLoop::ensureFolder() const {
    if (!folderError_.empty())
        return "unusable window folder: " + folderError_;
    const FolderResult folder = ensurePrivateFolder(folder_);
    return folder.ok() ? std::string() : "unusable window folder: " + folder.error;
}

OpenResult MessageLoop::openEndpoint(MessageHandler handler, WindowHandle wanted) {
    if (!epoll_)
        return {0, errnoText("epoll_create1")};
    // Zero asks for a random handle, so only negative values are refused here.
    if (wanted < 0)
        return {0, "a window handle must be positive"};
    if (std::string problem = ensureFolder(); !problem.empty())
        return {0, problem};

    // Only random handles retry. With a wanted handle, every failure below returns, so it gets one
    // attempt.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const WindowHandle handle = wanted != 0 ? wanted : randomHandle();
        const auto path = endpointPath(handle);
        sockaddr_un address{};
        if (!fillAddress(path, address))
            return {0, "the window folder path is too long: " + path.string()};

        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!listener)
            return {0, errnoText("socket")};
        // EADDRINUSE means a socket file already has this name. A connect that succeeds shows a
        // live owner; a refused one shows a stale file.
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            if (errno != EADDRINUSE)
                return {0, errnoText("bind")};
            // A socket file whose owner has died is stale and may be taken over.
            if (endpointExists(handle)) {
                if (wanted != 0)
                    return {0, "the window handle " + std::to_string(handle) + " is in use"};
                continue;
            }
            ::unlink(path.c_str());
            if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                if (wanted != 0)
                    return {0, errnoText("bind")};
                continue;
            }
        }
        ::chmod(path.c_str(), 0600);
        if (::listen(listener.get(), 64) != 0)
            return {0, errnoText("listen")};
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener.get();
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener.get(), &event) != 0)
            return {0, errnoText("epoll_ctl")};

        // The listener's descriptor is read before the move, since it becomes the map key.
        auto endpoint = std::make_unique<Endpoint>();
        endpoint->handle = handle;
        endpoint->handler = std::move(handler);
        endpoint->path = path;
        const int fd = listener.get();
        endpoint->listener = std::move(listener);
        endpoints_.emplace(fd, std::move(endpoint));
        return {handle, {}};
    }
    return {0, "no free window handle was found"};
}

// A handle with no open endpoint still has its incoming connections dropped.
void MessageLoop::closeEndpoint(WindowHandle handle) {
    for (auto it = endpoints_.begin(); it != endpoints_.end(); ++it) {
        if (it->second->handle != handle)
            continue;
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
        ::unlink(it->second->path.c_str());
        endpoints_.erase(it);
        break;
    }
    // Connections to a closed endpoint end: their senders see the endpoint as gone.
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        if (it->second->endpoint == handle) {
            epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
            // closed is set before the descriptor is reset, so a dispatch still holding this
            // connection stops and writes no reply to it.
            it->second->closed = true;
            it->second->fd.reset();
            it = incoming_.erase(it);
        } else {
            ++it;
        }
    }
}

bool MessageLoop::endpointExists(WindowHandle handle) const {
    return connectTo(handle) != nullptr;
}

void MessageLoop::report(const std::string& text) const {
    if (diagnostics_)
        diagnostics_(text);
}

// With a zero timeout and nothing registered it returns false without a system call. Each call
// takes up to 32 events; epoll is level-triggered, so the rest are reported on the next call.
bool MessageLoop::pumpOnce(std::chrono::milliseconds timeout) {
    // A program that only sends (most clients) has nothing to look at.
    if (timeout.count() == 0 && endpoints_.empty() && incoming_.empty())
        return false;
    epoll_event events[32];
    int count = 0;
    do {
        count = epoll_wait(epoll_.get(), events, 32,
                           timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        // An earlier handler of this round may have closed what a later event names.
        if (auto endpoint = endpoints_.find(fd); endpoint != endpoints_.end()) {
            acceptPeers(*endpoint->second);
        } else if (auto connection = incoming_.find(fd); connection != incoming_.end()) {
            readIncoming(connection->second);
        }
    }
    return count > 0;
}

// Accepts until accept4 fails; the socket is non-blocking, so an empty backlog ends the loop. A
// refused peer is closed when its UniqueFd leaves scope at continue.
void MessageLoop::acceptPeers(Endpoint& endpoint) {
    for (;;) {
        UniqueFd peer(::accept4(endpoint.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer)
            return;
        if (!peerHasOurUid(peer.get())) {
            report("refused a connection from a peer of another user to window " +
                   std::to_string(endpoint.handle));
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = peer.get();
        // If it cannot be watched, the peer is closed rather than kept unread.
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, peer.get(), &event) != 0)
            continue;
        auto connection = std::make_shared<Incoming>();
        connection->endpoint = endpoint.handle;
        const int fd = peer.get();
        connection->fd = std::move(peer);
        incoming_[fd] = std::move(connection);
    }
}

void MessageLoop::dropIncoming(int fd) {
    auto it = incoming_.find(fd);
    if (it == incoming_.end())
        return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    it->second->closed = true;
    it->second->fd.reset();
    incoming_.erase(it);
}

// Modifying to no events keeps the descriptor registered but silent. Because epoll is
// level-triggered, bytes left in the socket are reported again once it is watched again.
void MessageLoop::watchIncoming(Incoming& connection, bool watch) {
    if (connection.watched == watch || connection.closed)
        return;
    epoll_event event{};
    event.events = watch ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    event.data.fd = connection.fd.get();
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event);
    connection.watched = watch;
}

// One recv of up to 64 KiB per readiness event; anything left is reported on a later round.
void MessageLoop::readIncoming(std::shared_ptr<Incoming> connection) {
    if (connection->dispatching) {
        // A handler of this connection waits for a send of its own. What the peer sent after it
        // stays in the socket until the handler returns: its order holds, and the peer's window
        // of unanswered posts fills up and holds the peer instead of our memory.
        watchIncoming(*connection, false);
        return;
    }
    char buffer[65536];
    const ssize_t received = ::recv(connection->fd.get(), buffer, sizeof(buffer), 0);
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero is the peer's orderly close; any other error also drops the connection.
    if (received <= 0) {
        if (connection->reader.pendingBytes() > 0)
            report("a sender to window " + std::to_string(connection->endpoint) +
                   " closed in the middle of a message");
        dropIncoming(connection->fd.get());
        return;
    }
    connection->reader.feed(std::string_view(buffer, static_cast<std::size_t>(received)));
    dispatchQueued(connection);
}

// The dispatching flag makes a nested pumpOnce, run from inside a handler's own send, stop
// watching this connection instead of handling its next frame out of order. A broken stream is
// reported only after the frames decoded before the break have been handled.
void MessageLoop::dispatchQueued(const std::shared_ptr<Incoming>& connection) {
    connection->dispatching = true;
    while (!connection->closed) {
        auto frame = connection->reader.next();
        if (!frame)
            break;
        dispatch(connection, std::move(*frame));
    }
    connection->dispatching = false;
    if (connection->closed)
        return;
    // Watching resumes here, so bytes left in the socket while a handler ran are read on the next
    // round.
    watchIncoming(*connection, true);
    if (connection->reader.failed()) {
        report("broken message stream to window " + std::to_string(connection->endpoint) + ": " +
               connection->reader.error());
        dropIncoming(connection->fd.get());
    }
}

// Finds the endpoint by a linear scan. An unknown target or an empty handler yields 0.
std::int64_t MessageLoop::handle(WindowHandle target, const WindowMessage& message) {
    for (auto& [fd, endpoint] : endpoints_) {
        if (endpoint->handle != target)
            continue;
        const MessageHandler handler = endpoint->handler; // the endpoint may close inside the handler
        return handler ? handler(target, message) : 0;
    }
    return 0;
}

// A null message skips the handler and is answered with 0. Post frames get no reply. The reply
// echoes the sequence and id and carries the result in wParam.
void MessageLoop::dispatch(const std::shared_ptr<Incoming>& connection, Frame frame) {
    if (frame.kind == FrameKind::Reply) {
        report("unexpected reply on a connection to window " + std::to_string(connection->endpoint));
        return;
    }
    std::int64_t result = 0;
    if (frame.message.id != kNullMessage)
        result = handle(connection->endpoint, frame.message);
    if (frame.kind != FrameKind::Send || connection->closed)
        return;
    Frame reply;
    reply.kind = FrameKind::Reply;
    reply.sequence = frame.sequence;
    reply.message.id = frame.message.id;
    reply.message.wParam = result;
    std::string bytes;
    encodeFrame(reply, bytes);
    // A reply that cannot be written ends the connection, so the sender sees the receiver as gone.
    if (!writeBlocking(connection->fd.get(), bytes))
        dropIncoming(connection->fd.get());
}

// The connect blocks; the socket is made non-blocking afterwards for the writes and reads that
// follow. A socket file with no listener refuses the connect, and endpointExists relies on that.
std::shared_ptr<MessageLoop::Outgoing> MessageLoop::connectTo(WindowHandle target) const {
    if (target <= 0 || !folderError_.empty())
        return nullptr;
    sockaddr_un address{};
    if (!fillAddress(endpointPath(target), address))
        return nullptr;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return nullptr;
    int result = 0;
    do {
        result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !peerHasOurUid(fd.get()))
        return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    auto connection = std::make_shared<Outgoing>();
    connection->fd = std::move(fd);
    return connection;
}

// A busy connection stays cached for the outer call, and the fresh one made here is not cached.
// When the target has no cached connection, the new one is cached.
std::shared_ptr<MessageLoop::Outgoing> MessageLoop::outgoingFor(WindowHandle target, FrameKind kind) {
    auto it = outgoing_.find(target);
    // A handler that runs while the cached connection is half-way through a write gets a connection
    // of its own, and so does its send while an outer send awaits its reply: the receiver may be
    // inside the handler of that outer send, and a connection's next message waits for it.
    const bool busy = it != outgoing_.end() &&
                      (it->second->writing || (kind == FrameKind::Send && it->second->awaitingReply));
    if (it != outgoing_.end() && !busy)
        return it->second;
    auto connection = connectTo(target);
    if (connection && !busy)
        outgoing_[target] = connection;
    return connection;
}

// The first wait after a stop signal fixes one end time that every later wait shares. For example,
// a send with 10 s left at that moment ends after at most 2 s.
Deadline MessageLoop::boundedByStop(Deadline deadline) {
    if (!stopRequested())
        return deadline;
    if (!stopGraceEnds_)
        stopGraceEnds_ = Clock::now() + kStopGrace;
    return deadline ? std::min(*deadline, *stopGraceEnds_) : *stopGraceEnds_;
}

// Handled tells the caller to retry its send or recv, since a nested handler may have changed the
// connection's state meanwhile.
MessageLoop::Wait MessageLoop::waitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd ready[2] = {{fd, events, 0}, {epoll_.get(), POLLIN, 0}};
        const int count = ::poll(ready, 2, remainingMilliseconds(boundedByStop(deadline)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Wait::Failed;
        if (count == 0)
            return Wait::TimedOut;
        if (ready[0].revents != 0)
            return Wait::Ready; // ready, or closed: the caller's read or write tells which
        // A handler may have done the caller's work meanwhile (read its reply, say).
        if (pumpOnce())
            return Wait::Handled;
    }
}

// writing stays set through any nested pumps in waitReady, so a handler running meanwhile does not
// reuse this connection.
bool MessageLoop::writeOutgoing(Outgoing& connection, const std::string& bytes, Deadline deadline) {
    connection.writing = true;
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        const ssize_t result =
            ::send(connection.fd.get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result > 0)
            written += static_cast<std::size_t>(result);
        else if (result < 0 && errno == EAGAIN)
            ok = isProgress(waitReady(connection.fd.get(), POLLOUT, deadline));
        else if (!(result < 0 && errno == EINTR))
            ok = false;
    }
    connection.writing = false;
    return ok;
}

std::optional<std::int64_t> MessageLoop::awaitReply(Outgoing& connection, std::uint32_t sequence,
                                                    Deadline deadline) {
    // The destructor clears awaitingReply on every return path.
    struct Awaiting {
        Outgoing& connection;
        explicit Awaiting(Outgoing& awaited) : connection(awaited) { connection.awaitingReply = true; }
        ~Awaiting() { connection.awaitingReply = false; }
    } awaiting(connection);
    for (;;) {
        // One send awaits its reply on a connection at a time, so any other reply is a stale one.
        while (auto frame = connection.reader.next())
            if (frame->kind == FrameKind::Reply && frame->sequence == sequence)
                return frame->message.wParam;
        // A failed reader or a reset descriptor ends the wait, because no reply can arrive.
        if (connection.reader.failed() || !connection.fd)
            return std::nullopt;

        char buffer[4096];
        const ssize_t received = ::recv(connection.fd.get(), buffer, sizeof(buffer), 0);
        if (received > 0) {
            connection.reader.feed(std::string_view(buffer, static_cast<std::size_t>(received)));
        } else if (received < 0 && errno == EINTR) {
            continue;
        } else if (received < 0 && errno == EAGAIN) {
            if (!isProgress(waitReady(connection.fd.get(), POLLIN, deadline)))
                return std::nullopt;
        } else {
            return std::nullopt; // the receiver has gone
        }
    }
}

// Erases only if the cache still holds this connection, so a fresh uncached one leaves the cached
// entry alone.
void MessageLoop::forget(WindowHandle target, const std::shared_ptr<Outgoing>& connection) {
    auto cached = outgoing_.find(target);
    if (cached != outgoing_.end() && cached->second == connection)
        outgoing_.erase(cached);
}

std::shared_ptr<MessageLoop::Outgoing> MessageLoop::writeTo(WindowHandle target, FrameKind kind,
                                                            const std::string& bytes, Deadline deadline) {
    // A cached connection may lead to an endpoint that has closed since; one fresh try follows.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = outgoingFor(target, kind);
        if (!connection)
            return nullptr;
        if (writeOutgoing(*connection, bytes, deadline))
            return connection;
        forget(target, connection);
        if (deadline && Clock::now() >= *deadline)
            return nullptr;
    }
    return nullptr;
}

SendResult MessageLoop::send(WindowHandle target, const WindowMessage& message,
                             std::optional<std::chrono::milliseconds> timeout) {
    const Deadline deadline = timeout ? Deadline(Clock::now() + *timeout) : std::nullopt;
    // The counter is unsigned, so it wraps at 2^32 instead of overflowing.
    const std::uint32_t sequence = nextSequence_++;
    std::string bytes;
    encodeFrame({FrameKind::Send, sequence, message}, bytes);
    auto connection = writeTo(target, FrameKind::Send, bytes, deadline);
    if (!connection)
        return {};
    // A lost reply is not retried: the message may have been handled.
    if (const auto result = awaitReply(*connection, sequence, deadline))
        return {true, *result};
    // The connection is dropped, so the next send connects anew; a reply that arrives late would
    // be stale anyway.
    forget(target, connection);
    return {};
}

// There is no deadline: a full buffer holds the poster until the receiver reads, or until the stop
// grace ends.
bool MessageLoop::post(WindowHandle target, const WindowMessage& message) {
    std::string bytes;
    encodeFrame({FrameKind::Post, nextSequence_++, message}, bytes);
    return writeTo(target, FrameKind::Post, bytes, std::nullopt) != nullptr;
}

// A null message is answered by the receiving loop after everything sent before it on that
// connection.
bool MessageLoop::sync(WindowHandle target, std::optional<std::chrono::milliseconds> timeout) {
    WindowMessage null;
    null.id = kNullMessage;
    return send(target, null, timeout).delivered;
}

} // namespace velmora::platform
