#pragma once

#include "explorer/service/client_table.hpp"
#include "explorer/service/command_line.hpp"
#include "explorer/service/job_files.hpp"
#include "explorer/service/plink_runner.hpp"
#include "explorer/service/service_loop.hpp"
#include "ftp/listing/file_info.hpp"
#include "ftp/listing/list_parser.hpp"
#include "protocol/receiver.hpp"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::explorer {

enum TCommand {
    ecNone,
    ecListing,
    ecDownload,
    ecSyncDownload,
    ecUpload,
    ecSyncUpload,
    ecDelete,
    ecMove,
    ecRename,
    ecCreateDirectory,
    ecChangeProperties,
    ecLock,
    ecUnlock,
    ecAbort,
    ecThumbnails
};

enum TProcessState {
    STATE_UNKNOWN,
    STATE_DESTROYING,
    STATE_PENDING,
    STATE_RUNNING,
    STATE_IDLE,
    STATE_RESERVED
};

// The texts of the main window's process list and log.
QString processStateName(TProcessState state);
QString operationName(TOperation operation);
QString operationLogCode(TOperation operation);

// What a job service asks of the user; the main window supplies it, tests fake it.
class ServiceUserInterface {
public:
    virtual ~ServiceUserInterface() = default;
    // A one-line input box; nothing when cancelled.
    virtual std::optional<QString> askText(const QString& caption, const QString& prompt,
                                           const QString& initial) = 0;
    virtual void showError(const QString& text) = 0;
};

// One job: it starts a client program with the job's command line, receives the messages the
// client sends to its endpoint and turns them into events. The service watches the child it
// started: the job ends exactly once, whether the client says so, dies, or is aborted.
//
// Never delete a service inside one of its own events: use deleteLater.
class TConnectionService : public QObject {
    Q_OBJECT
public:
    explicit TConnectionService(ServiceLoop& loop, ServiceUserInterface* userInterface = nullptr,
                                QObject* parent = nullptr);
    ~TConnectionService() override;

    // The endpoint's handle (the -gui value) and the job's client ID; 0 when either could not be
    // made (see setUpError).
    platform::WindowHandle handle() const { return handle_; }
    std::uint32_t clientId() const { return jobFiles_ ? jobFiles_->clientId() : 0; }
    const QString& setUpError() const { return setUpError_; }
    std::filesystem::path listFile() const {
        return jobFiles_ ? jobFiles_->listFile() : std::filesystem::path{};
    }

    // The client table.
    void setClientsDir(const std::filesystem::path& folder);
    const std::filesystem::path& ClientsDir() const { return clientsDir_; }
    void RegisterService(const std::string& name, const std::filesystem::path& client,
                         const std::filesystem::path& batchClient);
    void SetActiveService(const std::string& name);
    void setProtocolType(TProtocolType type);
    TProtocolType ProtocolType() const { return protocolType_; }
    const TProtocol& Client() const { return client_; }
    bool Enabled() const { return enabled_; }
    bool ProgressEnabled() const { return progressProgram_.has_value(); }
    bool initialised() const { return initialised_; }

    // The connection and the job's settings (Host, Port, Username, Password, RemotePath, ...).
    ConnectionSettings& Settings() { return settings_; }
    const ConnectionSettings& Settings() const { return settings_; }
    std::vector<std::string>& RemoteObjects() { return remoteObjects_; }
    std::vector<std::string>& LocalObjects() { return localObjects_; }

    bool Busy() const { return busy_; }
    std::int64_t ProcessID() const { return processId_; }
    TOperation Operation() const { return operation_; }
    TProcessState ProcessState() const { return processState_; }
    const QString& CommandLine() const { return commandLine_; }
    std::int64_t PercentsDone() const { return percentsDone_; }
    platform::WindowHandle ProgressHandle() const { return progressHandle_; }
    std::int64_t TotalUploadSize() const { return totalUploadSize_; }
    std::int64_t FilesTransmitted() const { return filesTransmitted_; }
    std::int64_t FilesTotal() const { return filesTotal_; }
    std::int64_t SizeTotal() const { return sizeTotal_; }
    std::int64_t completedBytes() const { return completedBytes_; }
    const QString& CurrentFile() const { return currentFile_; }
    bool WaitForNewListing() const { return waitForNewListing_; }
    bool SFTPEnabled() const { return sftpEnabled_; }
    bool UseMkCol() const { return useMkCol_; }
    const ftp::TMFtpFileInfoList& ListedFiles() const { return listedFiles_; }
    const ftp::TMFtpFileInfoList& ListedDirectories() const { return listedDirectories_; }

    QString Homedir, CurrentDir, SelectedLine, NewLocation, NewObjectName, NewProperties;
    std::string LockOwner;
    int SyncDnlLevel = 0;
    int SyncUplLevel = 0;
    TCommand Command = ecNone;
    bool ShowErrors = false;
    std::uint8_t ProgressMode = 0;

    // Running `Command`; true when a job started.
    [[nodiscard]] bool setActive(bool active);
    bool Active() const { return active_; }
    [[nodiscard]] bool ExecuteCommand();

    // The operations; each says whether its job started. One that did not start leaves nothing
    // running and raises no end events: the caller frees the service.
    [[nodiscard]] bool Listing();
    [[nodiscard]] bool Download();
    [[nodiscard]] bool SyncDownload(int level);
    [[nodiscard]] bool LoadThumbnails();
    [[nodiscard]] bool Upload();
    [[nodiscard]] bool SyncUpload(int level);
    [[nodiscard]] bool DeleteObjects();
    [[nodiscard]] bool MoveObjects(const std::string& target);
    [[nodiscard]] bool CopyObjects(const std::string& target);
    [[nodiscard]] bool RenameObject(const std::string& newName);
    [[nodiscard]] bool CreateDirectory(const std::string& name);
    [[nodiscard]] bool MakeCollection();
    [[nodiscard]] bool ChangeProperties(const std::string& properties);
    [[nodiscard]] bool LockObjects();
    [[nodiscard]] bool UnlockObjects();
    [[nodiscard]] bool SearchObjects(const std::string& mask);
    [[nodiscard]] bool ShowFeatures();
    [[nodiscard]] bool ShowClientHelp();
    // Ends the client this service started (TERM, then KILL after the grace), or its command on the
    // plink runner.
    void AbortClient();

    // SSH changes go through the explorer's one plink runner.
    void setPlinkRunner(TPLinkConnection* runner) { plinkRunner_ = runner; }
    [[nodiscard]] bool PlinkChangeProperties(const PropertiesChange& change);

    void ResetCounters();

    // How long an ended client is given after TERM before it is killed.
    void setAbortGrace(std::chrono::milliseconds grace) { abortGrace_ = grace; }
    // How long a message to the progress window may wait for it.
    void setProgressTimeout(std::chrono::milliseconds timeout) { progressTimeout_ = timeout; }
    // Whether a client of this job still runs.
    bool clientRunning() const;
    // Whether the job's end was handled (once per job).
    bool jobEnded() const { return jobEnded_; }

signals:
    void OnBeforeListing();
    void OnBeforeDownload();
    void OnBeforeUpload();
    void OnBeforeDelete();
    void OnBeforeMove();
    void OnBeforeRename();
    void OnBeforeChangeProperties();
    void OnBeforeCommand(const QString& clientFile, const QString& command);
    void OnBeforeBatchCommand(const QString& clientFile, const QString& command);
    void OnStringMessage(const QString& text, qint64 clientId);
    void OnClientProcess(qint64 value, qint64 clientId);
    void OnRegisterClient();
    void OnUnregisterClient();
    void OnUserAborted(qint64 clientId);
    void OnInput(const QString& text, qint64 clientId);
    void OnError(const QString& text, qint64 clientId);
    void OnDirectoryChanged(const QString& text, qint64 clientId);
    void OnFileName(const QString& text, qint64 clientId);
    void OnDirName(const QString& text, qint64 clientId);
    void OnFileListCreated(qint64 value, qint64 clientId);
    void OnControllerAttached(qint64 value, qint64 clientId);
    void OnNeedListing();
    void OnFileDone(qint64 result, qint64 clientId);
    void OnListingDone(qint64 result, qint64 clientId);
    void OnChangePermissions(qint64 result, qint64 clientId);
    void OnDirsCountRecieved(qint64 value, qint64 clientId);
    void OnFileSize(qint64 value, qint64 clientId);
    void OnPercentsDone(qint64 value, qint64 clientId);
    void OnTimeElapsed(qint64 value, qint64 clientId);
    void OnDoneRecieved(qint64 value, qint64 clientId);
    void OnEstimatedRecieved(qint64 value, qint64 clientId);
    void OnBitRateRecieved(qint64 value, qint64 clientId);
    void OnSFTPAvailable(qint64 result, qint64 clientId);
    void OnFileCount(qint64 value, qint64 clientId);
    void OnTotalSize(qint64 value, qint64 clientId);
    void OnSetActiveService();
    void OnRegisterService();
    void OnDiffkey(qint64 value, qint64 clientId);
    void OnNewKey(qint64 value, qint64 clientId);
    void OnItemFound(const QString& text, qint64 clientId);
    void OnMdtmFailed();
    void OnServerDetected(qint64 value, qint64 clientId);
    void OnDirectoryAdded(const QString& text, qint64 clientId);
    void OnFileAdded(const QString& text, qint64 clientId);
    void OnSpecialMessage(const QString& text, qint64 clientId);
    void OnSysMessage(const QString& text, qint64 clientId);
    void OnDirRevert(const QString& text, qint64 clientId);
    void OnPLinkMessage(const QString& text);
    void OnPlinkBegin();
    void OnPlinkEnd();

private:
    struct Child;

    std::int64_t handleMessage(const platform::WindowMessage& message);
    void handleString(const protocol::ReceivedMessage& message);
    void handlePlain(const protocol::ReceivedMessage& message);
    void readListingLine(const std::string& line);

    bool ready() const { return client_.valid() && handle_ != 0 && jobFiles_.has_value(); }
    bool writeJobList(const std::vector<std::string>& objects);
    bool runClient(JobRequest request);
    bool runBatchClient(const BatchRequest& request);
    bool startChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    bool batch);
    void startProgressWindow(const char* operationName);
    JobRequest request(TOperation operation) const;
    // A job on a list of objects: filtered for a transfer, written to the job's list file. Nothing
    // when the job cannot start (not allowed here, no objects, no name fit for the list).
    std::optional<JobRequest> objectsJob(TOperation operation, std::vector<std::string>& objects,
                                         bool allowed);
    bool changeObjects(const std::string& value, bool quoted, bool allowed);
    void normaliseRemotePath();
    void failStart(const QString& text);
    void childExited(Child* child);
    void endJob();
    void endChildren();
    void forward(std::uint32_t id, std::int64_t value);
    void relay(std::uint32_t id, const std::string& text);
    void tellProgress(std::uint32_t id, std::int64_t wParam, std::int64_t lParam);
    void deliverToProgress(const platform::WindowMessage& message);
    void runDeletionBatch(std::int64_t clientId);
    enum class PlinkKind { Deletion, Moving, Renaming, Chmod, Copying, Mkdir };
    bool runPlink(PlinkKind kind, const RemoteCommand& command);
    std::vector<std::string> remotePaths() const;

    ServiceLoop& loop_;
    ServiceUserInterface* userInterface_;
    platform::WindowHandle handle_ = 0;
    std::optional<JobFiles> jobFiles_;
    QString setUpError_;

    std::filesystem::path clientsDir_;
    TProtocol client_;
    ServiceRegistry registry_;
    TProtocolType protocolType_ = PT_NOT_IMPLEMENTED;
    bool enabled_ = false;
    bool initialised_ = false;
    std::optional<std::filesystem::path> progressProgram_;

    ConnectionSettings settings_;
    std::vector<std::string> remoteObjects_;
    std::vector<std::string> localObjects_;

    bool busy_ = false;
    bool active_ = false;
    std::int64_t processId_ = 0;
    TOperation operation_ = oPending;
    TProcessState processState_ = STATE_PENDING;
    QString commandLine_;
    std::int64_t percentsDone_ = 0;
    platform::WindowHandle progressHandle_ = 0;
    std::int64_t totalUploadSize_ = 0;
    std::int64_t filesTransmitted_ = 0;
    std::int64_t filesTotal_ = 0;
    std::int64_t sizeTotal_ = 0;
    std::int64_t completedBytes_ = 0;
    std::int64_t currentFileBytes_ = 0;
    QString currentFile_;
    bool waitForNewListing_ = false;
    bool sftpEnabled_ = false;
    bool useMkCol_ = false;
    std::string searchMask_;
    ftp::TMFtpFileInfoList listedFiles_;
    ftp::TMFtpFileInfoList listedDirectories_;
    std::optional<ftp::ListingParser> listingParser_;
    double listingNow_ = 0;

    QPointer<TPLinkConnection> plinkRunner_;
    std::vector<QMetaObject::Connection> plinkConnections_;
    bool plinkRunning_ = false;
    std::vector<std::unique_ptr<Child>> children_;
    int endsExpected_ = 0;
    int endsSeen_ = 0;
    bool jobEnded_ = false;
    bool errorSeen_ = false;
    bool aborted_ = false;
    bool scriptWritten_ = false;
    std::chrono::milliseconds abortGrace_{2000};
    std::chrono::milliseconds progressTimeout_{5000};
};

} // namespace velmora::explorer
