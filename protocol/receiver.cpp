/*
 * Turns raw window messages into catalogue messages. receiveMessage sends WM_COPYDATA strings one
 * way and plain messages the other, and it runs each string's text through receivedText, which
 * first cuts to kReceiverTextLimit and then trims.
 */
#include "protocol/receiver.hpp"

#include "core/utf8.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/channel.hpp"

namespace velmora::protocol {

std::string receivedText(std::string_view text) {
    // The cut comes before the trim, so the limit counts the raw bytes. isBlank treats every byte
    // up to and including space as blank, control characters among them, while bytes of 0x80 and
    // above are kept.
    text = core::cutUtf8(text, kReceiverTextLimit);
    const auto isBlank = [](char c) {
        return static_cast<unsigned char>(c) <= ' ';
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::optional<ReceivedMessage> receiveMessage(const platform::WindowMessage& message) {
    ReceivedMessage received;
    received.lParam = message.lParam;
    if (message.id == WM_COPYDATA) {
        // The catalogue number of a string travels in wParam and must fit the 32-bit id, so a
        // value outside 0..0xFFFFFFFF gives nothing.
        if (message.wParam < 0 || message.wParam > 0xFFFFFFFF)
            return std::nullopt;
        received.id = static_cast<std::uint32_t>(message.wParam);
        received.clientId = message.data;
        received.isString = true;
        received.text = receivedText(message.text);
        return received;
    }
    // Plain messages with a character-mode number are dropped here, while their string form above
    // is accepted.
    if (isCharacterModeMessage(message.id))
        return std::nullopt;
    received.id = message.id;
    received.value = message.wParam;
    received.clientId = message.lParam;
    return received;
}

} // namespace velmora::protocol
