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
#include <optional>
#include <string>
#include <vector>

namespace velmora::ssh {

// "folder/name" with exactly one "/" between them.
std::string joinRemote(const std::string& folder, const std::string& name);

// The operations of our programs on an SFTP server. Failures return nothing (or false, or an
// error text) and leave their text in lastError(). Every wait for the server ends after `timeout`
// without progress, with the connection: lost() is then true.
class Remote {
public:
    using Progress = std::function<void(std::int64_t bytes)>;

    Remote(ssh_session session, sftp_session sftp, std::chrono::seconds timeout)
        : session_(session), sftp_(sftp), watchdog_(session, timeout) {}

    // File contents travel over SCP instead of SFTP; listings and the rest stay on SFTP.
    void useScp(bool scp) { scp_ = scp; }

    std::optional<std::string> canonical(const std::string& path);
    // The entries of a folder without "." and "..", sorted by name; links as themselves.
    std::optional<std::vector<RemoteEntry>> list(const std::string& folder);
    std::optional<RemoteEntry> lstat(const std::string& path);
    std::optional<RemoteEntry> stat(const std::string& path);
    // True also when the folder exists already.
    bool makeFolder(const std::string& path);
    bool removeFile(const std::string& path);
    bool removeFolder(const std::string& path);
    bool setTimes(const std::string& path, std::int64_t modified);

    // Reads the file with several requests in flight, each at its own offset, and writes it to `fd`
    // at those offsets; what a short answer leaves out is asked for again. A file that ends before
    // `size` fails. Returns the error text (also in lastError()), empty on success.
    std::string download(const std::string& path, std::int64_t size, int fd, const Progress& progress);
    std::string upload(int fd, std::int64_t size, const std::string& path, const Progress& progress);

    bool lost() const;
    const std::string& lastError() const { return error_; }

private:
    bool failed();
    // Keeps a failure text in lastError(); returns it.
    std::string remembered(std::string failure);
    RemoteEntry entryOf(sftp_attributes attributes) const;

    // The progress callback of a transfer, which also tells the watchdog.
    Progress watched(const Progress& progress);

    ssh_session session_;
    sftp_session sftp_;
    StallWatchdog watchdog_;
    std::string error_;
    bool scp_ = false;
    std::unique_ptr<SftpUploader> uploader_; // made on the first upload
};

// A logged-in session with SFTP started on it, and the Remote over both. Every wait for the
// server, from the start of SFTP on, ends after the settings' timeout without progress.
struct SftpConnection {
    SessionHandle session;
    SftpHandle sftp;
    std::unique_ptr<Remote> remote; // ends before the SFTP channel and the session
    std::string error;              // empty when connected
};
SftpConnection connectSftp(const ConnectSettings& settings, const SessionEvents& events);

} // namespace velmora::ssh
