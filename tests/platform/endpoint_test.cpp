/*
 * Tests MessageLoop endpoints, which carry WindowMessage values between threads and processes over
 * Unix stream sockets kept in a private window folder under the runtime folder. ReceiverThread
 * runs a loop on its own thread, so a test's main thread can act as another program, while
 * rawConnect opens an endpoint's socket file directly to feed it forged or broken frames. The
 * tests cover blocking sends with and without a timeout, the order of posts against sends,
 * handling one message per connection at a time even while a handler sends, back-pressure on a
 * poster, and mutual sends without deadlock. They also cover vanished and dead peers, handle
 * reuse, peers of another user, malformed streams and the folder's mode.
 */
#include "platform/endpoint.hpp"
#include "support/temp_folder.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

class Endpoints : public ::testing::Test {
protected:
    // Each test gets its own runtime folder; the last test shows that MessageLoop places
    // velmora/wnd inside it.
    velmora::testing::TempRuntimeFolder runtime;
};

// Only id and wParam are set; every other field keeps WindowMessage's defaults.
WindowMessage plain(std::uint32_t id, std::int64_t value) {
    WindowMessage message;
    message.id = id;
    message.wParam = value;
    return message;
}

// A receiver on its own thread, as another program would be. The handler may use the thread's
// loop (to send from inside a handler, say).
using LoopHandler = std::function<std::int64_t(MessageLoop&, const WindowMessage&)>;

class ReceiverThread {
public:
    // Adapts a plain MessageHandler by wrapping it in a LoopHandler that ignores the loop and
    // passes 0 as the handle argument.
    explicit ReceiverThread(MessageHandler handler)
        : ReceiverThread(
              LoopHandler([handler = std::move(handler)](MessageLoop&, const WindowMessage& message) {
                  return handler(0, message);
              })) {}
    explicit ReceiverThread(LoopHandler handler) {
        // -1 means not yet opened; the constructor spins on it so that handle() is set before
        // construction ends, and the thread writes it once through the captured reference.
        std::atomic<WindowHandle> opened{-1};
        thread_ = std::thread([this, &opened, handler = std::move(handler)] {
            // The loop is created and pumped only on this thread, and the thread ends with it.
            MessageLoop loop;
            opened = loop.openEndpoint([&](WindowHandle, const WindowMessage& message) {
                             return handler(loop, message);
                         })
                         .handle;
            // Each pump waits at most 20 ms, so after stop_ is set the thread ends within about
            // that time unless a handler is still running.
            while (!stop_)
                loop.pumpOnce(20ms);
        });
        while (opened == -1)
            std::this_thread::sleep_for(1ms);
        handle_ = opened;
    }
    // Setting stop_ before join ends the pump loop; a handler that is still running delays the
    // join until it returns.
    ~ReceiverThread() {
        stop_ = true;
        thread_.join();
    }
    WindowHandle handle() const { return handle_; }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    WindowHandle handle_ = 0;
};

// Connects to an endpoint by hand, bypassing the loop's own checks.
int rawConnect(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most size minus one bytes are copied, so sun_path stays
    // terminated; longer paths are cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(Endpoints, SendWaitsForTheHandlersResultAndKeepsOrder) {
    std::vector<std::int64_t> seen;
    ReceiverThread receiver([&](WindowHandle, const WindowMessage& message) {
        seen.push_back(message.wParam);
        return message.wParam * 2;
    });
    MessageLoop sender;
    // 1LL << 40 checks that wParam and the result carry values wider than 32 bits, and -7 checks
    // that the sign survives.
    for (std::int64_t value : {1LL, -7LL, 1LL << 40, 3LL}) {
        const SendResult result = sender.send(receiver.handle(), plain(33171, value));
        EXPECT_TRUE(result.delivered);
        EXPECT_EQ(result.result, value * 2);
    }
    // seen is filled on the receiver thread; each send returns only after its handler finishes,
    // which orders those writes before this read.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, -7, 1LL << 40, 3}));
}

TEST_F(Endpoints, ABlockingHandlerHoldsTheSender) {
    ReceiverThread receiver([](WindowHandle, const WindowMessage&) {
        std::this_thread::sleep_for(300ms);
        return 5;
    });
    MessageLoop sender;
    const auto start = std::chrono::steady_clock::now();
    const SendResult result = sender.send(receiver.handle(), plain(1, 0));
    // The 300 ms lower bound holds only if send returns after the handler's sleep ends, not when
    // the message arrives.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(result.delivered);
    EXPECT_EQ(result.result, 5);
}

TEST_F(Endpoints, ASendWithATimeoutGivesUpOnAStuckHandler) {
    ReceiverThread receiver([](WindowHandle, const WindowMessage&) {
        std::this_thread::sleep_for(500ms);
        return 1;
    });
    MessageLoop sender;
    // The 50 ms limit runs out long before the 500 ms handler finishes; the receiver's destructor
    // then waits for that handler before joining.
    EXPECT_FALSE(sender.send(receiver.handle(), plain(1, 0), 50ms).delivered);
}

TEST_F(Endpoints, PostsArriveInOrderWithSends) {
    std::vector<std::int64_t> seen;
    ReceiverThread receiver([&](WindowHandle, const WindowMessage& message) {
        seen.push_back(message.wParam);
        return 0;
    });
    MessageLoop sender;
    // Posts do not wait for handlers; the checks below require that the closing send's handler
    // runs only after all 1000 posts ahead of it, each one once and in order.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(sender.post(receiver.handle(), plain(1, i)));
    EXPECT_TRUE(sender.send(receiver.handle(), plain(1, 1000)).delivered);
    ASSERT_EQ(seen.size(), 1001u);
    for (int i = 0; i <= 1000; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST_F(Endpoints, AConnectionsNextMessageWaitsUntilItsHandlerReturns) {
    // The handler of the first message waits for a send of its own; the posts behind it must
    // neither run inside that wait nor overtake it.
    ReceiverThread slow([](WindowHandle, const WindowMessage&) {
        std::this_thread::sleep_for(100ms);
        return 0;
    });
    std::vector<std::string> events;
    auto receiver =
        std::make_unique<ReceiverThread>(LoopHandler([&](MessageLoop& loop, const WindowMessage& message) {
            events.push_back("begin " + std::to_string(message.wParam));
            // Only message 1 sends to slow, whose 100 ms sleep keeps this handler inside loop.send
            // while posts 2 and 3 arrive.
            if (message.wParam == 1)
                loop.send(slow.handle(), plain(1, 0));
            events.push_back("end " + std::to_string(message.wParam));
            return 0;
        }));
    const WindowHandle receiverHandle = receiver->handle();
    MessageLoop sender;
    ASSERT_TRUE(sender.post(receiverHandle, plain(2, 1)));
    std::this_thread::sleep_for(30ms); // the next ones arrive while the first one's handler waits
    for (int value = 2; value <= 3; ++value)
        ASSERT_TRUE(sender.post(receiverHandle, plain(2, value)));
    // sync must return only once all three posts have been handled, since the receiver is stopped
    // right after.
    EXPECT_TRUE(sender.sync(receiverHandle));
    receiver.reset();
    // Any other order, such as begin 2 before end 1, would mean the nested send ran the next
    // message of the same connection.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2", "begin 3", "end 3"}));
}

TEST_F(Endpoints, AReceiverThatIsBehindHoldsThePosterInsteadOfBufferingItsPosts) {
    // The handler of the first post waits (pumping) for a window that answers only when released:
    // the posts behind it stay with the poster, which waits once the connection is full.
    std::atomic<bool> released{false};
    // stuck blocks its whole thread until released, so the receiver's send to it cannot finish
    // before then.
    ReceiverThread stuck([&](WindowHandle, const WindowMessage&) {
        while (!released)
            std::this_thread::sleep_for(1ms);
        return 0;
    });
    std::vector<std::int64_t> seen;
    auto receiver =
        std::make_unique<ReceiverThread>(LoopHandler([&](MessageLoop& loop, const WindowMessage& message) {
            seen.push_back(message.wParam);
            if (message.wParam == 0)
                loop.send(stuck.handle(), plain(1, 0));
            return 0;
        }));
    const WindowHandle receiverHandle = receiver->handle();
    // The test expects the poster to be held before it has posted all 20000 messages.
    constexpr int total = 20000;
    std::atomic<int> posted{0};
    std::thread poster([&] {
        MessageLoop sender;
        for (int value = 0; value < total; ++value) {
            sender.post(receiverHandle, plain(1, value));
            ++posted;
        }
        sender.sync(receiverHandle);
    });
    // After 300 ms the poster should be held; an unchanged count 100 ms later shows it is blocked
    // and not merely slow.
    std::this_thread::sleep_for(300ms);
    const int heldAt = posted;
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(heldAt, total);
    EXPECT_EQ(posted.load(), heldAt);
    // Releasing stuck lets the receiver's first handler return, which lets the held posts drain
    // and unblocks the poster.
    released = true;
    poster.join();
    receiver.reset();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(total)); // the loop's own null message reaches no handler
    for (int value = 0; value < total; ++value)
        ASSERT_EQ(seen[value], value);
}

TEST_F(Endpoints, TwoProgramsSendingToEachOtherAtOnceDoNotDeadlock) {
    // Each side's handler sends back to the other side while the other waits for its own send.
    std::atomic<WindowHandle> handleA{0}, handleB{0};
    std::atomic<int> ready{0};
    std::atomic<int> handled{0};
    // Each side opens an endpoint, waits until both handles are published, sends 200 id-1 messages
    // to the peer, then keeps pumping until both sides have finished sending.
    auto side = [&](std::atomic<WindowHandle>& own, std::atomic<WindowHandle>& other) {
        MessageLoop loop;
        own = loop.openEndpoint([&](WindowHandle, const WindowMessage& message) {
                      ++handled;
                      if (message.id == 1) // a nested send while the peer is waiting for us
                          loop.send(other, plain(2, message.wParam));
                      return message.wParam + 1;
                  })
                  .handle;
        ++ready;
        // ready reaching 2 means both handles are set, because each side stores its handle before
        // incrementing.
        while (ready < 2)
            std::this_thread::sleep_for(1ms);
        int delivered = 0;
        for (int i = 0; i < 200; ++i)
            delivered += loop.send(other, plain(1, i)).delivered ? 1 : 0;
        ++ready;
        while (ready < 4) // keep answering until the other side is done too
            loop.pumpOnce(5ms);
        return delivered;
    };
    int deliveredA = 0, deliveredB = 0;
    std::thread a([&] { deliveredA = side(handleA, handleB); });
    std::thread b([&] { deliveredB = side(handleB, handleA); });
    a.join();
    b.join();
    EXPECT_EQ(deliveredA, 200);
    EXPECT_EQ(deliveredB, 200);
    // 800 is 2 × (200 + 200): each side's 200 id-1 messages plus the nested id-2 send that each of
    // them triggers.
    EXPECT_EQ(handled.load(), 800);
}

TEST_F(Endpoints, ASendToAVanishedEndpointFailsQuietly) {
    MessageLoop loop;
    // No one pumps this loop, so the post is never handled; its returning true shows that post
    // does not wait for a handler.
    const WindowHandle handle =
        loop.openEndpoint([](WindowHandle, const WindowMessage&) { return 1; }).handle;
    ASSERT_GT(handle, 0);
    MessageLoop sender;
    EXPECT_TRUE(sender.post(handle, plain(1, 0)));
    // Closing removes the socket file, so later sends and posts find no endpoint; 123 and 0 are
    // handles this test never opened.
    loop.closeEndpoint(handle);
    EXPECT_FALSE(std::filesystem::exists(loop.windowFolder() / std::to_string(handle)));
    EXPECT_FALSE(sender.send(handle, plain(1, 0)).delivered);
    EXPECT_FALSE(sender.post(handle, plain(1, 0)));
    EXPECT_FALSE(sender.send(123, plain(1, 0)).delivered);
    EXPECT_FALSE(sender.send(0, plain(1, 0)).delivered);
}

TEST_F(Endpoints, AReceiverThatDiesWhileASendWaitsEndsTheSendWithoutSigpipe) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The child opens an endpoint and passes its handle to the parent through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        MessageLoop loop;
        // _exit inside the handler ends the child before any reply, leaving the parent's send
        // facing a closed socket.
        WindowHandle handle = loop.openEndpoint([](WindowHandle, const WindowMessage&) -> std::int64_t {
                                      ::_exit(0); // dies inside the handler, before answering
                                  })
                                  .handle;
        (void)!::write(pipeFds[1], &handle, sizeof(handle));
        for (;;)
            loop.pumpOnce(-1ms);
    }
    WindowHandle handle = 0;
    ASSERT_EQ(::read(pipeFds[0], &handle, sizeof(handle)), static_cast<ssize_t>(sizeof(handle)));
    MessageLoop sender;
    // If writing to the closed socket raised SIGPIPE, the default action would kill the test
    // process; the send must instead come back undelivered.
    EXPECT_FALSE(sender.send(handle, plain(1, 0)).delivered);
    ::waitpid(child, nullptr, 0);
    // The socket file it left behind is stale: sends fail and the handle can be taken over.
    EXPECT_FALSE(sender.send(handle, plain(1, 0)).delivered);
    MessageLoop successor;
    // Asking for the old handle number succeeds because no process listens on the stale socket
    // file any more.
    EXPECT_EQ(successor.openEndpoint([](WindowHandle, const WindowMessage&) { return 9; }, handle).handle,
              handle);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(Endpoints, AHandleInUseIsNotTakenOver) {
    MessageLoop first;
    const WindowHandle handle =
        first.openEndpoint([](WindowHandle, const WindowMessage&) { return 1; }).handle;
    MessageLoop second;
    const OpenResult result =
        second.openEndpoint([](WindowHandle, const WindowMessage&) { return 2; }, handle);
    // A handle of 0 with a nonempty error means refusal, because the first loop still owns that
    // socket.
    EXPECT_EQ(result.handle, 0);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(Endpoints, ThePeerOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    MessageLoop loop;
    std::vector<std::string> diagnostics;
    loop.setDiagnostics([&](const std::string& text) { diagnostics.push_back(text); });
    int calls = 0;
    const WindowHandle handle = loop.openEndpoint([&](WindowHandle, const WindowMessage&) {
                                        ++calls;
                                        return 1;
                                    })
                                    .handle;
    const auto path = loop.windowFolder() / std::to_string(handle);
    const pid_t child = ::fork();
    if (child == 0) {
        // Another uid for the peer credentials, while file access still works as root.
        if (::setresuid(65534, 65534, 0) != 0)
            ::_exit(3);
        ::setfsuid(0);
        // rawConnect bypasses MessageLoop, so only the endpoint's own check of the peer's user can
        // refuse this connection.
        const int fd = rawConnect(path);
        if (fd < 0)
            ::_exit(4);
        std::string bytes;
        Frame frame;
        frame.kind = FrameKind::Send;
        frame.message.id = 1;
        // A Send frame waits for a reply; a read returning 0 or less shows the endpoint closed
        // without answering and gives exit status 0, while 3, 4 and 5 mark which step failed.
        encodeFrame(frame, bytes);
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char reply[64];
        ::_exit(::read(fd, reply, sizeof(reply)) <= 0 ? 0 : 5); // closed without an answer
    }
    int status = 0;
    // The endpoint accepts and checks the connection only while it is pumped, so the parent keeps
    // pumping until the child has exited.
    while (::waitpid(child, &status, WNOHANG) == 0)
        loop.pumpOnce(10ms);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(calls, 0);
    // Exactly one diagnostic is expected for the refused peer, and it must mention another user.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("another user"), std::string::npos);
}

TEST_F(Endpoints, BrokenStreamsAreDroppedAndTheEndpointGoesOn) {
    MessageLoop loop;
    std::vector<std::string> diagnostics;
    loop.setDiagnostics([&](const std::string& text) { diagnostics.push_back(text); });
    int calls = 0;
    const WindowHandle handle = loop.openEndpoint([&](WindowHandle, const WindowMessage&) {
                                        ++calls;
                                        return 1;
                                    })
                                    .handle;
    const auto path = loop.windowFolder() / std::to_string(handle);

    std::string good;
    Frame frame;
    frame.kind = FrameKind::Post;
    frame.message.text = "hello";
    encodeFrame(frame, good);
    std::string oversized = good;
    oversized[15] = 0x7F; // a text length far above the limit
    const std::string garbage(64, '\xff');

    // Cut in the header, cut in the text, a hostile length, noise.
    for (const std::string& bytes : {good.substr(0, 30), good.substr(0, 42), oversized, garbage}) {
        const int fd = rawConnect(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        for (int i = 0; i < 5; ++i)
            loop.pumpOnce(10ms);
    }
    EXPECT_EQ(calls, 0);
    // One diagnostic for each dropped stream: four inputs, four diagnostics, and no handler call.
    EXPECT_EQ(diagnostics.size(), 4u);

    MessageLoop sender;
    // Pumping on another thread lets the post be accepted while the main thread is inside post;
    // the thread stops once the handler has run, or after 50 rounds.
    std::thread pump([&] {
        for (int i = 0; i < 50 && calls == 0; ++i)
            loop.pumpOnce(10ms);
    });
    EXPECT_TRUE(sender.post(handle, plain(7, 7)));
    pump.join();
    EXPECT_EQ(calls, 1);
}

TEST_F(Endpoints, TheWindowFolderIsPrivate) {
    MessageLoop loop;
    ASSERT_GT(loop.openEndpoint([](WindowHandle, const WindowMessage&) { return 0; }).handle, 0);
    struct stat status {};
    ASSERT_EQ(::stat(loop.windowFolder().c_str(), &status), 0);
    // Only the permission bits are compared; 0700 leaves reading, writing and entering the folder
    // to its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(loop.windowFolder(), runtime.path() / "velmora" / "wnd");
}
