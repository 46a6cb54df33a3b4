// The jobs that move files: download, upload and the batch commands.

#include "core/comma_text.hpp"
#include "core/safe_path.hpp"
#include "protocol/catalogue.hpp"
#include "trenko/ftp_client.hpp"
#include "trenko/sync_compare.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sys/stat.h>

namespace velmora::trenko {

using namespace protocol;

namespace {

// Cuts every trailing slash but keeps a lone root: "/data//" becomes "/data" and "/" stays "/".
std::filesystem::path withoutTrailingSlash(const std::string& folder) {
    std::string text = folder;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The part of `folder` below `base`; the whole of it without its leading "/" when it is not below.
std::string relativeTo(const std::string& folder, const std::string& base) {
    // With base "/pub": "/pub/a/b" gives "a/b" and "/pub" gives "". "/pubx" gives "pubx", because
    // the test needs "/pub/" as a prefix. With base "/", only the leading slash is dropped.
    if (folder == base)
        return {};
    if (base == "/")
        return folder.substr(1);
    if (folder.rfind(base + "/", 0) == 0)
        return folder.substr(base.size() + 1);
    return folder.substr(1);
}

// The last-write time of a local file in UTC as "yyyymmddhhmmss".
std::string modificationTime(const std::filesystem::path& file) {
    // Returns an empty string when stat or gmtime_r fails. The time keeps whole seconds only, as
    // 14 digits.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    std::tm utc{};
    const std::time_t written = info.st_mtim.tv_sec;
    if (::gmtime_r(&written, &utc) == nullptr)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

// Compares byte by byte, ignoring case through std::tolower, with the unsigned char cast tolower
// requires. Names of different length never match.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "/home/u/docs" and "/home/u/docs/" both give "docs": the latter's filename is empty, so the name
// comes from its parent path "/home/u/docs".
std::string lastElement(const std::filesystem::path& folder) {
    const auto name = folder.filename().string();
    return name.empty() ? folder.parent_path().filename().string() : name;
}

} // namespace

// ---- download ----

void FtpClient::runDownload() {
    if (line_.recursive)
        runRecursiveDownload();
    else
        runSingleDownload();
}

// A name that safeLocalName rejects fails the run before anything is created. An error while
// creating the folder is ignored here. startFile is given no size. "Recieved" is reported only
// after a successful reply, but the job ends either way while connected.
void FtpClient::runSingleDownload() {
    const auto folder = withoutTrailingSlash(plan_.localTarget);
    const auto local = core::safeLocalName(folder, plan_.remoteName);
    if (!local.ok()) {
        failRun(ftp::kErrOpenFile, "Cannot download " + plan_.remotePath + ": " + local.error);
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    reporter_.textMode(WM_STATS_CHAR, plan_.remoteName);
    setTransferMode(local.path.string());
    currentRemote_ = plan_.remotePath;
    startFile(std::nullopt);
    ftp_.GetFile(plan_.remotePath, local.path.string());
    finishFileStatistics();
    if (!stillConnected())
        return;
    if (lastOk())
        reporter_.text(WM_STD_OUT_CHAR, "Recieved");
    endJob();
}

// The base is the remote path in list mode and its parent folder otherwise, so a downloaded folder
// keeps its own name locally. With remote path "/pub/docs" and target "/tmp/out/", "/pub/docs/img"
// maps to "/tmp/out/docs/img". In list mode with remote path "/pub", "/pub/docs" maps to
// "/tmp/out/docs".
std::optional<std::filesystem::path> FtpClient::localFolderOf(const std::string& remoteFolder) {
    const auto root = withoutTrailingSlash(plan_.localTarget);
    const std::string base = normalisedRemote(plan_.listMode ? plan_.remotePath : plan_.remoteFolder);
    const std::string relative = relativeTo(remoteFolder, base);
    if (relative.empty())
        return root;
    const auto local = core::safeLocalPath(root, relative);
    if (!local.ok()) {
        reportProblem("Cannot download " + remoteFolder + ": " + local.error);
        return std::nullopt;
    }
    return local.path;
}

// Entries the filter rejects are dropped silently. Each kept entry adds its size to totalSize_,
// which becomes the reported size total, and is queued with its remote path, local path, remote
// folder, bare name, size and link flag.
void FtpClient::addDownloadEntry(const std::string& folder, const ftp::MFtpFileInfo& entry,
                                 std::vector<DownloadItem>& items) {
    if (!plan_.filter.passes(entry.Name()))
        return;
    const auto localFolder = localFolderOf(folder);
    if (!localFolder)
        return;
    const auto local = core::safeLocalName(*localFolder, entry.Name());
    if (!local.ok()) {
        reportProblem("Cannot download " + joinRemote(folder, entry.Name()) + ": " + local.error);
        return;
    }
    const auto size = static_cast<std::int64_t>(entry.SizeValue());
    totalSize_ += size;
    items.push_back({joinRemote(folder, entry.Name()), local.path, folder, entry.Name(), size, entry.IsLink});
}

// Unlike enteredAsAsked, this requires the current directory to match even at depth 0. A folder
// that cannot be entered is reported and skipped instead of failing the run. Each visited folder's
// local counterpart is recorded, so empty folders are created too.
void FtpClient::collectForDownload(const std::string& path, int depth, std::vector<DownloadItem>& items,
                                   std::set<std::filesystem::path>& folders) {
    if (depth > kDepthLimit) {
        reportProblem("Folder too deep, not downloaded: " + path);
        return;
    }
    if (!enter(path) || normalisedRemote(ftp_.CurrentDirectory()) != normalisedRemote(path) || !listHere()) {
        if (running())
            reportProblem("Cannot download the folder " + path);
        return;
    }
    const std::string folder = normalisedRemote(ftp_.CurrentDirectory());
    const auto localFolder = localFolderOf(folder);
    if (!localFolder)
        return;
    folders.insert(*localFolder);
    const auto entries = ftp_.AllEntries();
    std::vector<std::string> subfolders;
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        const auto entry = *entries.GetEntry(i);
        if (!isUsableRemoteName(entry.Name())) {
            reportProblem("Unusable name from the server, not downloaded: " + entry.Name());
            continue;
        }
        if (isDirectoryEntry(entry))
            subfolders.push_back(joinRemote(folder, entry.Name()));
        else
            addDownloadEntry(folder, entry, items);
    }
    for (const auto& subfolder : subfolders) {
        collectForDownload(subfolder, depth + 1, items, folders);
        if (!running())
            return;
    }
}

// The remote file a synchronisation compares with: by MLST where the server offers it (exact size and UTC
// time), else from a listing of its folder, made unless the folder is the one listed last.
std::optional<ftp::MFtpFileInfo> FtpClient::remoteEntry(const std::string& remoteFolder,
                                                        const std::string& name) {
    if (ftp_.UseMlsd && ftp_.Features().mlst) {
        ftp_.FindObject(joinRemote(remoteFolder, name));
        auto entry = ftp_.FoundObject();
        if (entry)
            entry->Name() = name; // MLST names the whole path
        return entry;
    }
    // Without MLST, the folder is changed to and listed only when it differs from the current one,
    // so files of one folder share a listing.
    if (normalisedRemote(ftp_.CurrentDirectory()) != normalisedRemote(remoteFolder)) {
        ftp_.ChangeDirectory(remoteFolder);
        if (!stillConnected())
            return std::nullopt;
        if (lastOk()) {
            ftp_.ListDirectory();
            if (!stillConnected())
                return std::nullopt;
        }
    }
    const auto& entries = ftp_.AllEntries();
    const auto index = entries.IndexOfName(name);
    return index ? entries.GetEntry(*index) : std::nullopt;
}

// Only a non-folder entry counts as found. Its comparison with the local file, given the
// preserveTime setting, yields `equal`, and shouldTransfer turns the sync level, found and equal
// into the answer. A lost connection returns false, which callers tell apart by checking
// running().
bool FtpClient::synchronisationAllows(const std::string& remoteFolder, const std::string& name,
                                      const std::filesystem::path& local) {
    const auto entry = remoteEntry(remoteFolder, name);
    if (!stillConnected())
        return false;
    const bool found = entry && !isDirectoryEntry(*entry);
    bool equal = false;
    if (found) {
        const auto comparison = compareWithEntry(localFacts(local), *entry, line_.preserveTime);
        equal = comparison.equal;
        reporter_.text(WM_STD_OUT_CHAR,
                       (equal ? "SameVersion (" : "Need update (") + comparison.details + ")");
        reporter_.text(WM_STD_OUT_CHAR, "Exists: " + entry->Name() + "," + entry->Size() + ", ");
    } else {
        reporter_.text(WM_STD_OUT_CHAR, "Not found: " + name);
    }
    return shouldTransfer(line_.syncLevel, found, equal);
}

// Collects every item first, then creates all local folders, then transfers the files one by one.
// In list mode, only entries of the base folder whose names match a listed object ignoring case
// are taken, and selected folders are walked from depth 1. Otherwise the whole tree under the
// remote path is walked from depth 0.
void FtpClient::runRecursiveDownload() {
    reporter_.value(WM_SSH_CREATE_DIRS, 1);
    std::vector<DownloadItem> items;
    std::set<std::filesystem::path> folders;
    if (plan_.listMode) {
        const std::string base = plan_.remotePath.empty() ? "/" : plan_.remotePath;
        if (!enter(base) || !listHere()) {
            if (running())
                failRun(ftp::kErrPermissionDenied, "Cannot enter " + base);
            return;
        }
        const std::string folder = normalisedRemote(ftp_.CurrentDirectory());
        // The target root is added so that it is created even when no folder is selected.
        folders.insert(withoutTrailingSlash(plan_.localTarget));
        const auto entries = ftp_.AllEntries();
        std::vector<std::string> subfolders;
        for (std::size_t i = 0; i < entries.Count(); ++i) {
            const auto entry = *entries.GetEntry(i);
            const bool selected =
                std::any_of(plan_.objects.begin(), plan_.objects.end(),
                            [&](const std::string& object) { return sameName(object, entry.Name()); });
            if (!selected || !isUsableRemoteName(entry.Name()))
                continue;
            if (isDirectoryEntry(entry))
                subfolders.push_back(joinRemote(folder, entry.Name()));
            else
                addDownloadEntry(folder, entry, items);
        }
        for (const auto& subfolder : subfolders) {
            collectForDownload(subfolder, 1, items, folders);
            if (!running())
                return;
        }
        reporter_.text(WM_STD_OUT_CHAR, "Remote Files");
        for (const auto& item : items)
            reporter_.text(WM_STD_OUT_CHAR, item.remote);
        reporter_.text(WM_STD_OUT_CHAR, "Local Files");
        for (const auto& item : items)
            reporter_.text(WM_STD_OUT_CHAR, item.local.string());
    } else {
        collectForDownload(plan_.remotePath.empty() ? "/" : plan_.remotePath, 0, items, folders);
        if (!running())
            return;
    }

    reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(items.size()));
    reporter_.value(WM_SSH_SIZE_TOTAL, totalSize_);
    if (!folders.empty()) {
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
        for (const auto& folder : folders) {
            reporter_.line("Create local dir: " + folder.string());
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
        }
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
    }
    for (const auto& item : items) {
        reporter_.textMode(WM_STATS_CHAR, item.local.filename().string());
        setTransferMode(item.local.string());
        // With synchronisation on, a file the comparison does not allow is skipped. A connection
        // lost during the check returns without endJob.
        if (line_.syncLevel > 0 && !synchronisationAllows(item.remoteFolder, item.name, item.local)) {
            if (!running())
                return;
            continue;
        }
        currentRemote_ = item.remote;
        startFile(item.size);
        fetchingLink_ = item.isLink;
        // linkRefused_ is cleared before each transfer, so a true value found afterwards belongs
        // to this file. fetchingLink_ is raised only while GetFile runs.
        linkRefused_ = false;
        ftp_.GetFile(item.remote, item.local.string());
        fetchingLink_ = false;
        finishFileStatistics();
        if (!stillConnected())
            return;
        if (linkRefused_) {
            const std::string text = "Skipped " + item.remote + ": a link the server does not send as a file";
            reporter_.line(text);
            reporter_.text(WM_STD_OUT_CHAR, text);
        } else if (lastOk()) {
            reporter_.text(WM_STD_OUT_CHAR, "Recieved");
        }
    }
    endJob();
}

// ---- upload ----

void FtpClient::walkLocalFolder(const std::filesystem::path& root, const std::filesystem::path& folder,
                                int depth, std::vector<UploadItem>& items,
                                std::set<std::string>& remoteFolders) {
    // The prefix is empty for the root so paths never start with "//". Remote paths keep the
    // walked folder's own name: with remote path "/up" and root "/home/u/docs",
    // "/home/u/docs/a/b.txt" goes to "/up/docs/a/b.txt". The folder is recorded as "/docs/a",
    // relative to the base.
    const std::string prefix =
        normalisedRemote(plan_.remotePath) == "/" ? "" : normalisedRemote(plan_.remotePath);
    std::string relative = "/" + lastElement(root);
    if (folder != root)
        relative += "/" + folder.lexically_relative(root).generic_string();
    if (depth > kDepthLimit) {
        reportProblem("Folder too deep, not uploaded: " + folder.string());
        return;
    }
    remoteFolders.insert(relative);
    std::error_code error;
    std::vector<std::filesystem::directory_entry> entries;
    // Entries are read into a vector and sorted by path, so items and subfolders come in a fixed
    // order. A read error drops the whole folder.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error) {
        reportProblem("Cannot read the folder " + folder.string() + ": " + error.message());
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        // symlink_status does not follow links, so a link to a folder is neither walked nor
        // uploaded.
        const auto status = entry.symlink_status(error);
        if (std::filesystem::is_directory(status)) {
            walkLocalFolder(root, entry.path(), depth + 1, items, remoteFolders);
        } else if (std::filesystem::is_regular_file(status)) {
            const std::string name = entry.path().filename().string();
            if (!plan_.filter.passes(name))
                continue;
            totalSize_ += static_cast<std::int64_t>(entry.file_size(error));
            items.push_back({entry.path(), prefix + relative + "/" + name});
        } else if (std::filesystem::is_symlink(status)) {
            // Left out by design: a job never follows a link.
            reporter_.line("Not a file or folder, not uploaded: " + entry.path().string());
        } else {
            reportProblem("Not a file or folder, not uploaded: " + entry.path().string());
        }
    }
}

void FtpClient::runUpload() {
    // A folder object that is not a link is walked. Any other object is checked by the filter as
    // written, then by status(), which follows links, so a link to a regular file is uploaded
    // while a link to a folder is reported. A single file goes under the base with its file name,
    // e.g. "/a.txt" when the base is the root.
    const std::string base = normalisedRemote(plan_.remotePath);
    const std::string prefix = base == "/" ? "" : base;
    std::vector<UploadItem> items;
    std::set<std::string> remoteFolders;
    for (const auto& object : plan_.objects) {
        std::filesystem::path path = object;
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
            walkLocalFolder(path, path, 0, items, remoteFolders);
            continue;
        }
        if (!plan_.filter.passes(object))
            continue;
        // Only a regular file is read: opening a FIFO would wait for a writer for ever, a device or a
        // socket is no file to send. A missing file goes on, to be reported when it cannot be opened.
        const auto status = std::filesystem::status(path, error);
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            reportProblem("Not a file or folder, not uploaded: " + object);
            continue;
        }
        const auto size = std::filesystem::file_size(path, error);
        // A size that cannot be read counts as 0 in the total.
        totalSize_ += error ? 0 : static_cast<std::int64_t>(size);
        items.push_back({path, prefix + "/" + path.filename().string()});
    }
    reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(items.size()));
    reporter_.value(WM_SSH_SIZE_TOTAL, totalSize_);
    reporter_.line("Create " + std::to_string(remoteFolders.size()) + " directories");
    if (!remoteFolders.empty()) {
        foldersCreated_ = 0;
        reporter_.value(WM_SSH_DIRS_TOTAL, static_cast<std::int64_t>(remoteFolders.size()));
        reporter_.line("Force directory list...");
        // The set's order puts each folder before the folders below it, since a path sorts before
        // its own extensions: "/docs" comes before "/docs/a".
        for (const auto& folder : remoteFolders) {
            ftp_.ForceDirectories(folder, base);
            if (!stillConnected())
                return;
        }
        reporter_.line("Done");
        reporter_.value(WM_SSH_CREATE_DIRS, 0);
    }

    stores::TDualList permissions;
    stores::TDualList times;
    if (!items.empty()) {
        ftp_.ListDirectory();
        if (!stillConnected())
            return;
    }
    for (const auto& item : items) {
        const std::string local = item.local.string();
        reporter_.line(" File upload: " + local + " -> " + item.remote);
        reporter_.textMode(WM_STATS_CHAR, line_.fast ? local : item.local.filename().string());
        setTransferMode(local);
        const auto type = stores::fileTypeOf(local, settings_.asciiTable, settings_.binaryTable);
        const auto slash = item.remote.find_last_of('/');
        // A file directly under the root, such as "/a.txt", has its slash at 0 and is compared
        // against folder "/"; "/up/a.txt" is compared against "/up".
        const std::string remoteFolder = slash == 0 ? "/" : item.remote.substr(0, slash);
        if (line_.syncLevel > 0 &&
            !synchronisationAllows(remoteFolder, item.remote.substr(slash + 1), item.local)) {
            if (!running())
                return;
            continue;
        }
        std::error_code error;
        const auto size = std::filesystem::file_size(item.local, error);
        startFile(error ? 0 : static_cast<std::int64_t>(size));
        currentRemote_ = item.remote;
        ftp_.PutFile(local, item.remote);
        finishFileStatistics();
        if (!stillConnected())
            return;
        // A failed transfer is queued for neither time nor permission changes. Each successful one
        // records its local modification time, which is used only when preserveTime is set.
        if (!lastOk())
            continue;
        times.Append(item.remote, modificationTime(item.local));
        // Permissions come from the file-type table; "Default" means no permission change is
        // queued for the file.
        if (type.permissions != "Default")
            permissions.Append(item.remote, type.permissions);
    }
    afterUpload(permissions, times);
    if (running())
        endJob();
}

// Tries MDTM first with errors kept quiet. Once the server refuses it, useMfmt_ switches every
// later call on this client to MFMT. Returns false when the connection is lost or MFMT is refused.
bool FtpClient::setFileTime(const std::string& remote, const std::string& time) {
    if (!useMfmt_) {
        quietErrors_ = true;
        ftp_.SendCommand("MDTM " + time + " " + remote);
        quietErrors_ = false;
        if (!stillConnected())
            return false;
        if (lastOk())
            return true;
        useMfmt_ = true;
    }
    ftp_.SendCommand("MFMT " + time + " " + remote);
    return stillConnected() && lastOk();
}

// Both steps start from the root. Permission changes stop only on a lost connection. Time setting
// runs under Phase::FileTimes and stops at the first failure or when the run stops.
void FtpClient::afterUpload(const stores::TDualList& permissions, const stores::TDualList& times) {
    if (permissions.Count() > 0) {
        if (!enter("/"))
            return;
        reporter_.line("Change permissions");
        reporter_.value(WM_SSH_CHANGE_PERMISSIONS, 1);
        for (std::size_t i = 0; i < permissions.Count(); ++i) {
            ftp_.ChangePermissions(permissions.GetPair(i).Name, permissions.GetPair(i).Value);
            if (!stillConnected())
                return;
        }
        reporter_.value(WM_SSH_CHANGE_PERMISSIONS, 0);
    }
    if (line_.preserveTime && times.Count() > 0) {
        if (!enter("/"))
            return;
        phase_ = Phase::FileTimes;
        for (std::size_t i = 0; i < times.Count() && running(); ++i)
            if (!setFileTime(times.GetPair(i).Name, times.GetPair(i).Value))
                break;
        phase_ = Phase::Other;
    }
}

// ---- batch ----

void FtpClient::runBatch() {
    reporter_.line("Parse batch file");
    // Each line is split as comma text into a command and up to two arguments, with missing
    // arguments left empty. Blank lines and unknown commands do nothing, "quit" ends the loop, and
    // a lost connection returns without endJob.
    for (const auto& batchLine : plan_.batchLines) {
        const auto fields = core::splitCommaText(batchLine);
        if (fields.empty())
            continue;
        const std::string& command = fields[0];
        const std::string first = fields.size() > 1 ? fields[1] : std::string();
        const std::string second = fields.size() > 2 ? fields[2] : std::string();
        if (command == "cd") {
            ftp_.ChangeDirectory(first);
            if (stillConnected())
                reporter_.text(WM_SSH_DIRECTORY_CHANGED, ftp_.CurrentDirectory());
        } else if (command == "dir") {
            ftp_.ListDirectory();
        } else if (command == "del") {
            ftp_.DeleteFile(first);
        } else if (command == "mkdir") {
            ftp_.MakeDirectory(first);
        } else if (command == "rmdir") {
            ftp_.RemoveDirectory(first);
        } else if (command == "put") {
            // put sends the local file under its own file name into the current remote folder.
            const std::string name = std::filesystem::path(first).filename().string();
            setTransferMode(first);
            ftp_.PutFile(first, name);
            if (stillConnected())
                reporter_.text(WM_STATS_CHAR, joinRemote(ftp_.CurrentDirectory(), name));
        } else if (command == "ren") {
            if (!first.empty() && !second.empty())
                ftp_.RenameFile(first, second);
        } else if (command == "chmod") {
            if (!first.empty() && !second.empty()) {
                // The mode is the first field and the target the second. The reported value is the
                // mode as a number when it has at most nine digits, which stoll always holds, and
                // 666 otherwise: "755" reports 755, "u+x" reports 666.
                ftp_.ChangeMode(second, first);
                const bool digits =
                    std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
                reporter_.value(WM_SSH_CHANGE_PERMISSIONS,
                                digits && first.size() < 10 ? std::stoll(first) : 666);
            }
        } else if (command == "quit") {
            break;
        }
        if (!stillConnected())
            return;
    }
    endJob();
}

} // namespace velmora::trenko
