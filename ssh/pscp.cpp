// pscp: one job per run (listing, download, upload, removal lists) over SFTP, reported to the
// window given by -gui.

#include "client/name_filter.hpp"
#include "core/list_file.hpp"
#include "core/mask.hpp"
#include "core/replace_file.hpp"
#include "core/safe_path.hpp"
#include "core/text.hpp"
#include "platform/stop_signals.hpp"
#include "protocol/catalogue.hpp"
#include "ssh/listing.hpp"
#include "ssh/remote.hpp"
#include "ssh/reporter.hpp"
#include "ssh/run.hpp"
#include "ssh/session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ssh {

using namespace protocol;

namespace {

// The deepest folder level that downloads, uploads and removal lists descend to. Deeper folders
// are reported and skipped, which also bounds the recursion.
constexpr int kDepthLimit = 64;

// Closes the descriptor when it goes out of scope; -1 means there is nothing to close.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// One file to transfer. `name` is the bare name used for statistics and the filter. `size` and
// `modified` describe the source side and feed the synchronisation decision.
struct Item {
    std::string remote;
    std::filesystem::path local;
    std::string name;
    std::int64_t size = 0;
    std::int64_t modified = 0;
};

// Trailing slashes are dropped, except that a lone "/" is kept. "/srv/data//" gives "data", "/"
// stays "/", and a text without a slash comes back whole.
std::string lastElement(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs the single job of a pscp run over an open Remote. Each job first resolves the base remote
// folder, then reads the object list and gathers every item. It announces the totals before any
// transfer, so the window has the counts before progress starts. Ordinary problems are counted and
// reported as they occur; a lost connection or a stop request becomes fatal_ and cuts the job
// short.
class PscpJob {
public:
    PscpJob(const RunEnvironment& environment, Reporter& reporter, Remote& remote)
        : env_(environment), options_(environment.options), reporter_(reporter), remote_(remote) {}

    // Job::None gives false. runPscpJob refuses that case before a PscpJob is made.
    bool run() {
        switch (options_.job) {
        case Job::Listing:
            return list();
        case Job::Download:
            return download();
        case Job::Upload:
            return upload();
        case Job::Remove:
            return collectRemoval();
        case Job::None:
            break;
        }
        return false;
    }

    bool listingJob() const { return options_.job == Job::Listing; }
    // The first problem that ended the job early (connection lost), empty otherwise.
    const std::string& fatal() const { return fatal_; }
    int problems() const { return problems_; }

private:
    // An ordinary problem does not stop the job, but any problem at all makes the exit status 1.
    void problem(const std::string& text) {
        ++problems_;
        reporter_.error(text);
    }
    // Records a lost connection, or a stop signal, as fatal with the failure that showed it; true
    // when the job must stop.
    bool lost(const std::string& failure = {}) {
        // Only the first fatal failure is kept. A failure while the connection still stands and no
        // stop was requested is not fatal: this returns false, and the caller reports it as an
        // ordinary problem.
        if (fatal_.empty() && (remote_.lost() || platform::stopRequested()))
            fatal_ = endingText(failure.empty() ? "Connection lost" : failure);
        return !fatal_.empty();
    }

    std::optional<std::string> baseFolder() {
        // Without a remote folder option, the server's current folder "." is used, and canonical
        // turns it into an absolute path.
        auto folder = remote_.canonical(options_.remoteDir.empty() ? "." : options_.remoteDir);
        if (!folder) {
            if (!lost(folder.error))
                problem("Cannot open the remote folder " + options_.remoteDir + ": " + folder.error);
            return std::nullopt;
        }
        return *folder;
    }

    // The objects of the job; nothing, reported, when the list file cannot be read.
    std::optional<std::vector<std::string>> objects() {
        // Without a list file option, file.lst in the program folder is read.
        const auto file = options_.listFile.empty() ? env_.programFolder / "file.lst"
                                                    : std::filesystem::path(options_.listFile);
        auto lines = core::readListFile(file);
        if (!lines)
            problem("Cannot read the list file " + file.string());
        return lines;
    }

    bool passesFilter(const std::string& name, const char* direction) {
        // A job goes one way: its filter is read once.
        if (!filter_)
            filter_ = client::NameFilter::load(options_.filter, env_.programFolder, direction);
        return filter_->passes(name);
    }

    // ---- listing ----

    bool list() {
        const auto folder = baseFolder();
        if (!folder)
            return false;
        // The window learns the resolved folder before the listing, so it can show which folder
        // the lines belong to.
        reporter_.text(WM_SSH_DIRECTORY_CHANGED, *folder);
        auto entries = remote_.list(*folder);
        if (!entries) {
            if (!lost(entries.error))
                problem("Cannot list " + *folder + ": " + entries.error);
            return false;
        }
        // One `now` for the whole listing, so every line decides between time of day and year
        // against the same moment.
        const std::time_t now = std::time(nullptr);
        for (const auto& entry : *entries)
            reporter_.info(longListingLine(entry, now));
        return true;
    }

    // ---- download ----

    void gatherDownload(const std::string& folder, const std::filesystem::path& local, int depth,
                        std::vector<Item>& items, std::vector<std::filesystem::path>& folders) {
        // Top-level objects enter at depth 0, and each folder level adds one. Once depth passes
        // kDepthLimit, that folder is reported and not listed.
        if (depth > kDepthLimit) {
            problem("Folder too deep, not downloaded: " + folder);
            return;
        }
        auto entries = remote_.list(folder);
        if (!entries) {
            if (!lost(entries.error))
                problem("Cannot list " + folder + ": " + entries.error);
            return;
        }
        // The loop stops at the first loss, so a dropped connection does not produce one error for
        // each remaining entry.
        for (const auto& entry : *entries) {
            addDownload(joinRemote(folder, entry.name), entry, local, depth, items, folders);
            if (lost())
                return;
        }
    }

    void addDownload(const std::string& path, const RemoteEntry& entry,
                     const std::filesystem::path& localFolder, int depth, std::vector<Item>& items,
                     std::vector<std::filesystem::path>& folders) {
        // safeLocalName decides whether the remote name may become a path under localFolder. A
        // refused name skips that entry and, for a folder, everything in it.
        const auto local = core::safeLocalName(localFolder, entry.name);
        if (!local.ok()) {
            problem("Cannot download " + path + ": " + local.error);
            return;
        }
        // Links are neither followed nor copied; they only produce an info line.
        if (entry.isLink()) {
            reporter_.info("Link not followed: " + path);
        } else if (entry.isDirectory()) {
            if (!options_.recursive) {
                problem(path + " is a folder (-r not given)");
                return;
            }
            // Each folder is recorded before the recursion into it, so parents always come before
            // their children. The creation loop in download relies on that order.
            folders.push_back(local.path);
            gatherDownload(path, local.path, depth + 1, items, folders);
        } else if (entry.isRegular()) {
            if (passesFilter(entry.name, "download"))
                items.push_back(
                    {path, local.path, entry.name, static_cast<std::int64_t>(entry.size), entry.modified});
        } else {
            reporter_.info("Not a regular file, not downloaded: " + path);
        }
    }

    bool download() {
        if (options_.localDir.empty()) {
            problem("No local folder given (-ldir)");
            return false;
        }
        const auto base = baseFolder();
        if (!base)
            return false;
        const auto listed = objects();
        if (!listed)
            return false;
        const std::filesystem::path localRoot = options_.localDir;
        std::vector<Item> items;
        std::vector<std::filesystem::path> folders;
        for (const auto& object : *listed) {
            // An object starting with '/' is an absolute remote path; any other object is relative
            // to the base folder.
            const std::string path = object.front() == '/' ? object : joinRemote(*base, object);
            // lstat, so a listed link is reported as a link rather than followed.
            auto entry = remote_.lstat(path);
            if (!entry) {
                if (lost(entry.error))
                    return false;
                problem("Cannot download " + path + ": " + entry.error);
                continue;
            }
            // The local name comes from the last element of the path, so "a/b/c" downloads as "c"
            // directly in the local folder.
            entry->name = lastElement(path);
            addDownload(path, *entry, localRoot, 0, items, folders);
            if (lost())
                return false;
        }
        announce(items, folders.size());
        std::error_code error;
        // Creates the local root and any missing parents before the folders below it are made one
        // level at a time.
        std::filesystem::create_directories(localRoot, error);
        std::int64_t created = 0;
        for (const auto& folder : folders) {
            // create_directory returns false with no error when the folder already exists; that
            // counts as created.
            if (!std::filesystem::create_directory(folder, error) && error)
                problem("Cannot create the folder " + folder.string() + ": " + error.message());
            else
                reporter_.value(WM_SSH_CREATE_DIRS, ++created);
        }
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
        std::string currentFolder;
        for (const auto& item : items) {
            // Items are in gather order, so files of one folder come together, and the window is
            // told only when the folder changes. A path such as "/x" gives an empty folder text,
            // which is shown as "/".
            const auto folder = item.remote.substr(0, item.remote.rfind('/'));
            if (folder != currentFolder)
                reporter_.text(WM_STATS_CHAR_DIR, currentFolder = folder.empty() ? "/" : folder);
            // The existing local file, if any, is compared before each transfer, so files written
            // earlier in this run count too.
            if (!wanted(item, localFacts(item.local)))
                continue;
            downloadFile(item);
            if (lost())
                return false;
        }
        return true;
    }

    struct Facts {
        bool found = false;
        std::int64_t size = 0;
        std::int64_t modified = 0;
    };

    static Facts localFacts(const std::filesystem::path& file) {
        struct stat info {};
        // lstat with S_ISREG: a link, folder or other non-regular file at the local path counts as
        // no file.
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return {};
        return {true, static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtime)};
    }

    // Synchronisation: level 0 always, 1 when missing or different, 2 when missing, 3 when different.
    bool wanted(const Item& item, const Facts& other) {
        if (options_.syncLevel == 0)
            return true;
        // Without time preservation, only presence and size are compared. With it, times compare
        // by whole minutes: 12:00:10 and 12:00:59 are equal, while 12:00:59 and 12:01:00 are not.
        const bool equal = other.found && other.size == item.size &&
                           (!options_.preserveTime || other.modified / 60 == item.modified / 60);
        // A level not listed here keeps transfer true and behaves like level 0, except that it
        // still reports the decision.
        bool transfer = true;
        switch (options_.syncLevel) {
        case 1:
            transfer = !other.found || !equal;
            break;
        case 2:
            transfer = !other.found;
            break;
        case 3:
            transfer = !equal;
            break;
        }
        // Every level above 0 reports its decision for each file, whether or not the file is sent.
        reporter_.info((transfer ? "Need update: " : "Same version: ") + item.remote);
        return transfer;
    }

    void announce(const std::vector<Item>& items, std::size_t folders) {
        std::int64_t total = 0;
        for (const auto& item : items)
            total += item.size;
        // Totals go out before any folder is created or file sent. A file later skipped by
        // synchronisation is still counted in them.
        reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(items.size()));
        reporter_.value(WM_SSH_SIZE_TOTAL, total);
        reporter_.value(WM_SSH_DIRS_TOTAL, static_cast<std::int64_t>(folders));
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
    }

    void downloadFile(const Item& item) {
        FileStatistics statistics(reporter_, item.name, item.size);
        // The data goes into a replacement file. It is discarded when the download fails and
        // committed only after a complete download, at which point it takes the target's place.
        auto created = core::ReplacementFile::create(item.local);
        if (!created.file) {
            problem("Cannot write into " + item.local.parent_path().string() + ": " + created.error);
            return;
        }
        core::ReplacementFile& replacement = *created.file;
        std::int64_t done = 0;
        const auto downloaded =
            remote_.download(item.remote, item.size, replacement.fd(), [&](std::int64_t bytes) {
                done += bytes;
                statistics.progress(done);
            });
        statistics.finish();
        if (!downloaded) {
            replacement.discard();
            if (!lost(downloaded.error))
                problem("Cannot download " + item.remote + ": " + downloaded.error);
            return;
        }
        // The time is set on the replacement before commit, so the committed file already carries
        // the remote time.
        if (options_.preserveTime)
            replacement.keepModificationTime(item.modified);
        // After a stop signal the handler has removed the temporary file: that is no failure of its own.
        if (const std::string error = replacement.commit(); !error.empty() && !lost())
            problem("Cannot download " + item.remote + ": " + error);
    }

    // ---- upload ----

    void gatherUpload(const std::filesystem::path& local, const std::string& remote, int depth,
                      std::vector<Item>& items, std::vector<std::string>& folders) {
        // lstat, so a link given in the list or found in a folder is reported, not followed.
        struct stat info {};
        if (::lstat(local.c_str(), &info) != 0) {
            problem("Cannot upload " + local.string() + ": " + std::strerror(errno));
            return;
        }
        if (S_ISLNK(info.st_mode)) {
            reporter_.info("Link not followed: " + local.string());
        } else if (S_ISDIR(info.st_mode)) {
            if (!options_.recursive) {
                problem(local.string() + " is a folder (-r not given)");
                return;
            }
            // The depth limit applies to folders only, and only when -r was given.
            if (depth > kDepthLimit) {
                problem("Folder too deep, not uploaded: " + local.string());
                return;
            }
            // The remote folder is recorded before its children, so creation in upload runs parent
            // first.
            folders.push_back(remote);
            std::error_code error;
            std::vector<std::filesystem::path> children;
            // With the error_code form, a folder that fails partway keeps the entries read before
            // the failure and adds a problem.
            for (const auto& child : std::filesystem::directory_iterator(local, error))
                children.push_back(child.path());
            if (error)
                problem("Cannot read the folder " + local.string() + ": " + error.message());
            // The children are sorted, so the upload order does not depend on the order the
            // directory returns them in.
            std::sort(children.begin(), children.end());
            for (const auto& child : children)
                gatherUpload(child, joinRemote(remote, child.filename().string()), depth + 1, items, folders);
        } else if (S_ISREG(info.st_mode)) {
            const std::string name = local.filename().string();
            if (passesFilter(name, "upload"))
                items.push_back({remote, local, name, static_cast<std::int64_t>(info.st_size),
                                 static_cast<std::int64_t>(info.st_mtime)});
        } else {
            reporter_.info("Not a regular file, not uploaded: " + local.string());
        }
    }

    bool upload() {
        const auto base = baseFolder();
        if (!base)
            return false;
        const auto listed = objects();
        if (!listed)
            return false;
        std::vector<Item> items;
        std::vector<std::string> folders;
        for (const auto& object : *listed) {
            const std::filesystem::path local = object;
            // The remote name is the last element of the local path. An empty name, "." or ".."
            // names no single file or folder, so such objects are refused.
            const std::string name = lastElement(object);
            if (name.empty() || name == "." || name == "..") {
                problem("Cannot upload " + object);
                continue;
            }
            gatherUpload(local, joinRemote(*base, name), 0, items, folders);
        }
        announce(items, folders.size());
        std::int64_t created = 0;
        for (const auto& folder : folders) {
            // A failed folder creation is reported, and the run continues with the next folder and
            // then the files.
            if (const auto made = remote_.makeFolder(folder); !made) {
                if (lost(made.error))
                    return false;
                problem("Cannot create the folder " + folder + ": " + made.error);
            } else {
                reporter_.value(WM_SSH_CREATE_DIRS, ++created);
            }
        }
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
        std::string currentFolder;
        for (const auto& item : items) {
            const auto folder = item.local.parent_path().string();
            if (folder != currentFolder)
                reporter_.text(WM_STATS_CHAR_DIR, currentFolder = folder);
            if (options_.syncLevel != 0) {
                // stat follows links on the remote side. A target that is missing or not a regular
                // file leaves facts as not found.
                const auto entry = remote_.stat(item.remote);
                // Only a loss is checked here: a plain failure such as a missing file is simply
                // "not found" for the synchronisation decision.
                if (lost(entry.error))
                    return false;
                Facts facts;
                if (entry && entry->isRegular())
                    facts = {true, static_cast<std::int64_t>(entry->size), entry->modified};
                if (!wanted(item, facts))
                    continue;
            }
            uploadFile(item);
            if (lost())
                return false;
        }
        return true;
    }

    void uploadFile(const Item& item) {
        FileStatistics statistics(reporter_, item.name, item.size);
        // O_CLOEXEC keeps the descriptor out of any program started while it is open.
        FdCloser in{::open(item.local.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0) {
            // The statistics are finished before the problem is reported, as on the transfer path
            // below.
            statistics.finish();
            problem("Cannot read " + item.local.string() + ": " + std::strerror(errno));
            return;
        }
        std::int64_t done = 0;
        const auto uploaded = remote_.upload(in.fd, item.size, item.remote, [&](std::int64_t bytes) {
            done += bytes;
            statistics.progress(done);
        });
        statistics.finish();
        if (!uploaded) {
            if (!lost(uploaded.error))
                problem("Cannot upload " + item.local.string() + ": " + uploaded.error);
            return;
        }
        // Times are set only after a successful upload, and only when time preservation was asked
        // for.
        if (!options_.preserveTime)
            return;
        if (const auto timed = remote_.setTimes(item.remote, item.modified); !timed && !lost(timed.error))
            problem("Cannot set the time of " + item.remote + ": " + timed.error);
    }

    // ---- removal lists ----

    // The list files hold one path a line: a CR, LF or NUL in a path would make it another path, or
    // several (a remote "x\n.bashrc" would list ".bashrc"). Such a path is reported and left out.
    bool listable(const std::string& path) {
        // The length 3 matters: a string_view built from the literal alone would stop at the NUL
        // and search only for CR and LF.
        if (path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
            return true;
        problem("Not listed for removal, the name holds a line break or NUL: " +
                core::withControlsEscaped(path));
        return false;
    }

    // A folder's own path is added before its contents, so an enclosing folder always comes
    // earlier in `folders` than the folders inside it.
    void gatherRemoval(const std::string& folder, int depth, std::vector<std::string>& files,
                       std::vector<std::string>& folders) {
        if (depth > kDepthLimit) {
            problem("Folder too deep: " + folder);
            return;
        }
        auto entries = remote_.list(folder);
        if (!entries) {
            if (!lost(entries.error))
                problem("Cannot list " + folder + ": " + entries.error);
            return;
        }
        for (const auto& entry : *entries) {
            const std::string path = joinRemote(folder, entry.name);
            if (!listable(path))
                continue;
            // Anything whose mode is not a folder, a link included, is listed as a file and not
            // descended into.
            if (entry.isDirectory()) {
                folders.push_back(path);
                reporter_.text(WM_DIRECTORY_ADDED, path);
                gatherRemoval(path, depth + 1, files, folders);
                if (lost())
                    return;
            } else {
                files.push_back(path);
                reporter_.text(WM_FILE_ADDED, path);
            }
        }
    }

    bool collectRemoval() {
        const auto base = baseFolder();
        if (!base)
            return false;
        const auto listed = objects();
        if (!listed)
            return false;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        for (const auto& object : *listed) {
            const std::string path = object.front() == '/' ? object : joinRemote(*base, object);
            if (!listable(path))
                continue;
            const auto entry = remote_.lstat(path);
            if (!entry) {
                if (lost(entry.error))
                    return false;
                problem("Cannot remove " + path + ": " + entry.error);
                continue;
            }
            if (entry->isDirectory()) {
                folders.push_back(path);
                reporter_.text(WM_DIRECTORY_ADDED, path);
                // Entries below a top-level folder start at depth 1, one level below the listed
                // object.
                gatherRemoval(path, 1, files, folders);
                if (lost())
                    return false;
            } else {
                files.push_back(path);
                reporter_.text(WM_FILE_ADDED, path);
            }
        }
        // Deepest folders come first, by number of slashes. The sort is stable, so folders of
        // equal depth keep the order they were found in. "/a/b/c" comes before "/a/b" and "/a", so
        // every folder appears before its parent.
        std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
        });
        reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(files.size()));
        // dirs.txt is written first. When that fails, files.txt is not written and
        // WM_SSH_FILES_READY is not sent.
        if (!writeLines(env_.programFolder / "dirs.txt", folders) ||
            !writeLines(env_.programFolder / "files.txt", files))
            return false;
        // Sent only after both list files are written, so a reader of the lists finds them
        // complete.
        reporter_.value(WM_SSH_FILES_READY, 1);
        return true;
    }

    bool writeLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
        if (const std::string error = core::writeListFile(file, lines); !error.empty()) {
            problem("Cannot write " + file.string() + ": " + error);
            return false;
        }
        return true;
    }

    // The job holds references only: the environment, reporter and remote must outlive it, as they
    // do in runPscpJob.
    const RunEnvironment& env_;
    const Options& options_;
    Reporter& reporter_;
    Remote& remote_;
    std::string fatal_;
    int problems_ = 0;
    // Empty until passesFilter first needs it.
    std::optional<client::NameFilter> filter_;
};

int runPscpJob(const RunEnvironment& environment, Reporter& reporter) {
    const Options& options = environment.options;
    // start comes before any check, so every path, failures included, pairs it with an end.
    reporter.start();
    auto fail = [&](const std::string& text) {
        reporter.error(endingText(text));
        reporter.end(false);
        return 1;
    };
    if (!options.errors.empty())
        return fail(options.errors.front());
    // pscp takes every value from options; any free argument is refused.
    if (!options.freeArguments.empty())
        return fail("Unexpected argument: " + options.freeArguments.front());
    if (options.job == Job::None)
        return fail("No job given: -ls, -dnl, -upl or -remove");
    ConnectSettings settings{options.host,         options.port,          options.user,
                             options.password,     options.keyFile,       options.compression,
                             options.acceptNewKey, options.acceptDiffKey, environment.registryFile};
    auto connection = connectSftp(settings, reporter.sessionEvents());
    if (!connection.error.empty())
        return fail(connection.error);
    Remote& remote = *connection.remote;
    // The transfer mode is chosen once, before the job makes any transfer.
    remote.useScp(options.scp);
    PscpJob job(environment, reporter, remote);
    const bool succeeded = job.run();
    // A fatal loss or a stop request ends the run as a failure, even after part of the job
    // succeeded.
    if (!job.fatal().empty() || platform::stopRequested())
        return fail(job.fatal());
    // Only a successful listing reports a successful end. Every other job ends with false here,
    // and only the exit status shows whether it went well.
    reporter.end(job.listingJob() && succeeded);
    // The exit status is 0 only when the job succeeded and reported no problem; one skipped file
    // is enough for 1.
    return succeeded && job.problems() == 0 ? 0 : 1;
}

} // namespace

int runPscp(const RunEnvironment& environment) {
    return runReportedJob(environment, [&](Reporter& reporter) { return runPscpJob(environment, reporter); });
}

} // namespace velmora::ssh
