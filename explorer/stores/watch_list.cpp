/*
 * Keeps the edited copies of remote files. Each added watcher gets a fresh mkdtemp folder below
 * editFolder and a TDirectoryWatch on that folder, which uses the list's single FolderEvents. Its
 * Modified flag is set by folder changes unless the list is suspended. Save writes the modified
 * copies that still exist into watch.dat as an ini file, or deletes watch.dat when there are none.
 * Load reads the file back, makes a new watcher for each section, moves the saved copy into the
 * new folder, then saves again so that watch.dat names the new places.
 */
#include "explorer/stores/watch_list.hpp"

#include "core/ini.hpp"
#include "core/safe_path.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora::explorer {

namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    // symlink_status makes a link, even one to a regular file, count as not regular. A failed
    // status also answers false.
    return fs::is_regular_file(fs::symlink_status(path, error));
}

// The saved copy of a watch.dat section. Values are read back trimmed, so a copy whose name begins
// or ends with blanks is found as the one file of its folder with that name once trimmed.
std::optional<fs::path> savedCopy(const fs::path& fileName) {
    // An exact match is taken at once, without scanning the folder.
    if (isRegularFile(fileName))
        return fileName;
    std::error_code error;
    std::optional<fs::path> found;
    // The wanted name is trimmed, so the saved name "a.txt" matches a file " a.txt ". It only
    // matches if that file is the folder's one regular file.
    const std::string wanted = core::trimmed(fileName.filename().string(), core::kBlanks);
    for (fs::directory_iterator it(fileName.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (!isRegularFile(it->path()))
            continue;
        // A second regular file, or any regular file whose trimmed name differs, makes the answer
        // nothing, so a copy is never picked by guessing. A folder that cannot be read also gives
        // nothing.
        if (found || core::trimmed(it->path().filename().string(), core::kBlanks) != wanted)
            return std::nullopt;
        found = it->path();
    }
    return found;
}

// Moves a file into place; across file systems it is copied, made durable, then removed.
std::string moveFile(const fs::path& from, const fs::path& to) {
    // On one file system rename replaces any file at `to` in one step.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    // errno still holds rename's failure here; any cause other than crossing file systems is
    // reported as it stands.
    if (errno != EXDEV)
        return "cannot move " + from.string() + ": " + std::strerror(errno);
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return "cannot copy " + from.string() + ": " + error.message();
    // The copy is flushed with fsync before the source is deleted, so a crash leaves at least one
    // full copy. If the flush fails, the source is kept and the error comes from open or fsync.
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        return "cannot write " + to.string() + ": " + std::strerror(errno);
    // A source that cannot be removed is not reported: the copy is already in place and durable.
    fs::remove(from, error);
    return {};
}

} // namespace

TWatchList::TWatchList(fs::path dataFolder, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)) {}

TWatchList::~TWatchList() = default;

// Milliseconds of the steady clock, but never less than the last id plus one. Example: lastId_
// 5000 and two calls in the same millisecond 5000 give 5001, then 5002.
std::uint64_t TWatchList::nextId() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    lastId_ = std::max<std::uint64_t>(static_cast<std::uint64_t>(now), lastId_ + 1);
    return lastId_;
}

AddedWatcher TWatchList::addInNewFolder(std::string_view name, const std::string& server, int kind,
                                        const std::string& dir) {
    // mkdtemp needs the edit folder to exist, so it is made first; its failure ends the call
    // before anything is created.
    const platform::FolderResult edit = platform::ensurePrivateFolder(editFolder());
    if (!edit.ok())
        return {nullptr, {}, edit.error};
    // mkdtemp replaces the six X in place with unique characters and creates the folder with mode
    // 0700, so pattern then holds the new folder's path.
    std::string pattern = (editFolder() / "XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {
            nullptr, {}, "cannot make a folder in " + editFolder().string() + ": " + std::strerror(errno)};
    const fs::path folder(pattern);
    // The server's name is checked against the new folder. A refused name leaves an empty folder,
    // which fs::remove deletes.
    const core::SafePathResult copy = core::safeLocalName(folder, name);
    if (!copy.ok()) {
        std::error_code ignored;
        fs::remove(folder, ignored);
        return {nullptr, {}, copy.error};
    }

    auto watcher = std::make_unique<TWatcher>();
    watcher->FileName = copy.path;
    watcher->Server = server;
    watcher->Dir = dir;
    watcher->Kind = kind;
    watcher->Id = nextId();
    // Every watch is built on the list's events_, so all copies share one inotify instance.
    watcher->watch_ = std::make_unique<TDirectoryWatch>(events_);
    TWatcher& added = *watcher;
    // Capturing the watcher by reference is sound because it lives on the heap behind its
    // unique_ptr: a vector reallocation moves only the pointer. The connection ends with watch_,
    // which the watcher owns.
    connect(added.watch_.get(), &TDirectoryWatch::OnChange, this, [this, &added] { folderChanged(added); });
    added.watch_->setDirectory(folder.string());
    // If watching fails, the folder is removed with anything in it. The unique_ptr then destroys
    // the watcher and its watch when the function returns, so the list never holds an unwatched
    // copy.
    if (const WatchResult watching = added.watch_->setActive(true); !watching.ok()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return {nullptr, {}, watching.error};
    }
    watchers_.push_back(std::move(watcher));
    // The path is where the caller writes the downloaded file; it is the same path as FileName.
    return {&added, added.FileName, {}};
}

AddedWatcher TWatchList::add(std::string_view name, const std::string& server, bool modified, int kind,
                             const std::string& dir) {
    AddedWatcher added = addInNewFolder(name, server, kind, dir);
    if (!added.ok())
        return added;
    // A copy added as already modified goes into watch.dat at once. A failed save is not reported
    // here, and the next save retries it.
    added.watcher->Modified = modified;
    if (modified)
        (void)Save();
    // Emitted after Modified is set, so receivers see the final state. addInNewFolder emits
    // nothing, so Load emits for the copies it restores itself.
    emit OnWatcherAdded(added.watcher);
    return added;
}

TWatcher* TWatchList::find(std::uint64_t id) const {
    const auto found =
        std::find_if(watchers_.begin(), watchers_.end(),
                     [id](const std::unique_ptr<TWatcher>& watcher) { return watcher->Id == id; });
    return found == watchers_.end() ? nullptr : found->get();
}

WatchListResult TWatchList::remove(std::uint64_t id) {
    const auto found =
        std::find_if(watchers_.begin(), watchers_.end(),
                     [id](const std::unique_ptr<TWatcher>& watcher) { return watcher->Id == id; });
    if (found == watchers_.end())
        return {"no such watcher"};
    // Copied before the erase destroys the watcher and its watch, which also stops events from the
    // folder being removed.
    const fs::path folder = (*found)->folder();
    watchers_.erase(found);
    WatchListResult result;
    std::error_code error;
    // The folder was made for this copy alone; never follow a path that leads elsewhere.
    if (core::liesInside(editFolder(), folder) && !fs::is_symlink(folder, error))
        fs::remove_all(folder, error);
    // The error can come from is_symlink or from remove_all. A folder outside the edit folder, or
    // one that is a link, is left alone without an error.
    if (error)
        result.error = "cannot remove " + folder.string() + ": " + error.message();
    // Save always runs so the removed copy leaves watch.dat, but its error is reported only when
    // removing the folder succeeded.
    if (const WatchListResult saved = Save(); !saved.ok() && result.ok())
        result = saved;
    // Emitted even when removing the folder failed: the watcher is gone from the list either way.
    emit OnWatcherRemoved(id);
    return result;
}

void TWatchList::setSuspended(bool suspended) {
    if (!suspended && suspended_) {
        // The owner's last writes may still wait in the queue or in a burst: they are its own.
        events_.readPending();
        for (const auto& watcher : watchers_)
            watcher->watch_->discardPendingBurst();
    }
    // Set last, so the queue is drained under the old state.
    suspended_ = suspended;
}

void TWatchList::folderChanged(TWatcher& watcher) {
    if (suspended_)
        return;
    // Only the first change writes watch.dat: later changes leave its content the same.
    const bool wasModified = watcher.Modified;
    watcher.Modified = true;
    // The list on disk follows at once; a failure here shows again at the closing save.
    if (!wasModified)
        (void)Save();
    emit OnWatcherChanged(&watcher);
}

WatchListResult TWatchList::Save() {
    core::IniFile ini;
    std::string problems;
    for (std::size_t index = 0; index < watchers_.size(); ++index) {
        const TWatcher& watcher = *watchers_[index];
        // A copy never modified, or one whose file has gone or is no longer a regular file, gets
        // no section.
        if (!watcher.Modified || !isRegularFile(watcher.FileName))
            continue;
        // Sections are named by position in watchers_, so removing an earlier watcher renames
        // later sections. The whole file is rewritten each time, which keeps the names consistent.
        const std::string section = "File_" + std::to_string(index);
        const bool written = ini.writeString(section, "FileName", watcher.FileName.string()) &&
                             ini.writeString(section, "Server", watcher.Server) &&
                             ini.writeString(section, "Dir", watcher.Dir) &&
                             ini.writeInteger(section, "Kind", watcher.Kind) &&
                             ini.writeBool(section, "Active", watcher.watch().Active());
        // A partly written section is erased, so watch.dat never holds half an entry; the copy is
        // named in problems instead.
        if (!written) {
            ini.eraseSection(section);
            problems += "cannot keep " + watcher.FileName.string() + " in watch.dat; ";
        }
    }
    std::error_code error;
    // With no sections the file is removed. A watch.dat that does not exist is no error, and the
    // data folder is not created.
    if (ini.sections().empty()) {
        fs::remove(watchFile(), error);
        if (error)
            return {"cannot remove " + watchFile().string() + ": " + error.message()};
        return {problems};
    }
    // The data folder is created only when there is something to write into it.
    const platform::FolderResult folder = platform::createMissingFolders(dataFolder_);
    if (!folder.ok())
        return {folder.error};
    if (const core::IniSaveResult saved = ini.save(watchFile()); !saved.ok())
        return {saved.error};
    // problems is returned even when the file was written. The result is then not ok although the
    // other copies are saved.
    return {problems};
}

WatchListResult TWatchList::Load() {
    std::error_code error;
    // No watch.dat means nothing to restore and is success; an error while checking counts as no
    // file.
    if (!fs::exists(watchFile(), error))
        return {};
    const core::IniLoadResult loaded = core::IniFile::load(watchFile());
    if (!loaded.ok())
        return {loaded.error};
    std::string problems;
    const bool wasSuspended = suspended_;
    suspended_ = true; // moving the saved copies in is no edit
    for (const std::string& section : loaded.ini.sections()) {
        const fs::path fileName = loaded.ini.readString(section, "FileName", "");
        // Only names inside the edit folder are restored; an empty name or one pointing elsewhere
        // is reported as gone.
        const std::optional<fs::path> copy = fileName.empty() || !core::liesInside(editFolder(), fileName)
                                                 ? std::nullopt
                                                 : savedCopy(fileName);
        if (!copy) {
            problems += "the edited copy " + fileName.string() + " is gone; ";
            continue;
        }
        // A section without Kind gets 1, the same value a TWatcher starts with.
        const int kind = static_cast<int>(loaded.ini.readInteger(section, "Kind", 1));
        // The restored watcher is named after the copy's file name and goes through the same name
        // check as a new download.
        AddedWatcher added =
            addInNewFolder(copy->filename().string(), loaded.ini.readString(section, "Server", ""), kind,
                           loaded.ini.readString(section, "Dir", ""));
        if (!added.ok()) {
            problems += added.error + "; ";
            continue;
        }
        // If the move fails, the new watcher and its empty folder go again through remove. That
        // call also saves, so watch.dat still names the old copy, which stays where it was.
        if (const std::string moved = moveFile(*copy, added.path); !moved.empty()) {
            problems += moved + "; ";
            (void)remove(added.watcher->Id);
            continue;
        }
        // The old private folder goes only if nothing is left in it; a folder that is not empty
        // stays and is not reported.
        fs::remove(copy->parent_path(), error); // only when empty
        // Marked modified so that the closing Save writes this copy's new place.
        added.watcher->Modified = true;
        emit OnWatcherAdded(added.watcher);
    }
    // Resuming through setSuspended drains the events the moves left queued and drops pending
    // bursts, so the restores mark nothing on their own.
    setSuspended(wasSuspended);
    // The restored copies are in new folders: the list on disk names them there.
    if (const WatchListResult saved = Save(); !saved.ok())
        problems += saved.error;
    return {problems};
}

} // namespace velmora::explorer
