#pragma once

#include <cstdint>
#include <functional>
#include <libssh/libssh.h>
#include <optional>
#include <string>

namespace velmora::ssh {

using ScpProgress = std::function<void(std::int64_t bytes)>;

// One file over the SCP protocol: the server runs "scp -f PATH" (or "scp -t PATH") in its
// shell, the path quoted by our one quoting helper. Each returns the error text, empty on success.
// The name the server announces is not used: the caller has chosen the local path already.
// The size in a file line of the SCP protocol ("C0644 12345 name"); nothing for any other line.
std::optional<std::int64_t> scpAnnouncedSize(const std::string& line);

std::string scpDownload(ssh_session session, const std::string& remotePath, int fd,
                        const ScpProgress& progress);
std::string scpUpload(ssh_session session, int fd, std::int64_t size, const std::string& remotePath,
                      const ScpProgress& progress);

} // namespace velmora::ssh
