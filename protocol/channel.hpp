#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::protocol {

// Buffer limits of the string messages, in bytes.
inline constexpr std::size_t kPluvikTextLimit = 4096;
inline constexpr std::size_t kTrenkoTextLimit = 32768;
inline constexpr std::size_t kReceiverTextLimit = 16384;

// A signed 32-bit decimal, as the switches carry it; anything else (also a value out of range) is 0.
std::int32_t readSigned32(std::string_view text);

// The switches that open the channel: -gui HWND, -id ID, -fast. The first occurrence counts;
// a switch at the end without its value gives 0.
struct ChannelSwitches {
    std::int32_t window = 0;
    std::int32_t clientId = 0;
    bool fast = false;
};
ChannelSwitches parseChannelSwitches(const std::vector<std::string>& arguments);

// The diagnostic line of a plain message: "[id]: NAME<padded to 25>\tLPARAM=client\tWPARAM=value".
std::string traceLine(std::uint32_t id, std::int64_t clientId, std::int64_t value);

} // namespace velmora::protocol
