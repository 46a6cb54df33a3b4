#pragma once

#include "explorer/stores/directory_watch.hpp"
#include "explorer/stores/folder_events.hpp"

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::explorer {

class TWatchList;

// One edited copy of a remote file, in a private folder of its own, and the watch of that folder.
class TWatcher {
public:
    std::filesystem::path FileName; // the local copy
    std::string Server;             // the connection's name
    std::string Dir;                // the remote folder it came from
    int Kind = 1;                   // the connection kind, passed through
    std::uint64_t Id = 0;           // strictly increasing within a list
    bool Modified = false;          // changed since it was made or restored

    std::filesystem::path folder() const { return FileName.parent_path(); }
    const TDirectoryWatch& watch() const { return *watch_; }

private:
    friend class TWatchList;
    std::unique_ptr<TDirectoryWatch> watch_;
};

struct WatchListResult {
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

struct AddedWatcher {
    TWatcher* watcher = nullptr;
    std::filesystem::path path; // where the remote file is to be written
    std::string error;          // empty on success
    bool ok() const { return error.empty(); }
};

// The edited copies of a main window. Each copy lives in a folder made for it alone (mode 0700)
// below the data folder's "edit" folder, so that copies survive a restart and no other user can
// reach them. `watch.dat` in the data folder lists the modified copies; it is rewritten whenever a
// copy becomes modified or is removed, so a crash of the explorer loses no pending edit.
class TWatchList : public QObject {
    Q_OBJECT
public:
    explicit TWatchList(std::filesystem::path dataFolder, QObject* parent = nullptr);
    ~TWatchList() override;

    // A watcher for the remote file `name` (a name from the server, checked as such) in a new
    // folder of its own, watching that folder.
    [[nodiscard]] AddedWatcher add(std::string_view name, const std::string& server, bool modified, int kind,
                                   const std::string& dir);
    // Forgets the watcher and removes its folder with the copy.
    [[nodiscard]] WatchListResult remove(std::uint64_t id);
    TWatcher* find(std::uint64_t id) const;
    const std::vector<std::unique_ptr<TWatcher>>& watchers() const { return watchers_; }

    // While suspended, changes in the copies' folders are the owner's own writes (a download into
    // a copy) and mark nothing. Resuming drops what those writes left pending.
    bool Suspended() const { return suspended_; }
    void setSuspended(bool suspended);

    // Writes `watch.dat` with a section for each modified copy that still exists, or removes the
    // file when there is none; an empty list never creates the data folder.
    [[nodiscard]] WatchListResult Save();
    // Restores the watchers of `watch.dat`: each saved copy moves into the folder of its new
    // watcher, marked modified. Copies that are gone are left out.
    [[nodiscard]] WatchListResult Load();

    std::filesystem::path watchFile() const { return dataFolder_ / "watch.dat"; }
    std::filesystem::path editFolder() const { return dataFolder_ / "edit"; }

signals:
    void OnWatcherAdded(velmora::explorer::TWatcher* watcher);
    void OnWatcherChanged(velmora::explorer::TWatcher* watcher);
    void OnWatcherRemoved(std::uint64_t id);

private:
    AddedWatcher addInNewFolder(std::string_view name, const std::string& server, int kind,
                                const std::string& dir);
    void folderChanged(TWatcher& watcher);
    std::uint64_t nextId();

    std::filesystem::path dataFolder_;
    FolderEvents events_;
    std::vector<std::unique_ptr<TWatcher>> watchers_;
    bool suspended_ = false;
    std::uint64_t lastId_ = 0;
};

} // namespace velmora::explorer
