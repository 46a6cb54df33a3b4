#include "ssh/session.hpp"

#include "core/shell_quote.hpp"
#include "platform/stop_signals.hpp"
#include "ssh/command_line.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/putty_key.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <libssh/callbacks.h>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::ssh {

namespace {

// A duplicate of the session's socket for the stop signal handler, -1 when there is none. It is our
// own descriptor: libssh closes its own when the connection fails, and a number that another file
// has taken since must never be shut down. Written by the thread that runs the session, read by
// the handler, which runs on that same thread (other threads block the stop signals).
std::atomic<int> stopSocket{-1};
static_assert(std::atomic<int>::is_always_lock_free);
ssh_session stopSocketSession = nullptr;

void publishStopSocket(ssh_session session) {
    if (stopSocket.load() >= 0)
        return;
    const socket_t socket = ssh_get_fd(session);
    if (socket == SSH_INVALID_SOCKET)
        return;
    const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    stopSocketSession = session;
    stopSocket.store(copy);
    // A stop that came while the socket was not known yet ends the connection now.
    if (platform::stopRequested())
        ::shutdown(copy, SHUT_RDWR);
}

void withdrawStopSocket(ssh_session session) {
    if (session != stopSocketSession)
        return;
    stopSocketSession = nullptr;
    if (const int copy = stopSocket.exchange(-1); copy >= 0)
        ::close(copy);
}

// libssh reports the steps of ssh_connect here, the first as soon as its socket exists: from then
// on a stop signal reaches a server that is slow to answer. libssh keeps the address of these
// callbacks for the session's life.
ssh_callbacks_struct connectCallbacks{};

void onConnectStatus(void* session, float) {
    publishStopSocket(static_cast<ssh_session>(session));
}

// Blocks the stop signals in the thread that makes a helper thread, which inherits the mask.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stopSignals, signal);
        ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previous_);
    }
    ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// A thread that never takes a stop signal: the handler must run on the session's thread.
template <typename Function> std::thread threadWithoutStopSignals(Function function) {
    const StopSignalsBlocked blocked;
    return std::thread(std::move(function));
}

} // namespace

void shutDownSessionForStop() noexcept {
    if (const int copy = stopSocket.load(); copy >= 0)
        ::shutdown(copy, SHUT_RDWR);
}

std::string endingText(const std::string& failure) {
    return platform::stopRequested() ? "Stopped by a signal" : failure;
}

void SessionCloser::operator()(ssh_session session) const {
    withdrawStopSocket(session);
    if (ssh_is_connected(session))
        ssh_disconnect(session);
    ssh_free(session);
}

void SftpCloser::operator()(sftp_session sftp) const {
    sftp_free(sftp);
}

void SshChannelCloser::operator()(ssh_channel channel) const {
    if (ssh_channel_is_open(channel))
        ssh_channel_close(channel);
    ssh_channel_free(channel);
}

namespace {

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;

std::string localUserName() {
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return {};
}

std::optional<HostKey> serverHostKey(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK)
        return std::nullopt;
    const KeyHandle key(raw);
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return std::nullopt;
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (fingerprint == nullptr)
        return std::nullopt;
    HostKey result{ssh_key_type_to_char(ssh_key_type(key.get())), fingerprint};
    ssh_string_free_char(fingerprint);
    return result;
}

// Empty when the key may be used; else why not.
std::string verifyHostKey(ssh_session session, const std::string& host, const ConnectSettings& settings,
                          const SessionEvents& events) {
    const auto key = serverHostKey(session);
    if (!key)
        return "Cannot read the host key of the server: " + std::string(ssh_get_error(session));
    KnownHosts known(settings.registryFile);
    const auto state = known.check(host, settings.port, *key);
    if (state == HostKeyState::Known)
        return {};
    const std::string server = hostKeyValueName(host, settings.port);
    // Whatever -acceptNewKey and -acceptDiffKey say: a changed key would pass as a new one.
    if (state == HostKeyState::Unreadable)
        return "Cannot check the host key of " + server + " (" + key->fingerprint +
               "): the known host keys cannot be read: " + known.error();
    const bool isNew = state == HostKeyState::New;
    const bool accepted = isNew ? settings.acceptNewKey : settings.acceptDiffKey;
    if (events.onHostKeyDecision)
        events.onHostKeyDecision({isNew, accepted, server, key->type, key->fingerprint});
    if (!accepted)
        return isNew ? "The host key of " + server + " is not known (" + key->fingerprint +
                           "); refused without -acceptNewKey"
                     : "WARNING: the host key of " + server + " has changed (" + key->fingerprint +
                           "); refused without -acceptDiffKey";
    if (const auto stored = known.remember(host, settings.port, *key); !stored.ok() && events.onProblem)
        events.onProblem("Cannot store the host key: " + stored.error);
    return {};
}

std::string logIn(ssh_session session, const ConnectSettings& settings) {
    if (!settings.keyFile.empty()) {
        std::optional<ConvertedKey> converted;
        if (isPuttyKeyFile(settings.keyFile)) {
            converted.emplace(settings.keyFile, settings.password);
            if (!converted->error().empty())
                return "The key file " + settings.keyFile + " is in the PuTTY format and " +
                       converted->error();
        }
        const std::string keyFile = converted ? converted->path().string() : settings.keyFile;
        ssh_key raw = nullptr;
        int imported = ssh_pki_import_privkey_file(keyFile.c_str(), nullptr, nullptr, nullptr, &raw);
        if (imported != SSH_OK && settings.password)
            imported = ssh_pki_import_privkey_file(keyFile.c_str(), settings.password->c_str(), nullptr,
                                                   nullptr, &raw);
        if (imported != SSH_OK)
            return "Cannot read the key file " + settings.keyFile;
        const KeyHandle key(raw);
        if (ssh_userauth_publickey(session, nullptr, key.get()) == SSH_AUTH_SUCCESS)
            return {};
        return "The server refused the key " + settings.keyFile;
    }
    if (!settings.password)
        return "No password and no key file given (-pw, -pwfile, VELMORA_PASSWORD or -i)";
    if (ssh_userauth_password(session, nullptr, settings.password->c_str()) == SSH_AUTH_SUCCESS)
        return {};
    return "Access denied: the server refused the user name or password";
}

} // namespace

OpenedSession openSession(const ConnectSettings& settings, const SessionEvents& events) {
    OpenedSession result;
    // One name for a server however its address was written: "[::1]" and "::1" share a host key.
    const std::string host = bareHost(settings.host);
    if (!core::isSafeHostName(host)) {
        result.error = host.empty() ? "No host given" : "Invalid host name: " + settings.host;
        return result;
    }
    result.session.reset(ssh_new());
    ssh_session session = result.session.get();
    if (session == nullptr) {
        result.error = "Cannot create an SSH session";
        return result;
    }
    const std::string user = settings.user.empty() ? localUserName() : settings.user;
    const unsigned int port = settings.port;
    const long timeout = settings.timeoutSeconds;
    const bool processConfig = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(session, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Host keys are ours to check: libssh must not read or write the OpenSSH files.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_COMPRESSION, settings.compression ? "yes" : "no");
    // Each upload write waits for its answer: Nagle's delay would hold every one of them back.
    const int noDelay = 1;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &noDelay);
    connectCallbacks = {};
    connectCallbacks.userdata = session;
    connectCallbacks.connect_status_function = onConnectStatus;
    ssh_callbacks_init(&connectCallbacks);
    ssh_set_callbacks(session, &connectCallbacks);
    const int connected = ssh_connect(session);
    publishStopSocket(session);
    if (connected != SSH_OK) {
        result.error =
            "Cannot connect to " + hostKeyValueName(host, settings.port) + ": " + ssh_get_error(session);
        return result;
    }
    if (result.error = verifyHostKey(session, host, settings, events); !result.error.empty())
        return result;
    result.error = logIn(session, settings);
    return result;
}

OpenedSftp openSftp(ssh_session session, std::chrono::seconds timeout) {
    OpenedSftp result;
    StallWatchdog watchdog(session, timeout);
    const StallWatchdog::Watch watch(watchdog);
    result.sftp.reset(sftp_new(session));
    if (!result.sftp) {
        result.error = "Cannot open the SFTP channel: " + std::string(ssh_get_error(session));
        return result;
    }
    if (sftp_init(result.sftp.get()) != SSH_OK)
        result.error = watchdog.fired() ? watchdog.failureText()
                                        : "The server offers no SFTP: " + std::string(ssh_get_error(session));
    return result;
}

StallWatchdog::StallWatchdog(ssh_session session, std::chrono::seconds limit)
    : session_(session), limit_(limit), thread_(threadWithoutStopSignals([this] { run(); })) {}

StallWatchdog::~StallWatchdog() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

StallWatchdog::Watch::Watch(StallWatchdog& watchdog) : watchdog_(watchdog) {
    // Taken here, in the thread that uses the session: the watchdog's thread never calls libssh.
    const int socket = ssh_get_fd(watchdog_.session_);
    {
        const std::lock_guard lock(watchdog_.mutex_);
        if (watchdog_.watches_++ == 0) {
            watchdog_.socket_ = socket;
            watchdog_.deadline_ = std::chrono::steady_clock::now() + watchdog_.limit_;
        }
    }
    watchdog_.changed_.notify_one();
}

StallWatchdog::Watch::~Watch() {
    {
        const std::lock_guard lock(watchdog_.mutex_);
        if (--watchdog_.watches_ == 0)
            watchdog_.socket_ = -1;
    }
    watchdog_.changed_.notify_one();
}

void StallWatchdog::progressed() {
    const std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit_;
}

bool StallWatchdog::fired() const {
    const std::lock_guard lock(mutex_);
    return fired_;
}

std::string StallWatchdog::failureText() const {
    return "The server did not answer for " + std::to_string(limit_.count()) + " s";
}

void StallWatchdog::run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (watches_ == 0 || socket_ < 0 || fired_) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline_) {
            changed_.wait_until(lock, deadline_);
            continue;
        }
        // Both directions: a read waiting for the server and a write waiting for room both end.
        ::shutdown(socket_, SHUT_RDWR);
        fired_ = true;
    }
}

bool connectionLost(ssh_session session) {
    return !ssh_is_connected(session);
}

std::string sftpError(ssh_session session, sftp_session sftp) {
    if (connectionLost(session))
        return "Connection lost: " + std::string(ssh_get_error(session));
    switch (sftp_get_error(sftp)) {
    case SSH_FX_NO_SUCH_FILE:
        return "No such file or directory";
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied";
    case SSH_FX_FILE_ALREADY_EXISTS:
        return "The file already exists";
    case SSH_FX_FAILURE:
        return "The server reported a failure";
    case SSH_FX_OK:
        return ssh_get_error(session);
    default:
        return "SFTP error " + std::to_string(sftp_get_error(sftp)) + ": " + ssh_get_error(session);
    }
}

} // namespace velmora::ssh
