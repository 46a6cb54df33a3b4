/*
 * Moves one file over an SCP command channel and returns the failure text, empty on success. A
 * download starts the server's scp with a 0 byte, reads the file line, acknowledges it, takes
 * exactly the announced number of bytes into the descriptor, and then exchanges the closing status
 * bytes. An upload waits for the server's first 0, sends a file line and then the bytes read from
 * the descriptor, and ends with a 0 of its own and the server's answer. Each step must succeed
 * before the next; any failed step ends the transfer.
 */
#include "ssh/scp.hpp"

#include "core/shell_quote.hpp"
#include "core/write_all.hpp"
#include "ssh/channel_stream.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace velmora::ssh {

namespace {

// A 150,000-byte file goes in pieces of 65,536, 65,536 and 18,928 bytes.
constexpr std::size_t kChunk = 64 * 1024;
// The longest file line or server message accepted.
constexpr std::size_t kLongestHeader = 8192;

// The replies of the server's scp: a 0 byte, or 1 or 2 and a message line.
bool expectOk(ChannelStream& channel) {
    char reply = 0;
    if (!channel.receive(&reply, 1))
        return false;
    if (reply == 0)
        return true;
    std::string message;
    channel.receiveLine(message, kLongestHeader);
    // Returns the result of fail, so the message becomes the channel's error.
    return channel.fail("scp on the server: " + message);
}

} // namespace

std::optional<std::int64_t> scpAnnouncedSize(const std::string& line) {
    if (line.size() < 2 || line.front() != 'C')
        return std::nullopt;
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    std::int64_t size = -1;
    const auto [end, error] = std::from_chars(line.data() + first + 1, line.data() + second, size);
    // "C0644 12x name" fails because the number must fill the whole field, and "C0644 -5 name"
    // fails on the sign check.
    if (error != std::errc() || end != line.data() + second || size < 0)
        return std::nullopt;
    return size;
}

std::string scpDownload(ssh_session session, const std::string& remotePath, int fd,
                        const ScpProgress& progress) {
    ChannelStream channel(session, ChannelStream::Kind::Command, "scp -f -- " + core::shellQuote(remotePath));
    if (!channel.ok())
        return channel.error();
    // This first 0 byte tells the server's scp to start sending.
    if (!channel.sendByte(0))
        return channel.error();
    std::string header;
    char kind = 0;
    // The first byte is read apart from the rest so a 1 or 2 status can be told from a file line.
    if (!channel.receive(&kind, 1) || !channel.receiveLine(header, kLongestHeader))
        return channel.error();
    if (kind == 1 || kind == 2)
        return "scp on the server: " + header;
    // The kind byte is put back in front, so the parser sees the whole line, such as "C0644 12345
    // name".
    const auto size = scpAnnouncedSize(kind + header);
    if (!size)
        return "The server's scp sent no file: " + std::string(1, kind) + header;
    // Acknowledges the file line, after which the server sends the bytes.
    if (!channel.sendByte(0))
        return channel.error();
    std::vector<char> buffer(kChunk);
    for (std::int64_t left = *size; left > 0;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        if (!channel.receive(buffer.data(), wanted))
            return channel.error();
        if (!core::writeAll(fd, std::string_view(buffer.data(), wanted)))
            return std::string("Cannot write the local file: ") + std::strerror(errno);
        left -= static_cast<std::int64_t>(wanted);
        progress(static_cast<std::int64_t>(wanted));
    }
    // After the data the server sends its status byte and waits for our 0 before the channel
    // closes.
    if (!expectOk(channel) || !channel.sendByte(0) || !channel.finish())
        return channel.error();
    return {};
}

std::string scpUpload(ssh_session session, int fd, std::int64_t size, const std::string& remotePath,
                      const ScpProgress& progress) {
    const auto slash = remotePath.rfind('/');
    const std::string name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
    // A line break in the name would end the file line early and corrupt the header.
    if (name.empty() || name.find_first_of("\n\r") != std::string::npos)
        return "The name cannot travel over SCP: " + name;
    ChannelStream channel(session, ChannelStream::Kind::Command, "scp -t -- " + core::shellQuote(remotePath));
    if (!channel.ok())
        return channel.error();
    // The mode is always 0644, whatever the local file's mode.
    const std::string header = "C0644 " + std::to_string(size) + " " + name + "\n";
    if (!expectOk(channel) || !channel.send(header.data(), header.size()) || !expectOk(channel))
        return channel.error();
    std::vector<char> buffer(kChunk);
    for (std::int64_t left = size; left > 0;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        const ssize_t read = ::read(fd, buffer.data(), wanted);
        // An interrupted read is retried with the same request.
        if (read < 0 && errno == EINTR)
            continue;
        // End of file before `size` bytes would leave the server waiting for data it was promised.
        if (read <= 0)
            return "The local file became shorter while it was sent";
        if (!channel.send(buffer.data(), static_cast<std::size_t>(read)))
            return channel.error();
        left -= read;
        progress(read);
    }
    // The 0 byte marks the end of the data; the server then reports whether it stored the file.
    if (!channel.sendByte(0) || !expectOk(channel) || !channel.finish())
        return channel.error();
    return {};
}

} // namespace velmora::ssh
