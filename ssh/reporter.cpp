/*
 * Reporter sends catalogue values and texts through a protocol Sender that takes its window and
 * client id from the options and its text limit from kTrenkoTextLimit, and it copies info and
 * error lines to the console streams when no window is set or, for errors, when -batch is off.
 * FileStatistics announces a file's name and size when it is made, then passes on only the figures
 * that its FileProgress releases. sessionEvents turns the session's host-key decisions and
 * problems into these messages. runReportedJob builds the message loop and a Reporter and runs the
 * job inside the shared client job frame.
 */
#include "ssh/reporter.hpp"

#include "protocol/catalogue.hpp"
#include "ssh/run.hpp"

namespace velmora::ssh {

using namespace protocol;

namespace {

// Only window and clientId come from the options; batch stays in the Reporter and decides console
// output there.
SenderOptions senderOptions(const Reporter::Options& options) {
    SenderOptions sender;
    sender.window = options.window;
    sender.clientId = options.clientId;
    sender.textLimit = kTrenkoTextLimit;
    return sender;
}

} // namespace

Reporter::Reporter(platform::MessageLoop& loop, const Options& options, std::ostream& out, std::ostream& err)
    : options_(options), sender_(loop, senderOptions(options)), out_(out), err_(err) {}

void Reporter::value(std::uint32_t id, std::int64_t value) {
    sender_.sendValue(id, value);
}

void Reporter::text(std::uint32_t id, std::string_view text) {
    sender_.sendString(id, text);
}

void Reporter::info(std::string_view line) {
    text(WM_STD_OUT_CHAR, line);
    // With a window the line travels only as a message; the console gets it only when no window is
    // set.
    if (!hasWindow())
        out_ << line << '\n' << std::flush;
}

void Reporter::error(std::string_view line) {
    text(WM_STD_ERR_CHAR, line);
    // The console is skipped only when a window is set and -batch is on: window 5 and no -batch
    // writes both the message and the standard error line.
    if (!hasWindow() || !options_.batch)
        err_ << line << '\n' << std::flush;
}

void Reporter::end(bool listing) {
    // The job's end messages are queued before finish sends the closing ones.
    messages_.endJob(listing);
    messages_.finish();
}

FileStatistics::FileStatistics(Reporter& reporter, std::string_view name, std::int64_t size)
    : reporter_(reporter) {
    progress_.start(size, Clock::now());
    reporter_.text(WM_STATS_CHAR, name);
    reporter_.value(WM_STATS_SIZE, size);
}

void FileStatistics::progress(std::int64_t done) {
    // FileProgress yields figures only when a report is due, so most calls send nothing.
    if (const auto figures = progress_.progress(done, Clock::now()))
        send(*figures);
}

void FileStatistics::finish() {
    // Without this, figures the rate limit held back would never go out.
    if (const auto figures = progress_.finish(Clock::now()))
        send(*figures);
}

void FileStatistics::send(const protocol::TransferFigures& figures) {
    client::sendTransferFigures(figures,
                                [this](std::uint32_t id, std::int64_t value) { reporter_.value(id, value); });
}

SessionEvents Reporter::sessionEvents() {
    SessionEvents events;
    events.onHostKeyDecision = [this](const HostKeyDecision& decision) {
        // 1: the key is accepted and stored; 0: it is refused and the run ends.
        value(decision.isNew ? WM_SSH_NEW_KEY : WM_SSH_DIFF_KEY, decision.accepted ? 1 : 0);
        // The line carries the key type and fingerprint that the catalogue value cannot.
        info((decision.isNew ? "New host key of " : "Changed host key of ") + decision.server + ": " +
             decision.keyType + " " + decision.fingerprint);
    };
    events.onProblem = [this](const std::string& problem) {
        error(problem);
    };
    return events;
}

int runReportedJob(const RunEnvironment& environment, const std::function<int(Reporter&)>& job) {
    const Options& options = environment.options;
    platform::MessageLoop loop;
    // The braced values follow the field order of Reporter::Options: window, clientId, batch.
    Reporter reporter(loop, {options.window, options.clientId, options.batch}, environment.out,
                      environment.err);
    // A failure that escapes the job goes through endingText, so after a stop signal the error
    // line reads "Stopped by a signal" instead of the failure text.
    return client::runJobFrame(
        reporter.messages(), [&](std::string_view text) { reporter.error(endingText(std::string(text))); },
        [&] { return job(reporter); });
}

} // namespace velmora::ssh
