/*
 * Pings an IPv4 host over ICMP for the console and formats the results. Ping resolves the host
 * with HostToIP, opens one IcmpSocket and sends a single echo without data, with a 1 s timeout, as
 * the online check. It then sends count requests of 32 data bytes on the same socket. One sequence
 * counter runs across the check and all requests, so each gets its own number. Each reply's round
 * trip goes into PingCounters, which PingStatistics turns into the closing lines.
 */
#include "pluvik/raw_ping.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::pluvik {

namespace {

using Clock = std::chrono::steady_clock;

// Data bytes of each counted request; the online check sends none.
constexpr std::size_t kEchoDataSize = 32;
constexpr std::chrono::milliseconds kReplyTimeout{3000};
constexpr std::chrono::milliseconds kOnlineTimeout{1000};
constexpr std::chrono::milliseconds kPause{500};

// Internet checksum: big-endian 16-bit words are summed, an odd last byte is padded with a zero
// low byte, carries are folded back in and the result is inverted. Example: a sum of 0x1FFFE folds
// to 0xFFFE + 1 = 0xFFFF, whose complement is 0x0000. The caller takes it while the checksum field
// is still zero.
std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// One ICMP socket: an unprivileged datagram socket where the system allows it, else a raw one.
class IcmpSocket {
public:
    // The datagram socket is tried first; if it fails, its errno is kept in error_ and a raw
    // socket is tried. raw_ is set even when the raw socket fails too, and error_ then still holds
    // the datagram socket's errno, which Ping prints.
    IcmpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ < 0) {
            error_ = errno;
            fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            raw_ = true;
            if (fd_ < 0)
                return;
        }
        const int on = 1;
        // A datagram socket delivers the ICMP message without its IP header, so the TTL can only
        // arrive as an IP_TTL control message, which IP_RECVTTL asks for.
        if (!raw_)
            ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        // Reached only with an open socket, so error() is 0 exactly when open() holds.
        error_ = 0;
    }
    ~IcmpSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool open() const { return fd_ >= 0; }
    int error() const { return error_; }

    // Sends one echo request and waits for its reply; the round trip and the TTL, or nothing.
    std::optional<std::pair<std::int64_t, int>> echo(const IPv4Address& address, std::uint16_t sequence,
                                                     std::size_t dataSize,
                                                     std::chrono::milliseconds timeout) {
        // An 8-byte ICMP header followed by the data. The vector starts zeroed, so the code byte
        // and the checksum field are zero when the checksum is taken.
        std::vector<std::uint8_t> packet(8 + dataSize);
        packet[0] = ICMP_ECHO;
        // Only the low 16 bits of the process id fit the field.
        const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid());
        packet[4] = static_cast<std::uint8_t>(identifier >> 8);
        packet[5] = static_cast<std::uint8_t>(identifier);
        packet[6] = static_cast<std::uint8_t>(sequence >> 8);
        packet[7] = static_cast<std::uint8_t>(sequence);
        for (std::size_t i = 0; i < dataSize; ++i)
            packet[8 + i] = static_cast<std::uint8_t>('a' + i % 23);
        const std::uint16_t sum = checksum(packet.data(), packet.size());
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);

        sockaddr_in target{};
        target.sin_family = AF_INET;
        std::memcpy(&target.sin_addr, address.data(), 4);
        // Timing starts before sendto, so the round trip includes the send call.
        const auto started = Clock::now();
        if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target),
                     sizeof target) < 0)
            return std::nullopt;
        const auto deadline = started + timeout;
        while (true) {
            // Remaining time in whole milliseconds; less than one millisecond truncates to 0 and
            // ends the wait with no reply.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd poller{fd_, POLLIN, 0};
            const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
            // A signal interrupting poll leads to a retry with the remaining time recomputed; any
            // other poll error, or a timeout, means no reply.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            std::uint8_t buffer[1500];
            char control[128];
            iovec part{buffer, sizeof buffer};
            msghdr message{};
            sockaddr_in from{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(fd_, &message, 0);
            // Failed or empty reads are skipped; the loop still ends at the deadline.
            if (size <= 0)
                continue;
            std::size_t offset = 0;
            int ttl = 0;
            if (raw_) {
                // On a raw socket the buffer starts with the IP header. The low nibble of byte 0
                // is its length in 32-bit words (5 gives 20 bytes), and byte 8 is the TTL.
                offset = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
                ttl = buffer[8];
            } else {
                // The TTL stays 0 if no IP_TTL control message came with the reply.
                for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                     header = CMSG_NXTHDR(&message, header))
                    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL)
                        std::memcpy(&ttl, CMSG_DATA(header), sizeof ttl);
            }
            // A reply too short for the ICMP header, or one from another address, is ignored and
            // waiting goes on.
            if (static_cast<std::size_t>(size) < offset + 8 || from.sin_addr.s_addr != target.sin_addr.s_addr)
                continue;
            const std::uint8_t* reply = buffer + offset;
            const std::uint16_t replySequence = static_cast<std::uint16_t>(reply[6] << 8 | reply[7]);
            const std::uint16_t replyIdentifier = static_cast<std::uint16_t>(reply[4] << 8 | reply[5]);
            // The system chooses the identifier of a datagram socket itself.
            if (reply[0] != ICMP_ECHOREPLY || replySequence != sequence ||
                (raw_ && replyIdentifier != identifier))
                continue;
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // Milliseconds are truncated, so a reply under 1 ms reports 0.
            return std::make_pair(static_cast<std::int64_t>(elapsed.count()), ttl);
        }
    }

private:
    // -1 means no socket; the destructor closes only an open one.
    int fd_ = -1;
    int error_ = 0;
    bool raw_ = false;
};

} // namespace

// The first IPv4 result is used; an empty host is refused before any lookup.
std::optional<IPv4Address> HostToIP(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    IPv4Address address{};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(address.data(), &ipv4->sin_addr, 4);
    ::freeaddrinfo(found);
    return address;
}

std::string DottedAddress(const IPv4Address& address) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
           "." + std::to_string(address[3]);
}

// Lost is sent minus received. Example: sent 4, replies 10, 20 and 25 ms give minimum 10, maximum
// 25, average 55 / 3 = 18.33, printed as 18, and lost 1.
std::vector<std::string> PingStatistics(const std::string& dottedAddress, const PingCounters& counters) {
    const auto received = static_cast<std::int64_t>(counters.replies.size());
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t average = 0;
    if (received > 0) {
        minimum = *std::min_element(counters.replies.begin(), counters.replies.end());
        maximum = *std::max_element(counters.replies.begin(), counters.replies.end());
        std::int64_t sum = 0;
        for (const std::int64_t time : counters.replies)
            sum += time;
        // Halves go to the even neighbour.
        average = static_cast<std::int64_t>(
            std::nearbyint(static_cast<double>(sum) / static_cast<double>(received)));
    }
    return {"Ping statistics for " + dottedAddress + ":",
            "    Packets: Sent = " + std::to_string(counters.sent) + ", Received = " +
                std::to_string(received) + " Lost = " + std::to_string(counters.sent - received),
            "Approximate round trip times in milli-seconds:",
            "    Minimum = " + std::to_string(minimum) + "ms Maximum = " + std::to_string(maximum) +
                "ms Average =  " + std::to_string(average) + "ms"};
}

// Returns true once the socket is open, whatever the replies; the online line only informs and
// does not stop the requests.
bool Ping(const std::string& host, int count, std::ostream& out) {
    const std::optional<IPv4Address> address = HostToIP(host);
    if (!address) {
        out << "Error: Can't resolve host \"" << host << "\": nothing sent\n" << std::flush;
        return false;
    }
    IcmpSocket socket;
    if (!socket.open()) {
        out << "Error: No permission for ICMP sockets: " << std::strerror(socket.error()) << "\n"
            << std::flush;
        return false;
    }
    const std::string dotted = DottedAddress(*address);
    std::uint16_t sequence = 1;
    // Sequence 1 goes to the online check, so the counted requests start at 2.
    const bool online = socket.echo(*address, sequence++, 0, kOnlineTimeout).has_value();
    out << host << (online ? " is online\n" : " is offline\n");
    out << "Pinging " << host << " [" << dotted << "]\n" << std::flush;
    PingCounters counters;
    for (int attempt = 0; attempt < count; ++attempt) {
        ++counters.sent;
        if (const auto reply = socket.echo(*address, sequence++, kEchoDataSize, kReplyTimeout)) {
            out << "Reply from " << dotted << ": bytes = 32 time=" << reply->first
                << "ms TTL=" << reply->second << "\n";
            counters.replies.push_back(reply->first);
        } else {
            out << "Request timed out\n";
        }
        out << std::flush;
        // The pause follows every request, the last one included.
        std::this_thread::sleep_for(kPause);
    }
    for (const std::string& line : PingStatistics(dotted, counters))
        out << line << "\n";
    out << std::flush;
    return true;
}

} // namespace velmora::pluvik
