#pragma once

#include "client/job_messages.hpp"
#include "platform/endpoint.hpp"
#include "protocol/sender.hpp"

#include <cstdint>
#include <ostream>
#include <string_view>

namespace velmora::trenko {

// Everything a run tells the outside: messages to the window of -gui and the console trace.
class Reporter {
public:
    struct Options {
        std::int32_t window = 0;
        std::int32_t clientId = 0;
        bool fast = false;
        bool batch = false;
    };

    Reporter(platform::MessageLoop& loop, const Options& options, std::ostream& out, std::ostream& err);

    void value(std::uint32_t id, std::int64_t value);
    // Always a string message.
    void text(std::uint32_t id, std::string_view text);
    // In the text mode: a string message with -fast, one message per character without it.
    void textMode(std::uint32_t id, std::string_view text);

    // Console output, written only without -batch.
    void line(std::string_view text);
    void write(std::string_view text);
    void errorLine(std::string_view text);

    bool batch() const { return options_.batch; }
    // The opening and end messages of the job, each sent once.
    client::JobMessages& messages() { return messages_; }

private:
    Options options_;
    protocol::Sender strings_;
    protocol::Sender characters_;
    std::ostream& out_;
    std::ostream& err_;
    client::JobMessages messages_{[this](std::uint32_t id, std::int64_t number) {
        value(id, number);
    }};
};

} // namespace velmora::trenko
