/*
 * Sends a run's reports to the window given by -gui and writes its console trace. The two senders
 * share one message loop and differ only in character mode: strings_ never uses it, and
 * characters_ uses it unless -fast is set. Neither sender falls back to the console, which gets
 * output only through the three console writers and only without -batch.
 */
#include "trenko/reporter.hpp"

namespace velmora::trenko {

namespace {

// Builds one sender's settings from the run options with the client's text limit; only the
// character mode varies between the two callers.
protocol::SenderOptions senderOptions(const Reporter::Options& options, bool characterMode) {
    protocol::SenderOptions sender;
    sender.window = options.window;
    sender.clientId = options.clientId;
    sender.textLimit = protocol::kTrenkoTextLimit;
    sender.characterMode = characterMode;
    sender.consoleFallback = false;
    return sender;
}

} // namespace

Reporter::Reporter(platform::MessageLoop& loop, const Options& options, std::ostream& out, std::ostream& err)
    : options_(options), strings_(loop, senderOptions(options, false)),
      characters_(loop, senderOptions(options, !options.fast)), out_(out), err_(err) {}

void Reporter::value(std::uint32_t id, std::int64_t value) {
    strings_.sendValue(id, value);
}

void Reporter::text(std::uint32_t id, std::string_view text) {
    strings_.sendString(id, text);
}

void Reporter::textMode(std::uint32_t id, std::string_view text) {
    characters_.sendString(id, text);
}

// Every console write is flushed at once, so the trace appears while the job is running.
void Reporter::line(std::string_view text) {
    if (!options_.batch)
        out_ << text << '\n' << std::flush;
}

void Reporter::write(std::string_view text) {
    if (!options_.batch)
        out_ << text << std::flush;
}

void Reporter::errorLine(std::string_view text) {
    if (!options_.batch)
        err_ << text << '\n' << std::flush;
}

} // namespace velmora::trenko
