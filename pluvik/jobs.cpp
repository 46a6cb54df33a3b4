/*
 * Carries out the single job chosen on the command line against the WebDAV session held by the
 * Driver. runJob dispatches on the job kind, gathers object names from the command line or a list
 * file, drops "." and ".." names, sets the transfer mode and name filter, and calls one TWebDav
 * operation through driver.run. Most jobs end by listing the remote folder through finalListing,
 * which stops early once the driver has ended. Each path closes with driver.endRun, directly or
 * through finalListing.
 */
#include "pluvik/jobs.hpp"

#include "core/comma_text.hpp"
#include "core/list_file.hpp"
#include "pluvik/console.hpp"
#include "protocol/catalogue.hpp"

#include <algorithm>
#include <fstream>

namespace velmora::pluvik {

using namespace protocol;

namespace {

// The objects of the job from its list file, unless they came from the command line.
std::vector<std::string> jobObjects(const Driver& driver, const CommandLine& line,
                                    std::vector<std::string> objects) {
    // Names typed after "<" on the command line take precedence, and then no list file is read.
    if (line.namesGiven)
        return objects;
    // An explicit list file wins; otherwise "file.lst" is read from the program's own folder.
    const std::filesystem::path file =
        line.listFile ? std::filesystem::path(*line.listFile) : driver.context().programFolder / "file.lst";
    // When the list file cannot be read, the objects passed in are returned; usually these are
    // empty, and the caller then reports an empty file list.
    if (auto lines = core::readListFile(file))
        return std::move(*lines);
    return objects;
}

// The names without "." and ".."; each refused one is reported.
std::vector<std::string> acceptedNames(Driver& driver, const std::vector<std::string>& names) {
    std::vector<std::string> accepted;
    // A refused name is reported through handleError with kDavErrRefused and skipped, while the
    // rest go on, so one bad entry does not stop the job.
    for (const std::string& name : names) {
        if (isRefusedObjectName(name))
            driver.handleError(webdav::kDavErrRefused, "Error: Object name refused: " + name);
        else
            accepted.push_back(name);
    }
    return accepted;
}

// Does nothing once the driver has ended, so a job that already failed fatally is not followed by
// a listing. Otherwise it lists the current remote folder in Listing mode and ends the run with
// true.
void finalListing(Driver& driver) {
    if (driver.ended())
        return;
    driver.mode = JobMode::Listing;
    (void)driver.run([&] { return driver.dav.ListDir(); });
    driver.endRun(true);
}

void runBatch(Driver& driver, const CommandLine& line) {
    // The batch starts in the -rdir folder after normalisedRemoteDir; without -rdir the empty
    // string is normalised.
    driver.dav.CurrentDir = normalisedRemoteDir(line.remoteDir.value_or(""));
    driver.mode = JobMode::Batch;
    std::error_code error;
    if (!line.batchFile || !std::filesystem::is_regular_file(*line.batchFile, error)) {
        driver.fatal("Error: Batch file was not found");
        return;
    }
    std::ifstream in(*line.batchFile, std::ios::binary);
    std::vector<std::string> commands;
    // The file is opened in binary mode, so a "\r" left by CRLF endings is removed by hand; empty
    // lines are kept as commands.
    for (std::string text; std::getline(in, text);) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        commands.push_back(text);
    }
    // Only a file with no lines at all counts as empty; a file of blank lines passes this check.
    if (commands.empty()) {
        driver.fatal("Error: Empty batch file");
        return;
    }
    Console interpreter(driver, Console::Kind::BatchFile);
    for (const std::string& command : commands) {
        // Stops at the first command the interpreter refuses or once the driver has ended; the
        // remaining commands are not run.
        if (!interpreter.execute(command) || driver.ended())
            break;
    }
    // Passes whether the last command left the driver in Listing mode.
    driver.endRun(driver.mode == JobMode::Listing);
}

} // namespace

// Returns a filter that accepts every name and has an empty report line for FilterKind::None.
// Otherwise it loads the NameFilter for the folder and direction and reports its masks, joined as
// comma text.
JobFilter loadFilter(FilterKind kind, const std::filesystem::path& folder, std::string_view direction) {
    if (kind == FilterKind::None)
        return {[](const std::string&) { return true; }, ""};
    const client::NameFilter filter = client::NameFilter::load(kind, folder, direction);
    JobFilter job;
    // The NameFilter is captured by value, so the returned function stays usable after this call
    // returns.
    job.accepts = [filter](const std::string& name) {
        return filter.passes(name);
    };
    job.reportLine = (kind == FilterKind::Ignore ? "Ignore files: " : "Accept files: ") +
                     core::joinCommaText(filter.masks());
    return job;
}

bool isRefusedObjectName(std::string_view name) {
    // Trailing slashes are removed but one character is always kept, so "../" and "./" are refused
    // while "/" stays "/" and is accepted.
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    return name == "." || name == "..";
}

void runJob(Driver& driver, const CommandLine& line, std::vector<std::string> objects) {
    webdav::TWebDav& dav = driver.dav;
    const std::filesystem::path& folder = driver.context().programFolder;
    // The direction string chooses which filter set is loaded; an empty report line, as for
    // FilterKind::None, prints nothing.
    const auto setUpFilter = [&](std::string_view direction) {
        JobFilter filter = loadFilter(line.filter, folder, direction);
        dav.NameFilter = filter.accepts;
        if (!filter.reportLine.empty())
            driver.reporter().text(WM_STD_OUT_CHAR, filter.reportLine);
    };
    switch (line.job) {
    case JobKind::Listing:
        finalListing(driver);
        return;
    case JobKind::Download: {
        objects = jobObjects(driver, line, std::move(objects));
        // Without -ldir the last free argument serves as the destination, and it must be an
        // existing directory.
        const std::optional<std::string> localDir = line.localDir ? line.localDir : line.lastFreeArgument();
        std::error_code error;
        if (!localDir || !std::filesystem::is_directory(*localDir, error)) {
            driver.fatal("Error: Download destination not found");
            return;
        }
        if (objects.empty()) {
            driver.fatal("Error: Empty file list");
            return;
        }
        // A collection may be named with its trailing "/".
        for (std::string& name : objects)
            while (name.size() > 1 && name.back() == '/')
                name.pop_back();
        // May leave no names, and the download still runs with an empty list.
        objects = acceptedNames(driver, objects);
        driver.mode = JobMode::Download;
        setUpFilter("download");
        (void)driver.run([&] { return dav.DownloadItems(*localDir, objects, dav.DisplayDir()); });
        // Downloads end without a remote listing.
        driver.endRun(false);
        return;
    }
    case JobKind::Upload: {
        objects = jobObjects(driver, line, std::move(objects));
        if (objects.empty()) {
            driver.fatal("Error: Empty file list");
            return;
        }
        driver.mode = JobMode::Upload;
        setUpFilter("upload");
        // Upload items are local paths, so they are converted to filesystem paths and no name
        // check is applied.
        const std::vector<std::filesystem::path> paths(objects.begin(), objects.end());
        (void)driver.run([&] { return dav.UploadItems(paths, dav.DisplayDir()); });
        finalListing(driver);
        return;
    }
    case JobKind::Delete:
    case JobKind::GetList:
        // These obsolete options only print a notice and end the run without contacting the
        // server.
        driver.reporter().text(WM_STD_OUT_CHAR, line.job == JobKind::Delete
                                                    ? "Option -del is obsolete and not used anymore"
                                                    : "Option -getlist is obsolete and not used anymore");
        driver.endRun(false);
        return;
    case JobKind::Remove: {
        objects = jobObjects(driver, line, std::move(objects));
        if (objects.empty()) {
            driver.fatal("Error: Empty file list");
            return;
        }
        const std::vector<std::string> names = acceptedNames(driver, objects);
        // The delete request is skipped when every name was refused, but the listing still
        // follows.
        if (!names.empty())
            (void)driver.run([&] { return dav.DeleteItems(names); });
        finalListing(driver);
        return;
    }
    case JobKind::Batch:
        runBatch(driver, line);
        return;
    case JobKind::MakeCollection: {
        const std::optional<std::string> name = line.lastFreeArgument();
        // A refused name such as "." gets the same message as a missing one.
        if (!name || isRefusedObjectName(*name)) {
            driver.fatal("Error: Collection name not specified");
            return;
        }
        driver.mode = JobMode::MakeCollection;
        (void)driver.run([&] { return dav.MakeCol(*name); });
        finalListing(driver);
        return;
    }
    case JobKind::Rename:
        if (!line.oldName) {
            driver.fatal("Error: Old name not specified");
            return;
        }
        if (!line.newName) {
            driver.fatal("Error: New name not specified");
            return;
        }
        // When both names are refused, the old name is the one reported.
        if (isRefusedObjectName(*line.oldName) || isRefusedObjectName(*line.newName))
            driver.handleError(webdav::kDavErrRefused,
                               "Error: Object name refused: " +
                                   (isRefusedObjectName(*line.oldName) ? *line.oldName : *line.newName));
        else
            (void)driver.run([&] { return dav.RenameItem(*line.oldName, *line.newName); });
        finalListing(driver);
        return;
    case JobKind::Chmod: {
        objects = jobObjects(driver, line, std::move(objects));
        if (objects.empty()) {
            driver.fatal("Error: Empty file list");
            return;
        }
        if (!line.lockText) {
            driver.fatal("Error: chmod not specified");
            return;
        }
        // The lock text uses "|" between fields; it is split there and rejoined by
        // core::joinCommaText before being passed to SetLock.
        const std::string fields = core::joinCommaText(core::splitDelimitedText(*line.lockText, '|'));
        for (const std::string& name : acceptedNames(driver, objects)) {
            // Checked before each object, so a fatal error on one object stops the remaining lock
            // requests.
            if (driver.ended())
                return;
            driver.reporter().text(WM_STD_OUT_CHAR, "Chmod " + name + " -> " + *line.lockText);
            (void)driver.run([&] { return dav.SetLock(name, fields); });
        }
        finalListing(driver);
        return;
    }
    case JobKind::Move:
    case JobKind::Copy: {
        objects = jobObjects(driver, line, std::move(objects));
        if (objects.empty()) {
            driver.fatal("Error: Empty file list");
            return;
        }
        if (!line.target) {
            driver.fatal("Error: move target not specified");
            return;
        }
        const std::vector<std::string> names = acceptedNames(driver, objects);
        const bool move = line.job == JobKind::Move;
        if (!names.empty())
            (void)driver.run([&] {
                return move ? dav.MoveItems(names, *line.target, true)
                            : dav.CopyItems(names, *line.target, true);
            });
        // Only a move is followed by a remote listing; a copy leaves the folder unchanged, and
        // both end with endRun(false).
        if (move)
            finalListing(driver);
        driver.endRun(false);
        return;
    }
    case JobKind::Checkout:
        if (!line.checkoutVersion) {
            driver.fatal("Error: Checkout version unknown");
            return;
        }
        if (!line.configPath) {
            driver.fatal("Error: Configuration path not found");
            return;
        }
        driver.mode = JobMode::Download;
        (void)driver.run([&] {
            // A missing entry revision is passed as an empty string.
            return dav.UpdateReport(*line.configPath, *line.checkoutVersion, line.entryRevision.value_or(""));
        });
        driver.endRun(false);
        return;
    case JobKind::Search:
        driver.mode = JobMode::Search;
        (void)driver.run([&] { return dav.SearchItems(dav.DisplayDir()); });
        driver.endRun(false);
        return;
    // No job requested: the switch is left and the run ends without a listing.
    case JobKind::None:
        break;
    }
    driver.endRun(false);
}

} // namespace velmora::pluvik
