/*
 * Uploads a local file descriptor to a remote path by speaking SFTP version 3 directly over a
 * ChannelStream subsystem channel, with every packet built byte by byte. start opens the channel
 * and exchanges INIT and VERSION. upload then sends OPEN, keeps a bounded pipeline of WRITE
 * requests whose STATUS replies are matched by id, and finishes with CLOSE. packetStart leaves
 * four bytes that sendPacket fills with the big-endian length, and receiveReply splits each reply
 * into type, id and body. A transport failure goes through failure, which drops the stream so the
 * next upload opens a fresh channel, while nextId_ keeps counting across uploads.
 */
#include "ssh/sftp_upload.hpp"

#include <cerrno>
#include <cstring>
#include <deque>
#include <unistd.h>

namespace velmora::ssh {

namespace {

// Packet types, open flags and attribute flags of SFTP version 3.
constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kOpen = 3;
constexpr std::uint8_t kClose = 4;
constexpr std::uint8_t kWrite = 6;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kHandle = 102;
constexpr std::uint32_t kOpenWrite = 0x02;
constexpr std::uint32_t kOpenCreate = 0x08;
constexpr std::uint32_t kOpenTruncate = 0x10;
constexpr std::uint32_t kAttributePermissions = 0x04;
// A reply announcing more bytes than this is treated as malformed, which bounds the buffer
// receiveReply allocates.
constexpr std::uint32_t kLongestReply = 256 * 1024;

// Big-endian, most significant byte first: 0x00010203 becomes the bytes 00 01 02 03.
void put32(std::string& into, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        into += static_cast<char>((value >> shift) & 0xFF);
}

// The high word goes first, so a 64-bit file offset is big-endian as well.
void put64(std::string& into, std::uint64_t value) {
    put32(into, static_cast<std::uint32_t>(value >> 32));
    put32(into, static_cast<std::uint32_t>(value));
}

// An SFTP string is a 4-byte length followed by the raw bytes, with no terminator.
void putString(std::string& into, const std::string& text) {
    put32(into, static_cast<std::uint32_t>(text.size()));
    into += text;
}

std::uint32_t get32(const char* bytes) {
    // The bytes are read as unsigned so that a byte of 0x80 or more does not sign-extend into the
    // upper bits.
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

// A string field at `offset` of `body`; nothing when it does not fit.
std::optional<std::string> getString(const std::string& body, std::size_t offset) {
    if (body.size() < offset + 4)
        return std::nullopt;
    const std::uint32_t length = get32(body.data() + offset);
    // The comparison uses subtraction, which the check above keeps from going negative, so a huge
    // length cannot wrap offset + 4 + length.
    if (body.size() - offset - 4 < length)
        return std::nullopt;
    return body.substr(offset + 4, length);
}

// A packet without its length: type, id (unless INIT) and room for the length in front.
std::string packetStart(std::uint8_t type) {
    // Four zero bytes are reserved for the length, which sendPacket overwrites once the packet is
    // complete.
    std::string packet(4, '\0');
    packet += static_cast<char>(type);
    return packet;
}

} // namespace

SftpUploader::SftpUploader(ssh_session session, Limits limits) : session_(session), limits_(limits) {}

bool SftpUploader::sendPacket(std::string& packet) {
    // The length excludes its own four bytes: INIT is 4 + 1 type byte + 4 version bytes = 9 bytes,
    // so it carries 5.
    const auto length = static_cast<std::uint32_t>(packet.size() - 4);
    for (int i = 0; i < 4; ++i)
        packet[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    return stream_->send(packet.data(), packet.size());
}

std::optional<SftpUploader::Reply> SftpUploader::receiveReply() {
    char head[4];
    if (!stream_->receive(head, sizeof head))
        return std::nullopt;
    const std::uint32_t length = get32(head);
    // Five bytes is the least that holds the type byte and the 4-byte id; an oversized length is
    // refused before anything is allocated.
    if (length < 5 || length > kLongestReply) {
        stream_->fail("The server sent a malformed SFTP reply");
        return std::nullopt;
    }
    std::string bytes(length, '\0');
    if (!stream_->receive(bytes.data(), length))
        return std::nullopt;
    Reply reply;
    reply.type = static_cast<std::uint8_t>(bytes[0]);
    reply.id = get32(bytes.data() + 1);
    reply.body = bytes.substr(5);
    return reply;
}

bool SftpUploader::start() {
    // The channel requests the subsystem named "sftp".
    stream_ = std::make_unique<ChannelStream>(session_, ChannelStream::Kind::Subsystem, "sftp");
    if (!stream_->ok())
        return false;
    std::string init = packetStart(kInit);
    // We offer version 3.
    put32(init, 3);
    if (!sendPacket(init))
        return false;
    // VERSION carries the version where other replies carry their id.
    const auto version = receiveReply();
    if (!version)
        return false;
    // A server version below 3 is refused.
    if (version->type != kVersion || version->id < 3)
        return stream_->fail("The server speaks no SFTP version 3");
    return true;
}

// A STATUS body begins with a 4-byte code followed by a message string. Codes 2 and 3 get fixed
// texts, and other codes use the server's message when one is present. Unlike failure, this leaves
// the channel open for the next file.
std::string SftpUploader::statusError(const Reply& reply) const {
    if (reply.type != kStatus || reply.body.size() < 4)
        return "The server sent an unexpected SFTP reply";
    const std::uint32_t code = get32(reply.body.data());
    const auto message = getString(reply.body, 4);
    switch (code) {
    case 2:
        return "No such file or directory";
    case 3:
        return "Permission denied";
    default:
        return "The server reported a failure" +
               (message && !message->empty() ? ": " + *message : std::string());
    }
}

std::string SftpUploader::failure(const std::string& fallback) {
    // The text is copied before the reset because it may come from the stream that the reset
    // destroys.
    std::string text = stream_ && !stream_->error().empty() ? stream_->error() : fallback;
    stream_.reset(); // the next file opens a fresh channel
    return text;
}

std::string SftpUploader::upload(int fd, const std::string& path,
                                 const std::function<void(std::int64_t)>& progress) {
    if (path.find('\0') != std::string::npos)
        return "The path holds a NUL character";
    // The channel is opened lazily, on the first upload or after a failure has dropped it.
    if (!stream_ && !start())
        return failure("Cannot open an SFTP channel");

    std::string open = packetStart(kOpen);
    const std::uint32_t openId = nextId_++;
    put32(open, openId);
    putString(open, path);
    // Write, create and truncate, with an attribute block that carries only permissions, mode 0644
    // (octal).
    put32(open, kOpenWrite | kOpenCreate | kOpenTruncate);
    put32(open, kAttributePermissions);
    put32(open, 0644);
    if (!sendPacket(open))
        return failure("Connection lost");
    const auto opened = receiveReply();
    if (!opened)
        return failure("Connection lost");
    // A refused OPEN returns the server's status text and keeps the channel.
    if (opened->type != kHandle)
        return statusError(*opened);
    // The handle is an opaque string that is echoed back in every WRITE and in CLOSE.
    const auto handle = getString(opened->body, 0);
    if (!handle)
        return failure("The server sent a malformed handle");

    struct InFlight {
        std::uint32_t id;
        std::size_t length;
    };
    std::deque<InFlight> inFlight;
    std::size_t bytesInFlight = 0;
    std::uint64_t offset = 0;
    bool endOfFile = false;
    std::string problem;
    std::string packet;
    // Each pass first fills the pipeline and then takes in exactly one reply. With the default
    // limits (16 requests, 1 MiB, 64 KiB chunks), both bounds allow 16 writes, because 16 × 64 KiB
    // = 1 MiB.
    while (true) {
        while (problem.empty() && !endOfFile && inFlight.size() < limits_.requests &&
               bytesInFlight + limits_.chunk <= limits_.bytes) {
            packet = packetStart(kWrite);
            const std::uint32_t id = nextId_++;
            put32(packet, id);
            putString(packet, *handle);
            put64(packet, offset);
            // The data goes after its own 4-byte length field, so the file is read straight into
            // the packet.
            const std::size_t dataAt = packet.size() + 4;
            packet.resize(dataAt + limits_.chunk);
            const ssize_t read = ::read(fd, packet.data() + dataAt, limits_.chunk);
            if (read < 0) {
                // The retry builds a new request with a fresh id; the id already taken is never
                // sent.
                if (errno == EINTR)
                    continue;
                // A read error stops new writes, but the replies still outstanding are taken in
                // and the handle is closed.
                problem = std::string("Cannot read the local file: ") + std::strerror(errno);
                break;
            }
            // Only a zero-length read ends the file; a short read is sent as a smaller chunk.
            if (read == 0) {
                endOfFile = true;
                break;
            }
            packet.resize(dataAt + static_cast<std::size_t>(read));
            std::string length;
            put32(length, static_cast<std::uint32_t>(read));
            // The length field is patched to the bytes actually read.
            packet.replace(dataAt - 4, 4, length);
            if (!sendPacket(packet))
                return failure("Connection lost");
            inFlight.push_back({id, static_cast<std::size_t>(read)});
            bytesInFlight += static_cast<std::size_t>(read);
            offset += static_cast<std::uint64_t>(read);
        }
        // The pipeline can be empty here for three reasons: the whole file was acknowledged, a
        // problem left nothing outstanding, or the file was empty, in which case no WRITE was sent
        // and the remote file is just created or truncated.
        if (inFlight.empty())
            break;
        const auto reply = receiveReply();
        if (!reply)
            return failure("Connection lost");
        std::size_t index = 0;
        // Replies may arrive in any order, so the matching id is searched among at most
        // limits_.requests entries.
        while (index < inFlight.size() && inFlight[index].id != reply->id)
            ++index;
        if (index == inFlight.size())
            return failure("The server answered a request we did not send");
        const std::size_t length = inFlight[index].length;
        inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(index));
        bytesInFlight -= length;
        // Status code 0 means success. Only the first failure is kept.
        if (reply->type != kStatus || reply->body.size() < 4 || get32(reply->body.data()) != 0) {
            if (problem.empty())
                problem = statusError(*reply);
            continue; // the answers still due are taken in before the handle is closed
        }
        // Progress counts only acknowledged bytes, reported in the order the replies arrive.
        progress(static_cast<std::int64_t>(length));
    }

    // CLOSE is sent even after a problem, so the remote handle is not left open.
    std::string close = packetStart(kClose);
    put32(close, nextId_++);
    putString(close, *handle);
    if (!sendPacket(close))
        return failure("Connection lost");
    const auto closed = receiveReply();
    if (!closed)
        return failure("Connection lost");
    // An earlier write or read problem outranks whatever the CLOSE reply says.
    if (!problem.empty())
        return problem;
    if (closed->type != kStatus || closed->body.size() < 4 || get32(closed->body.data()) != 0)
        return statusError(*closed);
    return {};
}

} // namespace velmora::ssh
