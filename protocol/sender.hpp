#pragma once

#include "platform/endpoint.hpp"
#include "protocol/channel.hpp"

#include <cstdint>
#include <ostream>
#include <string_view>

namespace velmora::protocol {

enum class TVerboseLevel { vlMin = 0, vlCommon = 1, vlMax = 2 };

struct SenderOptions {
    std::int32_t window = 0;   // 0: no receiving window
    std::int32_t clientId = 0; // echoed in every message
    std::size_t textLimit = kPluvikTextLimit;
    bool characterMode = false;   // the four character-mode texts go one character per message
    bool consoleFallback = false; // without a window: strings as lines, plain messages as trace lines
    TVerboseLevel verboseLevel = TVerboseLevel::vlMin;
    std::ostream* console = nullptr; // where the fallback writes; standard output when null
    bool pumpAfterSend = true;       // let our own messages run once after each send
};

// How a client reports to the window that started it. A client reads no result of its messages, so
// most go without waiting for the window (the channel bounds how far it may run ahead); its end
// and a transfer's figures wait (see waitsForTheWindow). A window that has gone makes a message
// fail quietly and the client carries on.
class Sender {
public:
    Sender(platform::MessageLoop& loop, SenderOptions options);

    void sendValue(std::uint32_t id, std::int64_t value);
    void sendString(std::uint32_t id, std::string_view text);

    // Waits until the window has handled every message sent so far.
    void flush();

    const SenderOptions& options() const { return options_; }
    bool hasWindow() const { return options_.window != 0; }

private:
    void sendPlain(std::uint32_t id, std::int64_t value);
    void deliver(const platform::WindowMessage& message);
    void afterSend();
    std::ostream& console() const;

    platform::MessageLoop& loop_;
    SenderOptions options_;
};

} // namespace velmora::protocol
