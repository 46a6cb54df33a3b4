#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::ssh {

inline constexpr long kDefaultTimeoutSeconds = 30;

struct ConnectSettings {
    std::string host;
    std::uint16_t port = 22;
    std::string user; // empty: the local user's name
    std::optional<std::string> password;
    std::string keyFile;
    bool compression = false;
    bool acceptNewKey = false;
    bool acceptDiffKey = false;
    std::filesystem::path registryFile;           // where the known host keys live
    long timeoutSeconds = kDefaultTimeoutSeconds; // connect and every later wait for the server
};

struct SessionCloser {
    void operator()(ssh_session session) const;
};
struct SftpCloser {
    void operator()(sftp_session sftp) const;
};
struct SftpFileCloser {
    void operator()(sftp_file file) const { sftp_close(file); }
};
struct SftpAttributesFree {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
struct SftpDirCloser {
    void operator()(sftp_dir dir) const { sftp_closedir(dir); }
};
struct SshChannelCloser {
    void operator()(ssh_channel channel) const;
};

using SessionHandle = std::unique_ptr<ssh_session_struct, SessionCloser>;
using SftpHandle = std::unique_ptr<sftp_session_struct, SftpCloser>;
using SftpFile = std::unique_ptr<sftp_file_struct, SftpFileCloser>;
using SftpAttributes = std::unique_ptr<sftp_attributes_struct, SftpAttributesFree>;
using SftpDir = std::unique_ptr<sftp_dir_struct, SftpDirCloser>;
using ChannelHandle = std::unique_ptr<ssh_channel_struct, SshChannelCloser>;

// The one result of openSession: the failure is its error alone, never also told through the events.
struct [[nodiscard]] OpenedSession {
    SessionHandle session;
    std::string error; // empty when the session is connected and logged in
};

// A host key that is not the one known for the server, and what the settings decided about it.
struct HostKeyDecision {
    bool isNew = false; // else the server's key has changed
    bool accepted = false;
    std::string server; // as the key is stored: "host:port", "[::1]:port"
    std::string keyType;
    std::string fingerprint; // SHA-256
};

// What a session tells its program while it connects; the program decides how to report it. Never the
// failure of the connection, which is the result's.
struct SessionEvents {
    std::function<void(const HostKeyDecision&)> onHostKeyDecision;
    // Something went wrong that does not end the connection (a host key that cannot be stored).
    std::function<void(const std::string&)> onProblem;
};

// Connects, checks the server's host key against the known hosts (an unknown or changed key is
// told through `events` and refused unless the settings accept it) and logs in with the key file,
// else the password. No text ever holds the password.
OpenedSession openSession(const ConnectSettings& settings, const SessionEvents& events);

struct [[nodiscard]] OpenedSftp {
    SftpHandle sftp;
    std::string error; // empty when SFTP runs
};
// Starts SFTP on the session; a server that does not answer within `timeout` fails it.
OpenedSftp openSftp(ssh_session session, std::chrono::seconds timeout);

// Bounds the waits for a server that stops answering. libssh's blocking SFTP calls wait for ever
// (their channel reads time out and are simply tried again), so while a Watch is held, a thread of
// ours shuts the connection's socket down once nothing moved on for the limit: the waiting call
// then fails as a lost connection. Must end before the session it watches.
class StallWatchdog {
public:
    StallWatchdog(ssh_session session, std::chrono::seconds limit);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    // Held around every call that waits for the server; nested watches count as one.
    class Watch {
    public:
        explicit Watch(StallWatchdog& watchdog);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        StallWatchdog& watchdog_;
    };

    // The server answered: the limit counts again from now.
    void progressed();
    // Whether the watchdog ended the connection.
    bool fired() const;
    std::chrono::seconds limit() const { return limit_; }
    // "The server did not answer for N s".
    std::string failureText() const;

private:
    void run();

    ssh_session session_;
    const std::chrono::seconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int watches_ = 0;
    int socket_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    bool fired_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// Stop signals (SIGINT, SIGTERM, SIGHUP) end a run with its end messages. From the moment the
// session's socket exists until the session closes, a stop signal handler may call this: it shuts
// the socket down, so that the libssh call waiting on it fails and the run ends on its usual error
// path. Async-signal-safe. Our programs run one session at a time.
void shutDownSessionForStop() noexcept;

// The text a run ends with: after a stop signal, that it was stopped (the failure the stop caused
// says only that the connection was lost); otherwise `failure`.
std::string endingText(const std::string& failure);

// The text of the last SFTP failure, with the connection state when it was lost.
std::string sftpError(ssh_session session, sftp_session sftp);
bool connectionLost(ssh_session session);

} // namespace velmora::ssh
