/*
 * Drives one run of the client from the parsed command line to its exit status. runClient builds
 * the Driver, publishes its engine for interruptRun and applies the registry settings. It then
 * either prints help, the banner or usage, or runs runCommandLine inside client::runJobFrame,
 * which reports a failure through its callback. runCommandLine lays the command line over the
 * registry values in a fixed order (user, port, password, CA file, proxy skip list, host, loaded
 * configuration, environment proxy, remote directory) and then starts the job or the interactive
 * console. The flag set by interruptRun feeds the driver's stop check and turns the exit status
 * into 1.
 */
#include "pluvik/run.hpp"

#include "core/list_file.hpp"
#include "core/text.hpp"
#include "platform/secrets.hpp"
#include "pluvik/command_line.hpp"
#include "pluvik/console.hpp"
#include "pluvik/driver.hpp"
#include "pluvik/jobs.hpp"
#include "protocol/catalogue.hpp"
#include "stores/registry_settings.hpp"

#include <atomic>
#include <charconv>
#include <csignal>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <unistd.h>

namespace velmora::pluvik {

namespace {

// Holds the driver's engine while runClient runs and is null otherwise; atomic because
// interruptRun reads it from a signal handler.
std::atomic<webdav::TWebDav*> runningEngine{nullptr};
// Set by interruptRun; read by the driver's stop check and by the exit status of runClient.
volatile std::sig_atomic_t interruptRequested = 0;

void print(std::ostream& out, const Lines& lines) {
    out << joinLines(lines) << std::flush;
}

// An empty topic prints usage without the banner; "all" prints four sections without the banner;
// "version" prints only the banner; any unknown topic prints the banner and usage.
void showHelp(const RunEnvironment& environment, const CommandLine& line) {
    std::ostream& out = environment.out;
    const std::string& topic = line.helpTopic;
    if (!topic.empty() && topic != "all")
        print(out, banner());
    if (topic == "all") {
        print(out, usageHelp());
        print(out, formatHelp());
        print(out, batchHelp());
        print(out, lockHelp());
    } else if (topic == "batch") {
        print(out, batchHelp());
    } else if (topic == "format") {
        print(out, formatHelp());
    } else if (topic == "lock") {
        print(out, lockHelp());
    } else if (topic == "commands") {
        print(out, commandsHelp(environment.boxStyle));
    } else if (topic == "proxy" || topic == "iproxy" || topic == "rproxy") {
        client::ProxyReport(out,
                            topic == "proxy"    ? client::TAskFor::afBoth
                            : topic == "iproxy" ? client::TAskFor::afInet
                                                : client::TAskFor::afRegistry,
                            environment.environment, environment.desktopProxy);
    } else if (topic != "version") {
        print(out, usageHelp());
    }
}

// Example: "8080" gives 8080, "70000" throws as not a valid port, "x" throws as not a valid
// integer.
int portNumber(const std::string& text) {
    const auto number = core::wholeNumber<int>(text);
    if (!number)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    const int value = *number;
    if (value > 65535)
        throw std::invalid_argument("'" + text + "' is not a valid port");
    return value;
}

// Batch and console runs end without waiting; otherwise one line is read, which returns at once on
// ended input.
void finalPrompt(const RunEnvironment& environment, const Driver& driver) {
    if (driver.batch || driver.console)
        return;
    environment.out << "Hit any key to continue" << std::flush;
    std::string ignored;
    std::getline(environment.in, ignored);
}

// Everything from the settings of the command line to the end of the job or the console.
void runCommandLine(Driver& driver, const CommandLine& line, const RunEnvironment& environment) {
    webdav::TWebDav& dav = driver.dav;
    std::vector<std::string> objects;
    // list.txt beside the program; a missing or unreadable file gives an empty list.
    if (line.list)
        objects =
            core::readListFile(environment.programFolder / "list.txt").value_or(std::vector<std::string>{});
    // Clamped to 0..2, so 5 becomes 2 and -1 becomes 0. This level holds only until the
    // configuration is loaded; it is then raised to vlMax.
    if (line.verboseLevel)
        driver.setVerboseLevel(static_cast<webdav::TVerboseLevel>(std::clamp(*line.verboseLevel, 0, 2)));
    if (line.user)
        dav.Http.User = *line.user;
    if (line.port)
        dav.Port = portNumber(*line.port);
    // A password on the command line wins over the one taken from the environment.
    if (line.password)
        dav.Http.Password = *line.password;
    else if (environment.environmentPassword)
        dav.Http.Password = *environment.environmentPassword;
    // -cafile, else the registry's setting, else SSL_CERT_FILE as other programs on libcurl take it.
    if (line.caFile) {
        // Made absolute against the current working directory.
        dav.Http.CaFile = std::filesystem::absolute(*line.caFile);
    } else if (dav.Http.CaFile.empty() && environment.environment) {
        if (const auto file = environment.environment("SSL_CERT_FILE"); file && !file->empty())
            dav.Http.CaFile = *file;
    }
    const std::string host = line.host.value_or("");
    // Taken before the skip list may clear the proxy, so a skipped host does not receive the
    // environment's proxy either.
    bool ownProxy = !dav.Http.Proxy.empty();
    // Wrapping in ';' matches whole entries only. Example: skipHosts "a;b" and host "b" give
    // ";a;b;", which contains ";b;", while host "a;" is not matched by accident.
    if ((";" + driver.skipHosts + ";").find(";" + host + ";") != std::string::npos)
        dav.Http.Proxy.clear();

    driver.sendStart();
    dav.Host = host;
    // Names on the command line replace those of list.txt.
    if (line.namesGiven)
        objects = line.names;
    // A port of 0 or 1 becomes 80.
    if (dav.Port <= 1)
        dav.Port = 80;
    bool loaded = false;
    // A load file that is missing or not a regular file is skipped without a message; a read error
    // is reported and the run goes on without the configuration.
    if (line.loadFile) {
        std::error_code error;
        if (std::filesystem::is_regular_file(*line.loadFile, error)) {
            const ConfigurationRead read = readConfiguration(*line.loadFile);
            if (read.error.empty()) {
                driver.applyConfiguration(read);
                loaded = true;
                ownProxy = ownProxy || !read.values.proxy.empty();
            } else {
                driver.handleError(webdav::kDavErrSourceMissing, "Error: " + read.error);
            }
        }
    }
    // Without a proxy of its own settings the run takes the environment's, like other programs.
    if (!ownProxy && dav.Http.Proxy.empty()) {
        if (const auto proxy = client::EnvironmentProxy(environment.environment, dav.Secure, dav.Host)) {
            dav.Http.Proxy = proxy->Host;
            dav.Http.ProxyPort = proxy->Port;
            dav.Http.ProxyUser = proxy->User;
            dav.Http.ProxyPassword = proxy->Password;
        }
    }
    driver.setVerboseLevel(webdav::TVerboseLevel::vlMax);
    // Without -rdir a loaded configuration keeps its directories.
    if (line.remoteDir || !loaded) {
        const std::string remoteDir = normalisedRemoteDir(line.remoteDir.value_or(""));
        // The current directory always ends in '/': "/" stays as it is, and any other value, such
        // as "/docs", becomes "/docs/".
        dav.CurrentDir = remoteDir == "/" ? remoteDir : remoteDir + "/";
        if (line.console && line.job == JobKind::None)
            dav.InitialDirectory = remoteDir;
    }
    // A job takes precedence over the console; with neither, only usage is printed.
    if (line.job != JobKind::None) {
        runJob(driver, line, std::move(objects));
        return;
    }
    if (line.console) {
        Console console(driver, Console::Kind::Interactive);
        console.interact();
        return;
    }
    print(environment.out, usageHelp());
}

} // namespace

// Runs in the signal handler of main: the flag is set first, then the running request is aborted.
void interruptRun() {
    interruptRequested = 1;
    if (webdav::TWebDav* dav = runningEngine.load())
        dav->Abort();
}

int runClient(const RunEnvironment& environment) {
    const CommandLine line = parseCommandLine(environment.arguments);
    // guardHeldSecrets is called only when a password is held.
    if (line.password || environment.environmentPassword)
        platform::guardHeldSecrets();
    platform::MessageLoop loop;
    DriverContext context{environment.programFolder,
                          environment.in,
                          environment.out,
                          environment.terminal,
                          environment.boxStyle,
                          environment.environment,
                          environment.desktopProxy,
                          [] {
                              return interruptRequested != 0;
                          }};
    Driver driver(loop, line.window, line.clientId, std::move(context));
    // Declared after the driver, the guard is destroyed first, so the pointer is cleared before
    // the engine it points to goes away.
    runningEngine = &driver.dav;
    // The engine goes with the driver at the end of this function.
    struct Unregister {
        ~Unregister() { runningEngine = nullptr; }
    } unregister;
    // The registry is applied before the command line, so the command line's settings override it.
    driver.applyRegistry(stores::readRegistrySettings(environment.registryFile));
    driver.batch = line.batch;

    // Help, version and empty command lines end here with status 0 and do not go through
    // runJobFrame.
    if (line.noArguments || line.help || line.version) {
        if (line.noArguments)
            print(environment.out, usageHelp());
        else if (line.help)
            showHelp(environment, line);
        else
            print(environment.out, banner());
        driver.endRun(false);
        finalPrompt(environment, driver);
        return 0;
    }
    driver.console = line.console;
    bool threw = false;
    // When the job throws, the failure callback marks the run, and runClient returns the frame's
    // status without the final prompt.
    const int status = client::runJobFrame(
        driver.messages(),
        [&](std::string_view failure) {
            threw = true;
            driver.fatalException(std::string(failure));
        },
        [&] {
            runCommandLine(driver, line, environment);
            driver.endRun(false);
            // Errors of console commands are the user's to see; an interrupted console still fails.
            const bool consoleRun = driver.console && line.job == JobKind::None;
            return driver.failed() && !consoleRun ? 1 : 0;
        });
    if (threw)
        return status;
    finalPrompt(environment, driver);
    // An interruption forces status 1 even when the job itself succeeded.
    return interruptRequested != 0 ? 1 : status;
}

} // namespace velmora::pluvik
