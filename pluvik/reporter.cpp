/*
 * Sends a run's values and strings through a protocol::Sender built for each message from the
 * stored window, client id and console stream, with console fallback on and the text limit
 * kPluvikTextLimit.
 */
#include "pluvik/reporter.hpp"

namespace velmora::pluvik {

Reporter::Reporter(platform::MessageLoop& loop, std::int32_t window, std::int32_t clientId, std::ostream& out)
    : loop_(loop), window_(window), clientId_(clientId), out_(out) {}

// Built anew on each call, so a setVerboseLevel takes effect with the next message.
protocol::Sender Reporter::sender(protocol::TVerboseLevel level) const {
    protocol::SenderOptions options;
    options.window = window_;
    options.clientId = clientId_;
    options.textLimit = protocol::kPluvikTextLimit;
    options.consoleFallback = true;
    options.verboseLevel = level;
    options.console = &out_;
    return protocol::Sender(loop_, options);
}

void Reporter::value(std::uint32_t id, std::int64_t value) {
    sender(level_).sendValue(id, value);
}

void Reporter::valueUntraced(std::uint32_t id, std::int64_t value) {
    sender(protocol::TVerboseLevel::vlMin).sendValue(id, value);
}

void Reporter::text(std::uint32_t id, std::string_view text) {
    sender(level_).sendString(id, text);
}

} // namespace velmora::pluvik
