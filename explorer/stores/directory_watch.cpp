/*
 * Watches a folder through kernel watches held by a FolderEvents object, or, when a watch cannot
 * be added, by comparing stamps of the whole folder every poll interval. setDirectory,
 * setNotifyFilters and setWatchSubDirs only store their value and, while active, call disarm and
 * then arm; arm adds one watch for the folder and, with subfolders, one for each subfolder found.
 * Each kernel event goes through onFolderEvent, which watches new subfolders and restarts the
 * single-shot burst timer, whose timeout is OnChange itself. Once polling has begun no more
 * watches are added, and pollFolder emits OnChange only when the stamp differs from the last one.
 */
#include "explorer/stores/directory_watch.hpp"

#include "explorer/stores/folder_events.hpp"

#include <algorithm>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>

namespace velmora::explorer {

namespace fs = std::filesystem;

namespace {

// The kernel's events that each filter stands for. Writing a file counts at the write and at its
// close; an editor that saves by renaming a new file over the copy shows as a file moved in.
std::uint32_t eventsOf(TNotifyFilters filters, bool watchSubDirs) {
    // The self events are always asked for, so the removal or moving of a watched folder is seen
    // whatever the filters.
    std::uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
    if (filters & (nfFilename | nfDirname))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filters & (nfAttrib | nfSecurity))
        mask |= IN_ATTRIB;
    if (filters & (nfSize | nfLastWrite))
        mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;
    // New subfolders must be watched as they appear.
    if (watchSubDirs)
        mask |= IN_CREATE | IN_MOVED_TO;
    return mask;
}

// Whether an event is one of the changes the filters count.
bool counts(TNotifyFilters filters, std::uint32_t mask) {
    // IN_ISDIR picks the naming filter: with nfFilename alone, IN_CREATE | IN_ISDIR (a new folder)
    // fails this check, while a new file passes.
    const bool isFolder = (mask & IN_ISDIR) != 0;
    const std::uint32_t naming = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if ((mask & naming) && (filters & (isFolder ? nfDirname : nfFilename)))
        return true;
    if ((mask & IN_ATTRIB) && (filters & (nfAttrib | nfSecurity)))
        return true;
    if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) && (filters & (nfSize | nfLastWrite)))
        return true;
    // A file moved in replaces or adds contents.
    if ((mask & IN_MOVED_TO) && !isFolder && (filters & (nfSize | nfLastWrite)))
        return true;
    // The self events and a queue overflow count under any filters; after an overflow events were
    // lost, so a change is reported.
    return (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0;
}

// Makes "/tmp/a" and "/tmp/a/" the same directory_, so setDirectory does not rearm for either.
std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// The burst timer is single-shot and wired straight to the OnChange signal, so the report comes
// kBurstMilliseconds after the last change; the poll timer repeats.
TDirectoryWatch::TDirectoryWatch(FolderEvents& events, QObject* parent) : QObject(parent), events_(events) {
    burstTimer_.setSingleShot(true);
    burstTimer_.setInterval(kBurstMilliseconds);
    connect(&burstTimer_, &QTimer::timeout, this, &TDirectoryWatch::OnChange);
    pollTimer_.setInterval(kPollMilliseconds);
    connect(&pollTimer_, &QTimer::timeout, this, &TDirectoryWatch::pollFolder);
}

// disarm hands every watch id back to events_ and stops both timers before the object goes.
TDirectoryWatch::~TDirectoryWatch() {
    disarm();
}

void TDirectoryWatch::setDirectory(const std::string& folder) {
    // Deactivates while directory_ still holds the old path; deactivating cannot fail, so its
    // result is dropped.
    if (folder.empty()) {
        (void)setActive(false);
        directory_.clear();
        return;
    }
    const std::string wanted = withTrailingSlash(folder);
    // The same folder does nothing, so an active watch keeps its watches and any pending burst.
    if (wanted == directory_)
        return;
    directory_ = wanted;
    rearmIfActive();
}

void TDirectoryWatch::setNotifyFilters(TNotifyFilters filters) {
    if (filters == filters_)
        return;
    filters_ = filters;
    rearmIfActive();
}

void TDirectoryWatch::setWatchSubDirs(bool watch) {
    if (watch == watchSubDirs_)
        return;
    watchSubDirs_ = watch;
    rearmIfActive();
}

// An inactive watch only keeps the settings; arm applies them at the next setActive(true).
void TDirectoryWatch::rearmIfActive() {
    if (!active_)
        return;
    disarm();
    arm();
}

// Deactivating, or asking for the state already held, succeeds at once. Activation checks the
// folder now; the error_code keeps is_directory from throwing, and the message shows the stored
// path, e.g. "Invalid Directory: /tmp/gone/".
WatchResult TDirectoryWatch::setActive(bool active) {
    if (active == active_)
        return {};
    if (!active) {
        disarm();
        active_ = false;
        return {};
    }
    std::error_code error;
    if (directory_.empty() || !fs::is_directory(directory_, error))
        return {"Invalid Directory: " + directory_};
    active_ = true;
    arm();
    return {};
}

// While polling, a fresh stamp makes the next poll compare against the present state, so the
// changes already made are not reported.
void TDirectoryWatch::discardPendingBurst() {
    burstTimer_.stop();
    if (pollTimer_.isActive())
        lastStamp_ = stampOfFolder();
}

// The walk skips folders it may not read and ends at its first error; symlinked folders get no
// watch. If watchFolder switches to polling midway, the remaining calls return at once.
void TDirectoryWatch::arm() {
    watchFolder(directory_);
    if (watchSubDirs_ && !pollTimer_.isActive()) {
        std::error_code error;
        for (fs::recursive_directory_iterator
                 it(directory_, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error))
                watchFolder(it->path());
        }
    }
}

// Clearing lastStamp_ leaves the next start of polling to take its own stamp.
void TDirectoryWatch::disarm() {
    for (const int id : watches_)
        events_.removeWatch(id);
    watches_.clear();
    burstTimer_.stop();
    pollTimer_.stop();
    lastStamp_.clear();
}

// Polling covers the whole tree, so no watch is added while it runs. The lambda holds its own copy
// of the path, and events name the folder the watch was added for.
void TDirectoryWatch::watchFolder(const fs::path& folder) {
    if (pollTimer_.isActive())
        return;
    const int id = events_.addWatch(
        folder, eventsOf(filters_, watchSubDirs_),
        [this, folder](const FolderEvents::Event& event) { onFolderEvent(folder, event.mask, event.name); });
    if (id >= 0) {
        watches_.push_back(id);
        return;
    }
    // Without a kernel watch the whole folder is looked at instead, so a change is never missed.
    for (const int watch : watches_)
        events_.removeWatch(watch);
    watches_.clear();
    // A stamp taken at once means only changes after the switch are reported.
    lastStamp_ = stampOfFolder();
    pollTimer_.start();
}

// Events that arrive after deactivation are dropped.
void TDirectoryWatch::onFolderEvent(const fs::path& folder, std::uint32_t mask, const std::string& name) {
    if (!active_)
        return;
    // Only the top folder switches to polling; a removed subfolder's watch just ends. After disarm
    // the missing root stamps as empty, so a folder made there again differs and is reported.
    if (mask & IN_IGNORED) {
        // The folder itself is gone or moved: look at the path from now on, so that a folder made
        // there again is seen.
        if (folder == fs::path(directory_) && !pollTimer_.isActive()) {
            disarm();
            lastStamp_ = stampOfFolder();
            pollTimer_.start();
            changed();
        }
        return;
    }
    // The new subfolder's path is joined to the folder the event came from.
    if (watchSubDirs_ && (mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty())
        watchFolder(folder / name);
    if (counts(filters_, mask))
        changed();
}

void TDirectoryWatch::changed() {
    // Every further change within the burst time pushes the report back: a burst counts once.
    burstTimer_.start();
}

// Only the fields the filters count are filled; the others stay 0 and always compare equal. With
// nfLastWrite alone, size, inode and modification time in nanoseconds are kept, mode and owner
// stay 0. lstat stamps a symlink itself, and an entry gone before lstat is left out.
std::vector<TDirectoryWatch::EntryStamp> TDirectoryWatch::stampOfFolder() const {
    std::vector<EntryStamp> stamp;
    std::error_code error;
    const fs::path root(directory_);
    const auto add = [&](const fs::path& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return;
        // Only what the filters count takes part in the comparison.
        EntryStamp entry{path.lexically_relative(root).string()};
        if (filters_ & (nfAttrib | nfSecurity)) {
            entry.mode = status.st_mode;
            entry.owner = status.st_uid;
        }
        if (filters_ & (nfSize | nfLastWrite))
            entry.size = status.st_size;
        if (filters_ & nfLastWrite) {
            entry.inode = status.st_ino;
            entry.modified =
                static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
        }
        stamp.push_back(std::move(entry));
    };
    // A missing folder gives an empty stamp.
    if (!fs::is_directory(root, error))
        return stamp;
    if (watchSubDirs_) {
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error))
            add(it->path());
    } else {
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            add(it->path());
    }
    // Sorting by relative name makes the comparison independent of listing order.
    std::sort(stamp.begin(), stamp.end(),
              [](const EntryStamp& a, const EntryStamp& b) { return a.name < b.name; });
    return stamp;
}

// Reports at once, not through the burst timer: polls are already apart by kPollMilliseconds.
void TDirectoryWatch::pollFolder() {
    std::vector<EntryStamp> stamp = stampOfFolder();
    if (stamp == lastStamp_)
        return;
    lastStamp_ = std::move(stamp);
    emit OnChange();
}

} // namespace velmora::explorer
