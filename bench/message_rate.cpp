// Synchronous messages per second between two processes, against a minimal AF_UNIX
// ping-pong with frames of the same size, alternating rounds in one run.
//   velmora-bench-messages [MESSAGES_PER_ROUND] [ROUNDS]

#include "platform/endpoint.hpp"
#include "platform/frame.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/sender.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Loops over short reads; returns false on end of file (0) or on any read error (negative), which
// ends the echo loop in the child.
bool readExactly(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t result = ::read(fd, buffer + done, size - done);
        if (result <= 0)
            return false;
        done += static_cast<std::size_t>(result);
    }
    return true;
}

// The floor: one blocking write and one blocking read per message, nothing else.
double pingPongRate(int messages) {
    // A connected stream socket pair: the parent keeps fds[0], the forked child fds[1].
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    const pid_t child = ::fork();
    // The child echoes each header-sized frame back until the parent closes its end and
    // readExactly sees end of file.
    if (child == 0) {
        ::close(fds[0]);
        char frame[velmora::platform::kFrameHeaderSize];
        while (readExactly(fds[1], frame, sizeof(frame)))
            if (::write(fds[1], frame, sizeof(frame)) != static_cast<ssize_t>(sizeof(frame)))
                break;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The same zeroed buffer goes out and comes back, so each message costs one write and one full
    // read of the echo.
    char frame[velmora::platform::kFrameHeaderSize] = {};
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        if (::write(fds[0], frame, sizeof(frame)) != static_cast<ssize_t>(sizeof(frame)) ||
            !readExactly(fds[0], frame, sizeof(frame)))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return messages / seconds;
}

// Ours: a client's sender to a receiving program's endpoint, each message handled and answered.
double senderRate(int messages) {
    // The pipe carries the endpoint handle from the child to the parent once the child has opened
    // it.
    int ready[2];
    if (::pipe(ready) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        velmora::platform::MessageLoop loop;
        std::int64_t total = 0;
        // Each message is handled by adding its wParam and answered with 1.
        const auto handle = loop.openEndpoint([&](velmora::platform::WindowHandle,
                                                  const velmora::platform::WindowMessage& message) {
                                    total += message.wParam;
                                    return 1;
                                })
                                .handle;
        (void)!::write(ready[1], &handle, sizeof(handle));
        // The child serves messages until the parent sends SIGTERM after its timed loop.
        for (;;)
            loop.pumpOnce(std::chrono::milliseconds(-1));
    }
    velmora::platform::WindowHandle handle = 0;
    // A short read or a handle of zero or below counts as failure and gives a rate of 0.
    if (::read(ready[0], &handle, sizeof(handle)) != static_cast<ssize_t>(sizeof(handle)) || handle <= 0)
        return 0;
    velmora::platform::MessageLoop loop;
    // The sender targets the child's endpoint with client id 1; each sendValue is one synchronous
    // message.
    velmora::protocol::Sender sender(loop, {.window = handle, .clientId = 1});
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i)
        sender.sendValue(velmora::protocol::WM_STATS_DONE, i);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    return messages / seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // std::max clamps zero, negative or non-numeric arguments to 1.
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    // mkdtemp replaces the XXXXXX in place and creates the folder; XDG_RUNTIME_DIR is set to it
    // before the first fork, so every child inherits the same value.
    char folder[] = "/tmp/velmora-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);

    std::vector<double> ours, floor;
    // Rounds alternate the two methods, so drift in machine load affects both series alike.
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(senderRate(messages));
        floor.push_back(pingPongRate(messages));
        std::printf("round %d: sender %.0f msg/s, ping-pong %.0f msg/s\n", round + 1, ours.back(),
                    floor.back());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    // Ratio of the two medians, printed beside the 0.50 target; the exit status is 0 whatever the
    // ratio.
    const double ratio = median(ours) / median(floor);
    std::printf("synchronous messages: sender %.0f msg/s, AF_UNIX ping-pong %.0f msg/s (medians of %d rounds "
                "of %d)\nratio sender/ping-pong: %.2f (target at least 0.50)\n",
                median(ours), median(floor), rounds, messages, ratio);
    return 0;
}
