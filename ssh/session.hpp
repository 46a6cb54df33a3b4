#pragma once

#include "ssh/reporter.hpp"

#include <cstdint>
#include <filesystem>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ssh {

struct ConnectSettings {
    std::string host;
    std::uint16_t port = 22;
    std::string user; // empty: the local user's name
    std::optional<std::string> password;
    std::string keyFile;
    bool compression = false;
    bool acceptNewKey = false;
    bool acceptDiffKey = false;
    std::filesystem::path registryFile; // where the known host keys live
    long timeoutSeconds = 30;           // connect and every later wait for the server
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

struct OpenedSession {
    SessionHandle session;
    std::string error; // empty when the session is connected and logged in
};

// Connects, checks the server's host key against the known hosts (WM_SSH_NEW_KEY or
// WM_SSH_DIFF_KEY and the fingerprint through `reporter`; refused unless accepted) and logs in
// with the key file, else the password. No text ever holds the password.
OpenedSession openSession(const ConnectSettings& settings, Reporter& reporter);

struct OpenedSftp {
    SftpHandle sftp;
    std::string error;
};
OpenedSftp openSftp(ssh_session session);

// The text of the last SFTP failure, with the connection state when it was lost.
std::string sftpError(ssh_session session, sftp_session sftp);
bool connectionLost(ssh_session session);

} // namespace velmora::ssh
