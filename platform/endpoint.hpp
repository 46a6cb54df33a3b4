#pragma once

#include "platform/folders.hpp"
#include "platform/frame.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {

// A window handle: a positive 31-bit number that names one endpoint.
using WindowHandle = std::int32_t;

// Handles one message sent or posted to an endpoint; the result goes back to a sender that waits.
using MessageHandler = std::function<std::int64_t(WindowHandle endpoint, const WindowMessage& message)>;

struct OpenResult {
    WindowHandle handle = 0; // 0 when the endpoint could not be opened
    std::string error;
};

// Answered by the receiving loop itself with 0, as WM_NULL: a send of it returns once the receiver
// has handled everything sent to it before on the same connection.
inline constexpr std::uint32_t kNullMessage = 0;

struct SendResult {
    bool delivered = false; // false: no such endpoint, it went away, or the wait timed out
    std::int64_t result = 0;
};

// The folder of the endpoints of this user: $XDG_RUNTIME_DIR/velmora/wnd (or the private fallback);
// an error when neither is a folder of ours that only we can enter.
FolderResult defaultWindowFolder();

// The messaging of one thread, as a Windows thread's message queue: it owns that thread's
// endpoints and its connections to other endpoints. Sends are synchronous, posts are not, and both
// arrive in the order they were made on one connection. While a send waits for its result,
// messages that arrive at our own endpoints are handled, so two programs that send to each other
// at the same moment never deadlock; but a connection whose handler is still running gets its next
// message only after that handler returned, as a posted message waits for its turn in a queue.
//
// Endpoints are AF_UNIX stream sockets named after their handle inside a folder of mode 0700;
// only peers of our own uid are accepted.
class MessageLoop {
public:
    MessageLoop();
    explicit MessageLoop(std::filesystem::path windowFolder);
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Opens an endpoint; `wanted` 0 picks a free handle.
    OpenResult openEndpoint(MessageHandler handler, WindowHandle wanted = 0);
    void closeEndpoint(WindowHandle handle);

    // Waits for the handler's result. A target that is gone fails quietly.
    SendResult send(WindowHandle target, const WindowMessage& message,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Queues the message at the target without waiting for it to be handled. The connection's
    // buffer bounds how far a poster runs ahead: when it is full, the poster waits for the
    // receiver, which reads no further while a handler of that connection is still running.
    bool post(WindowHandle target, const WindowMessage& message);
    // Waits until the target has handled everything sent or posted to it before.
    bool sync(WindowHandle target, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Handles what has arrived, waiting up to `timeout` for the first message (negative: forever).
    // Returns whether anything was handled.
    bool pumpOnce(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // Readable whenever pumpOnce has work: for event loops that watch descriptors.
    int pollFd() const { return epoll_.get(); }

    bool endpointExists(WindowHandle handle) const;

    // Problems that have no caller to return to: refused peers, broken frames.
    void setDiagnostics(std::function<void(const std::string&)> report) { diagnostics_ = std::move(report); }

    const std::filesystem::path& windowFolder() const { return folder_; }

private:
    struct Endpoint;
    struct Incoming;
    struct Outgoing;

    std::filesystem::path endpointPath(WindowHandle handle) const;
    std::string ensureFolder() const;
    void acceptPeers(Endpoint& endpoint);
    void readIncoming(std::shared_ptr<Incoming> connection); // a copy: handlers may drop it from the map
    void dispatchQueued(const std::shared_ptr<Incoming>& connection);
    void dispatch(const std::shared_ptr<Incoming>& connection, Frame frame);
    std::int64_t handle(WindowHandle target, const WindowMessage& message);
    void watchIncoming(Incoming& connection, bool watch);
    void dropIncoming(int fd);
    std::shared_ptr<Outgoing> connectTo(WindowHandle target) const;
    std::shared_ptr<Outgoing> outgoingFor(WindowHandle target, FrameKind kind);
    void forget(WindowHandle target, const std::shared_ptr<Outgoing>& connection);
    std::shared_ptr<Outgoing> writeTo(WindowHandle target, FrameKind kind, const std::string& bytes,
                                      std::optional<std::chrono::steady_clock::time_point> deadline);
    bool writeOutgoing(Outgoing& connection, const std::string& bytes,
                       std::optional<std::chrono::steady_clock::time_point> deadline);
    std::optional<std::int64_t> awaitReply(Outgoing& connection, std::uint32_t sequence,
                                           std::optional<std::chrono::steady_clock::time_point> deadline);
    enum class Wait { Ready, Handled, TimedOut, Failed };
    static bool isProgress(Wait wait) { return wait == Wait::Ready || wait == Wait::Handled; }
    // Waits until `fd` is ready for `events` or one of our own messages was handled meanwhile.
    Wait waitReady(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline);
    // After a stop signal every wait ends by one common, short deadline: a window that stopped
    // answering cannot hold the run.
    std::optional<std::chrono::steady_clock::time_point>
    boundedByStop(std::optional<std::chrono::steady_clock::time_point> deadline);
    void report(const std::string& text) const;

    std::filesystem::path folder_;
    std::string folderError_; // the folder is unusable: no endpoint opens, no message goes out
    UniqueFd epoll_;
    std::map<int, std::unique_ptr<Endpoint>> endpoints_;         // by listening descriptor
    std::map<int, std::shared_ptr<Incoming>> incoming_;          // by connection descriptor
    std::map<WindowHandle, std::shared_ptr<Outgoing>> outgoing_; // by target handle
    std::uint32_t nextSequence_ = 1;
    std::optional<std::chrono::steady_clock::time_point> stopGraceEnds_;
    std::function<void(const std::string&)> diagnostics_;
};

} // namespace velmora::platform
