/*
 * Runs a scripted FTP exchange from a background thread started in the constructor. The server
 * accepts one control connection on a kernel-chosen loopback port, then executes each Step in
 * order: it writes replies, checks that incoming command lines start with the expected text, opens
 * passive data listeners, and injects closes, resets and delays. Received command lines go into a
 * transcript and the first mismatch goes into a failure text; both sit behind a mutex so the test
 * thread can read them. After the script the thread keeps reading lines until the client falls
 * silent or leaves, then sets done_. The destructor sets stop_, joins the thread and closes every
 * socket still open.
 */
#pragma once

// A scripted FTP server on 127.0.0.1 in a thread of the test: one control connection, passive data
// connections, and faults no real server makes (stalls, resets, odd replies).

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::ftp::testing {

// One scripted action. kind decides which of text and milliseconds apply, and the helper functions
// below fill them in.
struct Step {
    enum Kind { Send, SendRaw, Expect, Pasv, Epsv, DataSend, DataClose, Sleep, Close, Reset } kind;
    std::string
        text; // Send: a reply line (CRLF added); Expect: the start of the command; Pasv: "h1,h2,h3,h4"
    // Only Sleep uses this; every other helper leaves it at zero.
    int milliseconds = 0;
};

inline Step send(std::string line) {
    return {Step::Send, std::move(line)};
}
inline Step sendRaw(std::string bytes) {
    return {Step::SendRaw, std::move(bytes)};
}
inline Step expect(std::string start) {
    return {Step::Expect, std::move(start)};
}
// Another value makes the 227 reply announce a different host, but the listener itself always
// binds the loopback address.
inline Step pasv(std::string announcedHost = "127,0,0,1") {
    return {Step::Pasv, std::move(announcedHost)};
}
// The 229 reply to EPSV, naming the port of a new data listener.
inline Step epsv() {
    return {Step::Epsv, {}};
}
// The first DataSend or DataClose after a Pasv or Epsv accepts the data connection, waiting up to
// 10 s for the client.
inline Step dataSend(std::string bytes) {
    return {Step::DataSend, std::move(bytes)};
}
inline Step dataClose() {
    return {Step::DataClose, {}};
}
inline Step pause(int milliseconds) {
    return {Step::Sleep, {}, milliseconds};
}
inline Step closeControl() {
    return {Step::Close, {}};
}
inline Step resetControl() {
    return {Step::Reset, {}};
}

// The usual login of a server without proxy, ending in the ready state at "/".
inline std::vector<Step> plainLogin() {
    // Each expect matches only the start of a line, so the arguments after USER and PASS are never
    // checked.
    return {send("220 fake ready"),
            expect("USER "),
            send("331 password"),
            expect("PASS "),
            send("230 in"),
            expect("FEAT"),
            send("500 unknown command"),
            expect("SYST"),
            send("215 UNIX Type: L8"),
            expect("TYPE I"),
            send("200 ok"),
            expect("REST 100"),
            send("350 ok"),
            expect("REST 0"),
            send("350 ok"),
            expect("PWD"),
            send("257 \"/\" is current")};
}

class FakeFtpServer {
public:
    // The listener is bound before the thread starts, so port() is valid as soon as the
    // constructor returns. A client that connects early waits in the backlog.
    explicit FakeFtpServer(std::vector<Step> script) : script_(std::move(script)) {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFtpServer() {
        // waitReadable and pause steps check stop_ every 10 to 50 ms, so join does not wait out a
        // pending 10 s accept.
        stop_ = true;
        thread_.join();
        for (int fd : {listener_, control_, data_, dataListener_})
            if (fd >= 0)
                ::close(fd);
    }
    std::uint16_t port() const { return port_; }
    // Waits for the script to end and the client to go; returns every command line received.
    std::vector<std::string> transcript() {
        // Polls done_ at most 100 times 50 ms, which is 5 s. After that it returns whatever has
        // arrived so far.
        for (int i = 0; i < 100 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    // Binding port 0 lets the kernel pick a free port, and getsockname reads that port back into
    // port.
    static int listenOnLoopback(std::uint16_t& port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }
    bool waitReadable(int fd, int milliseconds) {
        pollfd p{fd, POLLIN, 0};
        // Polls in 50 ms slices so stop_ is seen promptly; a 10000 ms wait is up to 200 slices. It
        // returns false on timeout or stop.
        for (int waited = 0; waited < milliseconds && !stop_; waited += 50)
            if (::poll(&p, 1, 50) > 0)
                return true;
        return false;
    }
    int acceptFrom(int listener) {
        if (!waitReadable(listener, 10000))
            return -1;
        // Returns -1 when nothing connects within 10 s, and callers store that value as the
        // socket.
        return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void write(int fd, const std::string& bytes) {
        // A negative fd, left by a closed control socket or a failed accept, turns the write into
        // a no-op. MSG_NOSIGNAL makes a write to a departed peer fail instead of raising SIGPIPE.
        if (fd >= 0) [[maybe_unused]]
            auto ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // One command line, or empty when the client went away.
    std::string readLine(int milliseconds) {
        for (;;) {
            // Bytes after the first newline stay in pending_ for the next call, so two commands in
            // one segment come back one at a time. The trailing CR is stripped: "PWD\r\n" gives
            // "PWD".
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::lock_guard lock(mutex_);
                received_.push_back(line);
                return line;
            }
            // A timeout also returns empty, so an Expect step that waited in vain reports got "".
            if (!waitReadable(control_, milliseconds))
                return {};
            char buffer[4096];
            const ssize_t got = ::recv(control_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return {};
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    void fail(std::string why) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(why);
    }
    void run() {
        control_ = acceptFrom(listener_);
        if (control_ < 0) {
            fail("no client connected");
            done_ = true;
            return;
        }
        // A failure stops the script, so no later step runs against a client that has already
        // diverged.
        for (const auto& step : script_) {
            if (stop_ || !failure().empty())
                break;
            runStep(step);
        }
        // Drains the commands sent after the script, such as QUIT, into the transcript. It ends
        // after 3 s of silence, on EOF, or once the control socket is closed.
        while (!stop_ && control_ >= 0 && !readLine(3000).empty()) {
        }
        done_ = true;
    }
    void runStep(const Step& step) {
        switch (step.kind) {
        case Step::Send:
            return write(control_, step.text + "\r\n");
        case Step::SendRaw:
            return write(control_, step.text);
        case Step::Expect: {
            const std::string line = readLine(10000);
            // rfind at position 0 is a prefix test: "USER " matches "USER anonymous".
            if (line.rfind(step.text, 0) != 0)
                fail("expected \"" + step.text + "\", got \"" + line + "\"");
            return;
        }
        case Step::Pasv: {
            std::uint16_t port = 0;
            dataListener_ = listenOnLoopback(port);
            // The port goes out as two bytes, high then low. For example, 50000 gives 195,80
            // because 195 × 256 + 80 = 50000.
            return write(control_, "227 Entering Passive Mode (" + step.text + "," +
                                       std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                       ")\r\n");
        }
        case Step::Epsv: {
            std::uint16_t port = 0;
            dataListener_ = listenOnLoopback(port);
            // The EPSV reply leaves the protocol and address fields empty and names only the port
            // between the | delimiters.
            return write(control_,
                         "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
        }
        case Step::DataSend:
            if (data_ < 0)
                data_ = acceptFrom(dataListener_);
            return write(data_, step.text);
        case Step::DataClose:
            if (data_ < 0)
                data_ = acceptFrom(dataListener_);
            ::close(data_);
            data_ = -1;
            return;
        case Step::Sleep:
            for (int waited = 0; waited < step.milliseconds && !stop_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        case Step::Close:
            ::close(control_);
            control_ = -1;
            return;
        case Step::Reset: {
            // Linger on with a zero timeout makes close send RST instead of FIN, so the client
            // sees a reset rather than an orderly end.
            linger abortive{1, 0};
            ::setsockopt(control_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(control_);
            control_ = -1;
            return;
        }
        }
    }

    std::vector<Step> script_;
    std::uint16_t port_ = 0;
    int listener_ = -1, control_ = -1, data_ = -1, dataListener_ = -1;
    // Bytes received but not yet returned as a line; only the server thread touches this.
    std::string pending_;
    // Guards received_ and failure_, the only non-atomic members that both the test thread and the
    // server thread use while the server runs.
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace velmora::ftp::testing
