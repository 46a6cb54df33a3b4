#pragma once

#include "platform/frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::protocol {

// One message of the catalogue as the explorer and the progress window see it.
struct ReceivedMessage {
    std::uint32_t id = 0;      // the catalogue number (for a string: the number it was sent under)
    std::int64_t value = 0;    // wParam of a plain message
    std::int64_t clientId = 0; // lParam of a plain message, dwData of a string
    std::int64_t lParam = 0;   // lParam as sent, for the messages that carry something else there
    bool isString = false;
    std::string text; // cut to the receiver's limit and trimmed
};

// Turns a raw window message into a catalogue message. Plain messages of the four character-mode
// numbers give nothing: the explorer always asks for whole strings.
std::optional<ReceivedMessage> receiveMessage(const platform::WindowMessage& message);

// Cuts to the receiver's limit, then removes leading and trailing blanks and control characters.
std::string receivedText(std::string_view text);

} // namespace velmora::protocol
