#include "protocol/sender.hpp"

#include "core/utf8.hpp"
#include "protocol/catalogue.hpp"

#include <iostream>

namespace velmora::protocol {

namespace {

// The code of the character at `pos` and the bytes it takes; a byte that starts no valid
// sequence stands for itself.
std::pair<std::uint32_t, std::size_t> characterAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && core::cutUtf8(text.substr(pos), length).size() != length)
        length = 1;
    if (length == 1)
        return {lead, 1};
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {code, length};
}

// The client's end waits for the window, which then has handled everything before it; so do the
// figures of a running transfer, at most about ten reports a second: the transfer keeps pace with
// the window that shows them, at next to no cost.
bool waitsForTheWindow(std::uint32_t id) {
    switch (id) {
    case WM_SSH_CLIENT_ACTIVATED:
    case WM_STATS_DONE:
    case WM_STATS_PERCENT:
    case WM_STATS_ELAPSED:
    case WM_STATS_RATEBS:
    case WM_STATS_ETA:
        return true;
    default:
        return false;
    }
}

} // namespace

Sender::Sender(platform::MessageLoop& loop, SenderOptions options)
    : loop_(loop), options_(std::move(options)) {}

std::ostream& Sender::console() const {
    return options_.console != nullptr ? *options_.console : std::cout;
}

void Sender::afterSend() {
    if (options_.pumpAfterSend)
        loop_.pumpOnce();
}

void Sender::deliver(const platform::WindowMessage& message) {
    if (waitsForTheWindow(message.id))
        loop_.send(options_.window, message);
    else
        loop_.post(options_.window, message);
}

void Sender::flush() {
    if (hasWindow())
        loop_.sync(options_.window);
}

void Sender::sendPlain(std::uint32_t id, std::int64_t value) {
    platform::WindowMessage message;
    message.id = id;
    message.wParam = value;
    message.lParam = options_.clientId;
    deliver(message);
}

void Sender::sendValue(std::uint32_t id, std::int64_t value) {
    if (!hasWindow()) {
        if (options_.consoleFallback && options_.verboseLevel == TVerboseLevel::vlMax)
            console() << traceLine(id, options_.clientId, value) << '\n' << std::flush;
        return;
    }
    sendPlain(id, value);
    afterSend();
}

void Sender::sendString(std::uint32_t id, std::string_view text) {
    const std::string_view kept = core::cutUtf8(text, options_.textLimit);
    if (!hasWindow()) {
        if (options_.consoleFallback)
            console() << kept << '\n' << std::flush;
        return;
    }
    if (options_.characterMode && isCharacterModeMessage(id)) {
        for (std::size_t pos = 0; pos < kept.size();) {
            const auto [code, length] = characterAt(kept, pos);
            sendPlain(id, code);
            pos += length;
        }
        sendPlain(id, 10);
    } else {
        platform::WindowMessage message;
        message.id = WM_COPYDATA;
        message.wParam = id;
        message.data = options_.clientId;
        message.text.assign(kept);
        deliver(message);
    }
    afterSend();
}

} // namespace velmora::protocol
