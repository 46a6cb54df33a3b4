#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::pluvik {

using IPv4Address = std::array<std::uint8_t, 4>;

// The first IPv4 address of a host name; nothing when it cannot be resolved.
std::optional<IPv4Address> HostToIP(const std::string& host);
std::string DottedAddress(const IPv4Address& address);

// The round-trip times of the replies of one run, in milliseconds.
struct PingCounters {
    int sent = 0;
    std::vector<std::int64_t> replies;
};

// The four statistics lines of a run; without replies every figure is 0.
std::vector<std::string> PingStatistics(const std::string& dottedAddress, const PingCounters& counters);

// The console's ping: an online check, then `count` echo requests of 32 bytes, each waiting up
// to 3 s for its reply and 500 ms after it, then the statistics. Without permission for ICMP
// sockets, or for a host that cannot be resolved, it prints an error and returns false.
bool Ping(const std::string& host, int count, std::ostream& out);

} // namespace velmora::pluvik
