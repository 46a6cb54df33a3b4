#pragma once

#include "platform/endpoint.hpp"
#include "protocol/sender.hpp"

#include <cstdint>
#include <ostream>
#include <string_view>

namespace velmora::pluvik {

// The messages of a run to the window of -gui. Without a window strings become lines on the
// console and plain messages trace lines, the latter only at the highest verbose level.
class Reporter {
public:
    Reporter(platform::MessageLoop& loop, std::int32_t window, std::int32_t clientId, std::ostream& out);

    void value(std::uint32_t id, std::int64_t value);
    void text(std::uint32_t id, std::string_view text);
    // Sent without any console trace.
    void valueUntraced(std::uint32_t id, std::int64_t value);

    void setVerboseLevel(protocol::TVerboseLevel level) { level_ = level; }
    protocol::TVerboseLevel verboseLevel() const { return level_; }
    bool hasWindow() const { return window_ != 0; }

private:
    protocol::Sender sender(protocol::TVerboseLevel level) const;

    platform::MessageLoop& loop_;
    std::int32_t window_;
    std::int32_t clientId_;
    std::ostream& out_;
    protocol::TVerboseLevel level_ = protocol::TVerboseLevel::vlMin;
};

} // namespace velmora::pluvik
