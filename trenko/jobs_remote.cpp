// The jobs that act on remote objects only: delete, remove and search.

#include "protocol/catalogue.hpp"
#include "trenko/ftp_client.hpp"

#include <algorithm>

namespace velmora::trenko {

using namespace protocol;

namespace {

// Deepest first, so that every folder is empty when its turn comes.
std::vector<std::string> deepestFirst(const std::set<std::string>& folders) {
    std::vector<std::string> ordered(folders.begin(), folders.end());
    // stable_sort keeps the set's sorted order among folders of equal depth. For example, {"/a",
    // "/a/b", "/c"} becomes "/a/b", "/a", "/c".
    std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    return ordered;
}

// Below the starting folder the server must be where it was sent: a job never acts on a folder it
// did not ask for.
bool enteredAsAsked(const ftp::TMFtp& ftp, const std::string& path, int depth) {
    // Depth 0 passes without comparing, so the starting folder may be wherever the server lands.
    // Below it, the current directory must equal the requested path after normalisation.
    return depth == 0 || normalisedRemote(ftp.CurrentDirectory()) == normalisedRemote(path);
}

} // namespace

// Deletes the single remote file named by the plan; the job ends only while the connection
// survives.
void FtpClient::runDelete() {
    reporter_.textMode(WM_STATS_CHAR, plan_.remoteName);
    ftp_.DeleteFile(plan_.remotePath);
    if (stillConnected())
        endJob();
}

// Walks the tree depth first, appending file paths and inserting normalised folder paths. The
// insert result ensures a folder reached twice is reported only once. Nothing is deleted during
// the walk, so a failure to enter or list any folder fails the run before any deletion.
void FtpClient::gatherForDelete(const std::string& path, int depth, std::vector<std::string>& files,
                                std::set<std::string>& folders) {
    if (depth > kDepthLimit) {
        reportProblem("Folder too deep, left as it is: " + path);
        return;
    }
    if (!enter(path) || !enteredAsAsked(ftp_, path, depth) || !listHere()) {
        if (running())
            failRun(ftp::kErrPermissionDenied, "Cannot enter " + path + ": nothing was deleted");
        return;
    }
    const std::string folder = normalisedRemote(ftp_.CurrentDirectory());
    if (folders.insert(folder).second)
        reporter_.text(WM_DIRECTORY_ADDED, folder);
    const auto entries = ftp_.AllEntries();
    std::vector<std::string> subfolders;
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        const auto entry = *entries.GetEntry(i);
        if (!isUsableRemoteName(entry.Name())) {
            reportProblem("Unusable name from the server, left as it is: " + entry.Name());
            continue;
        }
        if (isDirectoryEntry(entry)) {
            subfolders.push_back(joinRemote(folder, entry.Name()));
            continue;
        }
        files.push_back(joinRemote(folder, entry.Name()));
        reporter_.text(WM_FILE_ADDED, entry.Name());
    }
    // The walk stops as soon as the run has stopped, leaving the remaining subfolders unvisited.
    for (const auto& subfolder : subfolders) {
        gatherForDelete(subfolder, depth + 1, files, folders);
        if (!running())
            return;
    }
}

// Deletes in two phases after the full gather: all files first, then the folders deepest first, so
// each folder is empty by its turn. Only stillConnected() is checked after each command, so the
// loops stop only when it reports false.
void FtpClient::runRecursiveDelete() {
    std::vector<std::string> files;
    std::set<std::string> folders;
    gatherForDelete(plan_.remotePath, 0, files, folders);
    if (!running())
        return;
    reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(files.size()));
    if (!files.empty())
        reporter_.write("Delete files");
    for (const auto& file : files) {
        ftp_.DeleteFile(file);
        if (!stillConnected())
            return;
        reporter_.textMode(WM_STATS_CHAR, file);
        reporter_.line(file);
    }
    if (!folders.empty())
        reporter_.line("Delete directories");
    for (const auto& folder : deepestFirst(folders)) {
        ftp_.RemoveDirectory(folder);
        if (!stillConnected())
            return;
        reporter_.text(WM_STD_OUT_CHAR, "! DIR - " + folder);
        reporter_.line(folder);
    }
    endJob();
}

// Works like gatherForDelete, but records `path` as given rather than the server's normalised
// folder and builds child paths from it. It announces an empty folder with "! Dir -" and does not
// report each file.
void FtpClient::gatherForRemove(const std::string& path, int depth, std::vector<std::string>& files,
                                std::set<std::string>& folders) {
    if (depth > kDepthLimit) {
        reportProblem("Folder too deep, left as it is: " + path);
        return;
    }
    if (!enter(path) || !enteredAsAsked(ftp_, path, depth) || !listHere()) {
        if (running())
            failRun(ftp::kErrPermissionDenied, "Cannot enter " + path + ": nothing was deleted");
        return;
    }
    folders.insert(path);
    const auto entries = ftp_.AllEntries();
    if (entries.Count() == 0)
        reporter_.text(WM_STD_OUT_CHAR, "! Dir - " + path);
    std::vector<std::string> subfolders;
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        const auto entry = *entries.GetEntry(i);
        if (!isUsableRemoteName(entry.Name())) {
            reportProblem("Unusable name from the server, left as it is: " + entry.Name());
            continue;
        }
        if (isDirectoryEntry(entry))
            subfolders.push_back(joinRemote(path, entry.Name()));
        else
            files.push_back(joinRemote(path, entry.Name()));
    }
    for (const auto& subfolder : subfolders) {
        gatherForRemove(subfolder, depth + 1, files, folders);
        if (!running())
            return;
    }
}

// Enters the plan's folder (the root when the path is empty) and classifies each object by that
// folder's listing. A folder entry is gathered recursively. Anything else, including a name absent
// from the listing, is queued as a file to delete.
void FtpClient::runRemove() {
    if (!enter(plan_.remotePath.empty() ? "/" : plan_.remotePath) || !listHere()) {
        if (running())
            failRun(ftp::kErrPermissionDenied, "Cannot enter " + plan_.remotePath + ": nothing was deleted");
        return;
    }
    const std::string base = normalisedRemote(ftp_.CurrentDirectory());
    std::vector<std::string> files;
    std::vector<std::string> objectFolders;
    for (const auto& object : plan_.objects) {
        if (!isUsableRemoteName(object)) {
            reportProblem("Not a name inside " + base + ", left as it is: " + object);
            continue;
        }
        const auto index = ftp_.AllEntries().IndexOfName(object);
        const auto entry = index ? ftp_.AllEntries().GetEntry(*index) : std::nullopt;
        if (entry && isDirectoryEntry(*entry))
            objectFolders.push_back(joinRemote(base, object));
        else
            files.push_back(joinRemote(base, object));
    }
    std::set<std::string> folders;
    for (const auto& folder : objectFolders) {
        // Gathered from depth 1, so even the object folder itself must be entered exactly as
        // asked. After each folder the job returns to the base and lists it again; if that fails,
        // the run ends.
        gatherForRemove(folder, 1, files, folders);
        if (!running() || !enter(base) || !listHere()) {
            if (running())
                failRun(ftp::kErrPermissionDenied, "Cannot enter " + base);
            return;
        }
    }

    reporter_.value(WM_SSH_FILES_TOTAL, static_cast<std::int64_t>(files.size()));
    // Deletion starts from the root, and every queued path is built on base.
    if (!enter("/"))
        return;
    reporter_.text(WM_STD_OUT_CHAR, "Delete files...");
    for (const auto& file : files) {
        ftp_.DeleteFile(file);
        if (!stillConnected())
            return;
        reporter_.text(WM_STATS_CHAR, file);
    }
    reporter_.text(WM_STD_OUT_CHAR, "Delete directories...");
    for (const auto& folder : deepestFirst(folders)) {
        ftp_.RemoveDirectory(folder);
        if (!stillConnected())
            return;
        reporter_.text(WM_STATS_CHAR_DIR, folder);
    }
    reporter_.value(WM_SSH_FILES_READY, 0);
    endJob();
}

// Unlike the delete walks, a folder that cannot be entered is only reported and skipped, and
// unusable names are passed over silently. Each usable entry is reported as its full path, then
// "?", then its size, attributes, date and link joined by commas, e.g. "/pub/a.txt?" followed by
// those four fields.
void FtpClient::search(const std::string& path, int depth) {
    if (depth > kDepthLimit) {
        reportProblem("Folder too deep, not searched: " + path);
        return;
    }
    if (!enter(path) || !enteredAsAsked(ftp_, path, depth) || !listHere()) {
        if (running())
            reportProblem("Cannot search " + path);
        return;
    }
    const std::string folder = normalisedRemote(ftp_.CurrentDirectory());
    const auto entries = ftp_.AllEntries();
    std::vector<std::string> subfolders;
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        const auto entry = *entries.GetEntry(i);
        if (!isUsableRemoteName(entry.Name()))
            continue;
        reporter_.text(WM_ITEM_FOUND, joinRemote(folder, entry.Name()) + "?" + entry.Size() + "," +
                                          entry.Attributes() + "," + entry.Date() + "," + entry.Link());
        if (isDirectoryEntry(entry))
            subfolders.push_back(joinRemote(folder, entry.Name()));
    }
    for (const auto& subfolder : subfolders) {
        search(subfolder, depth + 1);
        if (!running())
            return;
    }
}

void FtpClient::runSearch() {
    // An empty remote path searches from the root; endJob runs only if the walk left the run
    // going.
    search(plan_.remotePath.empty() ? "/" : plan_.remotePath, 0);
    if (running())
        endJob();
}

} // namespace velmora::trenko
