#pragma once

#include "client/file_progress.hpp"
#include "client/job_messages.hpp"
#include "platform/endpoint.hpp"
#include "protocol/sender.hpp"
#include "ssh/session.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace velmora::ssh {

// Everything a run tells the outside: catalogue messages to the window of -gui (texts always as
// string messages) and, for a console user, lines on standard output and error.
class Reporter {
public:
    struct Options {
        std::int32_t window = 0;
        std::int32_t clientId = 0;
        bool batch = false;
    };

    Reporter(platform::MessageLoop& loop, const Options& options, std::ostream& out, std::ostream& err);

    void value(std::uint32_t id, std::int64_t value);
    void text(std::uint32_t id, std::string_view text);

    // WM_STD_OUT_CHAR, and the line on standard output for a console user.
    void info(std::string_view line);
    // WM_STD_ERR_CHAR, and the line on standard error unless -batch hides it from a console user.
    void error(std::string_view line);

    // The opening messages, once.
    void start() { messages_.start(); }
    // The end messages of a job, or of a listing with `listing`, once.
    void end(bool listing);
    client::JobMessages& messages() { return messages_; }

    bool hasWindow() const { return options_.window != 0; }

    // How the session's news reach the window and the console: a host-key decision as
    // WM_SSH_NEW_KEY or WM_SSH_DIFF_KEY (1 accepted, 0 refused) with the fingerprint as a line.
    SessionEvents sessionEvents();

private:
    Options options_;
    protocol::Sender sender_;
    std::ostream& out_;
    std::ostream& err_;
    client::JobMessages messages_{[this](std::uint32_t id, std::int64_t number) {
        value(id, number);
    }};
};

// The statistics of one file: WM_STATS_CHAR and WM_STATS_SIZE when it begins, then at most about
// ten reports a second of done, percent, elapsed, rate and estimate; the first and the final
// report always go out.
class FileStatistics {
public:
    using Clock = client::FileProgress::Clock;

    FileStatistics(Reporter& reporter, std::string_view name, std::int64_t size);
    void progress(std::int64_t done);
    // Sends the last figures held back, if any.
    void finish();

private:
    void send(const protocol::TransferFigures& figures);

    Reporter& reporter_;
    client::FileProgress progress_;
};

} // namespace velmora::ssh
