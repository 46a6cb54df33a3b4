#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::explorer {

class FolderEvents;

// Which changes in a watched folder count.
enum TNotifyFilter : unsigned {
    nfFilename = 1u << 0,  // files made, removed or renamed
    nfDirname = 1u << 1,   // folders made, removed or renamed
    nfAttrib = 1u << 2,    // attributes
    nfSize = 1u << 3,      // sizes
    nfLastWrite = 1u << 4, // contents written
    nfSecurity = 1u << 5,  // owner and permissions
};
using TNotifyFilters = unsigned;

struct WatchResult {
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Watches one folder (and its subfolders when asked) and raises OnChange once for each burst of
// changes, on the thread that owns it. A folder the kernel will not watch (the per-user limit on
// watches) is polled every two seconds instead.
class TDirectoryWatch : public QObject {
    Q_OBJECT
public:
    explicit TDirectoryWatch(FolderEvents& events, QObject* parent = nullptr);
    ~TDirectoryWatch() override;

    // Kept with a trailing "/". An empty folder deactivates the watch; another folder while active
    // moves the watch there.
    std::string Directory() const { return directory_; }
    void setDirectory(const std::string& folder);
    TNotifyFilters NotifyFilters() const { return filters_; }
    void setNotifyFilters(TNotifyFilters filters);
    bool WatchSubDirs() const { return watchSubDirs_; }
    void setWatchSubDirs(bool watch);
    bool Active() const { return active_; }
    // Activating needs an existing folder: "Invalid Directory: " + the folder otherwise.
    [[nodiscard]] WatchResult setActive(bool active);

    // A burst still being gathered is dropped: the writes it saw were the owner's own.
    void discardPendingBurst();
    // The folder is polled because the kernel refused a watch.
    bool polling() const { return pollTimer_.isActive(); }

    // How long a burst of changes is gathered into one OnChange, and how often a folder without
    // a kernel watch is looked at.
    static constexpr int kBurstMilliseconds = 10;
    static constexpr int kPollMilliseconds = 2000;

signals:
    void OnChange();

private:
    struct EntryStamp {
        std::string name;
        std::uint64_t inode = 0;
        std::uint32_t mode = 0;
        std::uint32_t owner = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const EntryStamp&) const = default;
    };

    void arm();
    void disarm();
    void rearmIfActive();
    void watchFolder(const std::filesystem::path& folder);
    void onFolderEvent(const std::filesystem::path& folder, std::uint32_t mask, const std::string& name);
    void changed();
    std::vector<EntryStamp> stampOfFolder() const;
    void pollFolder();

    FolderEvents& events_;
    std::string directory_;
    TNotifyFilters filters_ = nfLastWrite;
    bool watchSubDirs_ = false;
    bool active_ = false;
    std::vector<int> watches_;
    QTimer burstTimer_;
    QTimer pollTimer_;
    std::vector<EntryStamp> lastStamp_;
};

} // namespace velmora::explorer
