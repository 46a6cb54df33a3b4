#pragma once

#include "ssh/listing.hpp"
#include "ssh/session.hpp"
#include "ssh/sftp_upload.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velmora::ssh {

// "folder/name" with exactly one "/" between them.
std::string joinRemote(const std::string& folder, const std::string& name);

// The one result of an operation of Remote: its value, or the text of its failure, which no other
// channel tells.
template <typename Value = std::monostate> struct [[nodiscard]] RemoteResult {
    Value value{};
    std::string error; // empty on success

    explicit operator bool() const { return error.empty(); }
    Value& operator*() { return value; }
    const Value& operator*() const { return value; }
    Value* operator->() { return &value; }
    const Value* operator->() const { return &value; }
};

// The operations of our programs on an SFTP server. Every wait for the server ends after `timeout`
// without progress, with the connection: lost() is then true.
class Remote {
public:
    using Progress = std::function<void(std::int64_t bytes)>;

    Remote(ssh_session session, sftp_session sftp, std::chrono::seconds timeout)
        : session_(session), sftp_(sftp), watchdog_(session, timeout) {}

    // File contents travel over SCP instead of SFTP; listings and the rest stay on SFTP.
    void useScp(bool scp) { scp_ = scp; }

    RemoteResult<std::string> canonical(const std::string& path);
    // The entries of a folder without "." and "..", sorted by name; links as themselves.
    RemoteResult<std::vector<RemoteEntry>> list(const std::string& folder);
    RemoteResult<RemoteEntry> lstat(const std::string& path);
    RemoteResult<RemoteEntry> stat(const std::string& path);
    // A success also when the folder exists already.
    RemoteResult<> makeFolder(const std::string& path);
    RemoteResult<> removeFile(const std::string& path);
    RemoteResult<> removeFolder(const std::string& path);
    RemoteResult<> setTimes(const std::string& path, std::int64_t modified);

    // Reads the file with several requests in flight, each at its own offset, and writes it to `fd`
    // at those offsets; what a short answer leaves out is asked for again. A file that ends before
    // `size` fails.
    RemoteResult<> download(const std::string& path, std::int64_t size, int fd, const Progress& progress);
    RemoteResult<> upload(int fd, std::int64_t size, const std::string& path, const Progress& progress);

    bool lost() const;

private:
    // The failure of the SFTP call that just failed.
    std::string sftpFailure() const;
    // A success when `failure` is empty, else that failure.
    RemoteResult<> resultOf(std::string failure) const;
    RemoteEntry entryOf(sftp_attributes attributes) const;

    // The progress callback of a transfer, which also tells the watchdog.
    Progress watched(const Progress& progress);

    ssh_session session_;
    sftp_session sftp_;
    StallWatchdog watchdog_;
    bool scp_ = false;
    std::unique_ptr<SftpUploader> uploader_; // made on the first upload
};

// A logged-in session with SFTP started on it, and the Remote over both. Every wait for the
// server, from the start of SFTP on, ends after the settings' timeout without progress.
struct [[nodiscard]] SftpConnection {
    SessionHandle session;
    SftpHandle sftp;
    std::unique_ptr<Remote> remote; // ends before the SFTP channel and the session
    std::string error;              // empty when connected
};
SftpConnection connectSftp(const ConnectSettings& settings, const SessionEvents& events);

} // namespace velmora::ssh
