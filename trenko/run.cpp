/*
 * Runs one client job and returns its exit status. runClient loads the stored settings and parses
 * the arguments. It then either shows the short usage and waits, or builds a Reporter on a message
 * loop and hands runJob to client::runJobFrame together with a failure callback. runJob sends the
 * opening messages and prepares the job plan; it stops on argument errors and otherwise gives the
 * plan to FtpClient. The closing prompt appears only when the failure callback was not called and
 * -batch is off.
 */
#include "trenko/run.hpp"

#include "platform/endpoint.hpp"
#include "platform/registry.hpp"
#include "platform/secrets.hpp"
#include "protocol/catalogue.hpp"
#include "stores/client_settings.hpp"
#include "trenko/command_line.hpp"
#include "trenko/ftp_client.hpp"
#include "trenko/job_plan.hpp"
#include "trenko/reporter.hpp"
#include "trenko/usage_texts.hpp"

#include <cstdlib>
#include <istream>
#include <ostream>

namespace velmora::trenko {

using namespace protocol;

namespace {

// A missing or unopenable registry file is not created; the run then uses default settings.
stores::ClientSettings loadSettings(const std::filesystem::path& registryFile) {
    platform::RegistryStore store;
    platform::RegistryOptions options;
    options.createIfMissing = false;
    if (!store.open(registryFile, options).ok())
        return {};
    return stores::readClientSettings(store);
}

void finalPrompt(const RunEnvironment& environment, const CommandLine& line) {
    if (line.batch)
        return;
    environment.out << "Done. Hit any key to continue\n" << std::flush;
    std::string ignored;
    std::getline(environment.in, ignored);
}

// Everything from the opening messages to the end of the job; true when the run succeeded.
bool runJob(const CommandLine& line, const stores::ClientSettings& settings,
            const RunEnvironment& environment, Reporter& reporter) {
    reporter.messages().start();
    reporter.text(WM_STD_OUT_CHAR, "Syncronization Level: " + std::to_string(line.syncLevel));
    reporter.text(WM_STD_OUT_CHAR, std::string("Passive mode: ") + (settings.passive ? "ON" : "OFF"));

    JobPlan plan = prepareJob(line, environment.programFolder);
    for (const auto& text : plan.consoleLines)
        reporter.line(text);
    // Each plan error goes to the window, ends the job as an argument error and is written to the
    // console. The FtpClient is then never built and the run returns false.
    if (!plan.errors.empty()) {
        for (const auto& error : plan.errors) {
            reporter.text(WM_STD_ERR_CHAR, error);
            reporter.messages().endJobForArgumentError();
            reporter.errorLine(error);
        }
        return false;
    }
    for (const auto& text : plan.reports)
        reporter.text(WM_STD_OUT_CHAR, text);
    // The plan is moved into the client, so it must not be used after this line.
    FtpClient client(reporter, line, std::move(plan), settings);
    return client.run();
}

} // namespace

int runClient(const RunEnvironment& environment) {
    const stores::ClientSettings settings = loadSettings(environment.registryFile);
    const CommandLine line = parseCommandLine(environment.arguments, environment.environmentPassword);
    if (!line.password.empty())
        platform::guardHeldSecrets();
    // With no arguments, no message loop or Reporter is made and no window messages are sent. The
    // short usage ends in its prompt, one input line is read and the run exits with 0.
    if (line.noArguments) {
        environment.out << shortUsage() << std::flush;
        std::string ignored;
        std::getline(environment.in, ignored);
        return 0;
    }
    // Help and version text do not end the run; the job below still runs with the same arguments.
    if (line.showHelp)
        environment.out << versionBanner() << longUsage() << std::flush;
    if (line.showVersion)
        environment.out << versionBanner() << std::flush;

    platform::MessageLoop loop;
    Reporter reporter(loop, {line.window, line.clientId, line.fast, line.batch}, environment.out,
                      environment.err);
    // Set by the failure callback. After a failure the closing prompt is skipped, and the status
    // from runJobFrame is returned unchanged.
    bool threw = false;
    const int status = client::runJobFrame(
        reporter.messages(),
        [&](std::string_view failure) {
            threw = true;
            reporter.text(WM_STD_ERR_CHAR, failure);
            reporter.errorLine(failure);
        },
        [&] { return runJob(line, settings, environment, reporter) ? 0 : 1; });
    if (!threw)
        finalPrompt(environment, line);
    return status;
}

} // namespace velmora::trenko
