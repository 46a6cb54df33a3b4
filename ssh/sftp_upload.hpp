#pragma once

#include "ssh/channel_stream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ssh {

// Uploads over an SFTP channel of our own that keeps several write requests in flight, bounded
// in count and in bytes: a server that falls behind then holds back our writes instead of
// collecting an ever longer queue of them.
class SftpUploader {
public:
    struct Limits {
        std::size_t requests = 16;
        std::size_t bytes = 1024 * 1024;
        std::size_t chunk = 64 * 1024;
    };

    explicit SftpUploader(ssh_session session, Limits limits);
    explicit SftpUploader(ssh_session session) : SftpUploader(session, Limits{}) {}

    // Creates or replaces `path` (mode 0644) with the contents of `fd` from its current offset.
    // Returns the error text, empty on success.
    std::string upload(int fd, const std::string& path, const std::function<void(std::int64_t)>& progress);

private:
    struct Reply {
        std::uint8_t type = 0;
        std::uint32_t id = 0;
        std::string body; // after the id
    };

    bool start();
    bool sendPacket(std::string& packet); // the length is filled in here
    std::optional<Reply> receiveReply();
    std::string statusError(const Reply& reply) const;
    std::string failure(const std::string& fallback);

    ssh_session session_;
    Limits limits_;
    std::unique_ptr<ChannelStream> stream_;
    std::uint32_t nextId_ = 1;
};

} // namespace velmora::ssh
