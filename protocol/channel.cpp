/*
 * Reads a client's -gui, -id and -fast switches and formats trace lines. parseChannelSwitches
 * walks the arguments once and reads the -gui and -id values through readSigned32, which turns
 * malformed numbers into 0.
 */
#include "protocol/channel.hpp"

#include "protocol/catalogue.hpp"

#include <charconv>
#include <limits>

namespace velmora::protocol {

std::int32_t readSigned32(std::string_view text) {
    // One leading plus is allowed. "++5", "", trailing characters and values outside int32 all
    // give 0.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

ChannelSwitches parseChannelSwitches(const std::vector<std::string>& arguments) {
    ChannelSwitches switches;
    bool windowSeen = false;
    bool idSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isWindow = argument == "-gui";
        const bool isId = argument == "-id";
        if (argument == "-fast") {
            switches.fast = true;
        } else if (isWindow || isId) {
            // The next argument is always consumed, even if it is a switch, and a missing value
            // reads as 0. Only the first -gui and the first -id set a field.
            const std::string_view value = i + 1 < arguments.size() ? std::string_view(arguments[++i]) : "";
            if (isWindow && !windowSeen)
                switches.window = readSigned32(value);
            if (isId && !idSeen)
                switches.clientId = readSigned32(value);
            windowSeen = windowSeen || isWindow;
            idSeen = idSeen || isId;
        }
    }
    return switches;
}

std::string traceLine(std::uint32_t id, std::int64_t clientId, std::int64_t value) {
    std::string name(messageName(id));
    // Padding names to 25 characters lines up the LPARAM column; an unknown id gives 25 spaces.
    if (name.size() < 25)
        name.append(25 - name.size(), ' ');
    return "[" + std::to_string(id) + "]: " + name + "\tLPARAM=" + std::to_string(clientId) +
           "\tWPARAM=" + std::to_string(value);
}

} // namespace velmora::protocol
