// psftp: runs a batch file of cd, del, rmdir and quit lines over SFTP and reports each removed
// object to the window given by -gui.

#include "core/list_file.hpp"
#include "platform/stop_signals.hpp"
#include "protocol/catalogue.hpp"
#include "ssh/batch_script.hpp"
#include "ssh/remote.hpp"
#include "ssh/reporter.hpp"
#include "ssh/run.hpp"
#include "ssh/session.hpp"

#include <optional>

namespace velmora::ssh {

using namespace protocol;

namespace {

// The folder `path` names when the current folder is `current`.
std::string resolved(const std::string& current, const std::string& path) {
    // An absolute name is kept as given; any other name is joined under the current folder, e.g.
    // "/home/a" and "x" give "/home/a/x", while "/tmp" stays "/tmp".
    return !path.empty() && path.front() == '/' ? path : joinRemote(current, path);
}

// Checks the options, reads the script, connects, resolves the start folder and runs the script
// line by line; returns 0 only when no line reported a problem and 1 otherwise.
int runPsftpJob(const RunEnvironment& environment, Reporter& reporter) {
    const Options& options = environment.options;
    reporter.start();
    // Every early exit goes through here, so each start() on the reporter is matched by an end().
    auto fail = [&](const std::string& text) {
        reporter.error(endingText(text));
        reporter.end(false);
        return 1;
    };
    // Only the first option error is shown.
    if (!options.errors.empty())
        return fail(options.errors.front());
    if (options.batchFile.empty())
        return fail("No batch file given (-b)");
    const auto script = core::readListFile(options.batchFile);
    if (!script)
        return fail("Cannot read the batch file " + options.batchFile);
    // The last free argument names the destination; without one, the -host option does.
    Destination destination =
        parseDestination(options.freeArguments.empty() ? options.host : options.freeArguments.back());
    if (!destination.error.empty())
        return fail(destination.error);
    if (!options.user.empty())
        destination.user = options.user;
    ConnectSettings settings{destination.host,     options.port,          destination.user,
                             options.password,     options.keyFile,       options.compression,
                             options.acceptNewKey, options.acceptDiffKey, environment.registryFile};
    auto connection = connectSftp(settings, reporter.sessionEvents());
    if (!connection.error.empty())
        return fail(connection.error);
    Remote& remote = *connection.remote;
    // An empty folder asks for ".", the server's starting folder; canonicalising makes current
    // absolute, so every later join gives an absolute path.
    auto start = remote.canonical(destination.folder.empty() ? "." : destination.folder);
    if (!start)
        return fail("Cannot open the remote folder " + destination.folder + ": " + start.error);
    std::string current = *start;

    int problems = 0;
    // The last failure of a call on the server: once the connection is lost, the run ends with it.
    std::string failure;
    // After a failed cd the script thinks it is in another folder than we are: a relative name
    // would name something in ours. Such names are refused until a cd succeeds.
    std::optional<std::string> failedCd;
    for (const auto& line : *script) {
        const auto parsed = parseBatchLine(line);
        // Lines that parseBatchLine rejects are skipped without counting as problems.
        if (!parsed)
            continue;
        const std::string& command = parsed->command;
        const std::string& argument = parsed->argument;
        if (command == "quit" || command == "exit" || command == "bye")
            break;
        // An empty argument is not relative, so a bare "cd" still runs after a failed cd and goes
        // to "/".
        const bool relative = !argument.empty() && argument.front() != '/';
        std::string problem;
        // After a failed "cd logs", "del a.txt" is refused but "del /tmp/a.txt" still runs.
        if (failedCd && relative &&
            (command == "cd" || command == "del" || command == "rm" || command == "rmdir")) {
            problem = command + " " + argument + ": skipped, the folder is unknown after the failed \"cd " +
                      *failedCd + "\"";
        } else if (command == "cd") {
            // canonical alone may accept a name that is a file, so stat decides whether it is a
            // folder.
            const auto folder = remote.canonical(resolved(current, argument.empty() ? "/" : argument));
            const auto entry =
                folder ? remote.stat(*folder) : RemoteResult<RemoteEntry>{.error = folder.error};
            if (entry && entry->isDirectory()) {
                current = *folder;
                failedCd.reset();
            } else {
                // Only server errors are kept in failure; "not a folder" is not one of them.
                if (!entry)
                    failure = entry.error;
                problem = "cd " + argument + ": " + (entry ? "not a folder" : entry.error);
                // The argument is kept as written for the skip message, and only a later
                // successful cd clears it.
                failedCd = argument;
            }
        } else if (command == "del" || command == "rm") {
            const std::string path = resolved(current, argument);
            // An empty argument would name the current folder itself, so it is refused before any
            // call.
            if (argument.empty()) {
                problem = "del: no name given";
            } else if (const auto removed = remote.removeFile(path); !removed) {
                failure = removed.error;
                problem = "del " + argument + ": " + failure;
            } else {
                // Each removed file is reported with its full path, and folders below are reported
                // under WM_STATS_CHAR_DIR.
                reporter.text(WM_STATS_CHAR, path);
            }
        } else if (command == "rmdir") {
            const std::string path = resolved(current, argument);
            if (argument.empty()) {
                problem = "rmdir: no name given";
            } else if (const auto removed = remote.removeFolder(path); !removed) {
                failure = removed.error;
                problem = "rmdir " + argument + ": " + failure;
            } else {
                reporter.text(WM_STATS_CHAR_DIR, path);
            }
        } else {
            problem = "Unknown command: " + command;
        }
        // Checked after every line, including successful ones; a lost connection or a stop request
        // ends the run with a failure whatever continueOnError says.
        if (remote.lost() || platform::stopRequested())
            return fail(failure.empty() ? "Connection lost" : failure);
        if (!problem.empty()) {
            ++problems;
            reporter.error(problem);
            // Without continueOnError the first problem stops the script, yet the run still ends
            // through the normal path with status 1.
            if (!options.continueOnError)
                break;
        }
    }
    // Sent whether or not problems occurred; the return value tells the two apart.
    reporter.value(WM_SSH_FILES_READY, 0);
    reporter.end(false);
    return problems == 0 ? 0 : 1;
}

} // namespace

// runReportedJob supplies the Reporter; environment is captured by reference for the length of
// this call.
int runPsftp(const RunEnvironment& environment) {
    return runReportedJob(environment,
                          [&](Reporter& reporter) { return runPsftpJob(environment, reporter); });
}

} // namespace velmora::ssh
