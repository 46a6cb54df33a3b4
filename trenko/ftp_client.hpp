#pragma once

#include "client/file_progress.hpp"
#include "ftp/engine/ftp.hpp"
#include "stores/client_settings.hpp"
#include "stores/dual_list.hpp"
#include "trenko/command_line.hpp"
#include "trenko/job_plan.hpp"
#include "trenko/reporter.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::trenko {

// How deep a recursive job goes below its starting folder.
inline constexpr int kDepthLimit = 64;

// A server name that may be used inside a remote path of ours: not empty, not "." or "..", and
// without "/", NUL, CR or LF.
bool isUsableRemoteName(std::string_view name);

// An empty path becomes "/"; one trailing "/" is removed (except from "/") and a leading "/" added.
std::string normalisedRemote(std::string path);
// `folder` + "/" + `name` without doubling the "/".
std::string joinRemote(const std::string& folder, const std::string& name);

// The driver of one run: owns the engine, turns its events into reports, runs the job once the
// login has completed and ends the run exactly once.
class FtpClient {
public:
    FtpClient(Reporter& reporter, const CommandLine& line, JobPlan plan,
              const stores::ClientSettings& settings);

    // Connects, runs the job and sends the end of the job. Returns whether the run succeeded.
    bool run();

private:
    enum class Phase { Other, FileTimes };

    // Engine events.
    void onInfo(int code, const std::string& addinfo);
    void onError(int code, const std::string& addinfo);
    void onDirectoryChanged();
    void enterInitialDirectory();
    void onRemoteDirectoryCreated();
    void reportProgress();
    void finishFileStatistics();
    void startFile(std::optional<std::int64_t> expectedSize);
    void sendFigures(const protocol::TransferFigures& figures);

    // Ending.
    void endJob(bool listing = false);
    void failRun(int code, const std::string& text);
    void reportProblem(const std::string& text);
    bool running() const { return !ended_; }
    // False when the run has ended or the connection is gone (which ends it).
    bool stillConnected();
    bool lastOk() const { return ftp_.LastResult().ok; }

    // Steps shared by the jobs.
    bool enter(const std::string& path);
    bool listHere(); // by LIST, for walks through trees
    void setTransferMode(const std::string& localName);
    bool isDirectoryEntry(const ftp::MFtpFileInfo& entry) const;

    // Job bodies.
    void runJob();
    void runListing();
    void runMakeDirectory();
    void runRename();
    void runChangeMode();
    void runMove();
    void runCommand(const std::string& command);
    void runDelete();
    void runRecursiveDelete();
    void gatherForDelete(const std::string& path, int depth, std::vector<std::string>& files,
                         std::set<std::string>& folders);
    void runRemove();
    void gatherForRemove(const std::string& path, int depth, std::vector<std::string>& files,
                         std::set<std::string>& folders);
    void runSearch();
    void search(const std::string& path, int depth);
    void runDownload();
    void runSingleDownload();
    void runRecursiveDownload();
    void runUpload();
    void runBatch();
    void afterUpload(const stores::TDualList& permissions, const stores::TDualList& times);
    bool setFileTime(const std::string& remote, const std::string& time);

    struct DownloadItem {
        std::string remote;
        std::filesystem::path local;
        std::string remoteFolder;
        std::string name;
        std::int64_t size = 0;
        bool isLink = false;
    };
    void collectForDownload(const std::string& path, int depth, std::vector<DownloadItem>& items,
                            std::set<std::filesystem::path>& folders);
    void addDownloadEntry(const std::string& folder, const ftp::MFtpFileInfo& entry,
                          std::vector<DownloadItem>& items);
    std::optional<std::filesystem::path> localFolderOf(const std::string& remoteFolder);
    // The synchronisation test of one file; true when it is to be transferred.
    std::optional<ftp::MFtpFileInfo> remoteEntry(const std::string& remoteFolder, const std::string& name);
    bool synchronisationAllows(const std::string& remoteFolder, const std::string& name,
                               const std::filesystem::path& local);

    struct UploadItem {
        std::filesystem::path local;
        std::string remote;
    };
    void walkLocalFolder(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                         std::vector<UploadItem>& items, std::set<std::string>& remoteFolders);

    Reporter& reporter_;
    const CommandLine& line_;
    JobPlan plan_;
    const stores::ClientSettings& settings_;
    ftp::Reactor reactor_;
    ftp::TMFtp ftp_{reactor_};

    bool ended_ = false;
    bool failed_ = false;
    bool closeRequested_ = false;
    Phase phase_ = Phase::Other;
    bool quietErrors_ = false;
    bool fetchingLink_ = false; // the download in progress is of a link
    bool linkRefused_ = false;  // ... and the server refused it for good
    bool reportDirectoryChanges_ = true;
    std::string currentRemote_;

    // Statistics of the file in transfer.
    std::optional<std::int64_t> expectedSize_;
    bool sizeSent_ = false;
    client::FileProgress progress_;
    std::int64_t totalSize_ = 0;
    std::int64_t foldersCreated_ = 0;
    bool useMfmt_ = false;
};

} // namespace velmora::trenko
