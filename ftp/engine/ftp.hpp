#pragma once

#include "ftp/engine/ftp_codes.hpp"
#include "ftp/engine/local_files.hpp"
#include "ftp/engine/login_steps.hpp"
#include "ftp/engine/reactor.hpp"
#include "ftp/engine/reply_reader.hpp"
#include "ftp/engine/server_features.hpp"
#include "ftp/engine/socket.hpp"
#include "ftp/engine/tls.hpp"
#include "ftp/listing/file_info.hpp"
#include "ftp/listing/line_splitter.hpp"
#include "ftp/listing/list_parser.hpp"
#include "ftp/listing/server_type.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ftp {

enum class TMFtpTransferType : std::uint8_t { AsciiTransfer, BinaryTransfer };

// How an operation ended. Refused operations (busy, not connected) end with ok false and error 0.
struct [[nodiscard]] FtpResult {
    bool ok = true;
    int error = 0;    // FtpError code when !ok
    std::string text; // its addinfo, or why the operation was refused
};

// The FTP client component: one control connection with its data connections, driven by a reactor.
// Every operation claims the component, runs as a chain of named steps and ends exactly once: OnFtpReady,
// then the operation's own event, whether it succeeded or not (LastResult() tells which). With Asynchronous
// false each operation pumps the reactor until it has ended.
class TMFtp {
public:
    using NotifyEvent = std::function<void(TMFtp& sender)>;

    explicit TMFtp(Reactor& reactor);
    TMFtp(const TMFtp&) = delete;
    TMFtp& operator=(const TMFtp&) = delete;
    ~TMFtp(); // closes the connections without sending anything

    // Settings.
    std::string Server;
    std::uint16_t Port = 21;
    int TimeOut = 20; // seconds for host lookup and connect
    std::string Username = "anonymous";
    std::string Password = "guest@velmora.invalid";
    std::string Account;
    TMFtpProxyType ProxyType = TMFtpProxyType::proxyNone;
    std::string ProxyServer;
    std::uint16_t ProxyPort = 21;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool Passive = false;
    TMFtpTransferType TransferMode = TMFtpTransferType::BinaryTransfer;
    TMFtpServerType ServerType = TMFtpServerType::ftpstAutoDetect;
    std::string InitialDirectory;
    std::string FileMask;
    int Retries = 3;
    std::uint16_t RetryInterval = 15; // seconds
    // A data connection that moves less than LowSpeedLimit bytes a second on average over LowSpeedTime fails
    // its transfer (error 42), however steadily the bytes trickle; 0 turns the check off.
    std::int64_t LowSpeedLimit = 1024;
    std::chrono::seconds LowSpeedTime{60};
    // A control connection silent this long while a reply is awaited ends the connection (error 7), and so
    // does a reply that takes longer than this to complete (error 40); a data connection silent this long
    // ends it too (error 27).
    std::chrono::milliseconds ReplyTimeout{60000};
    std::chrono::milliseconds DataTimeout{60000};
    // Explicit TLS (AUTH TLS, PBSZ 0, PROT P): never, when the server takes it, or required (a refusal then
    // ends the connection before the user name or password is sent). The server is verified against the
    // system's certificate authorities, or those of TlsCaFile, and the host name or address connected to.
    TlsMode Tls = TlsMode::Never;
    std::string TlsCaFile;
    // List with MLSD when the server's FEAT offers MLST (exact types, sizes, UTC times and names); false
    // keeps to LIST.
    bool UseMlsd = true;
    // Asked while a synchronous operation is waited for: true ends the connection at once (error 5),
    // so that a stop signal ends the job with its messages instead of after the transfer.
    std::function<bool()> StopRequested;

    bool Asynchronous() const { return asynchronous_; }
    bool SetAsynchronous(bool value); // refused (false) while busy

    // Events.
    std::function<void(TMFtp&, int info, const std::string& addinfo)> OnFtpInfo;
    std::function<void(TMFtp&, int error, const std::string& addinfo)> OnFtpError;
    std::function<void(TMFtp&, FtpNeed need, std::string& value)> OnFtpNeedInfo;
    NotifyEvent OnFtpReady, OnFtpBusy, OnLoggedIn, OnDirectoryChanged, OnDirectoryCreated, OnDirectoryDeleted,
        OnFileDeleted, OnFileRenamed, OnFileReceived, OnFileStored, OnListingDone, OnFtpQuit, OnCommandDone,
        OnPermissionsChanged, OnObjectFound;
    std::function<void(TMFtp&, TMFtpServerType)> OnServerTypeDetected;
    std::function<void(TMFtp&, const std::string& path)> OnRemoteDirectoryCreated;

    // Operations.
    void Connect();
    void Disconnect();
    void ChangeDirectory(const std::string& path);
    void MakeDirectory(const std::string& name);
    void RemoveDirectory(const std::string& name);
    void DeleteFile(const std::string& name);
    void RenameFile(const std::string& oldName, const std::string& newName);
    void SendCommand(const std::string& command);
    void ChangePermissions(const std::string& name, const std::string& permissions);
    void ChangeMode(const std::string& name, const std::string& mode);
    void ListDirectory();
    void GetFile(const std::string& remoteName, const std::string& localName);
    void PutFile(const std::string& localName, const std::string& remoteName);
    // Creates every missing level of path below startFolder, waiting for each step whatever Asynchronous
    // says; stops at the first step that fails. OnRemoteDirectoryCreated fires at the end in every case.
    void ForceDirectories(const std::string& path, const std::string& startFolder);
    void ForceDirectoriesList(const std::vector<std::string>& paths, const std::string& startFolder);
    // One object by MLST where FEAT offers it: FoundObject() then holds its entry (exact type, size, UTC
    // time), or nothing when the server has no such object or knows no MLST. OnObjectFound ends it.
    void FindObject(const std::string& path);
    const std::optional<MFtpFileInfo>& FoundObject() const { return foundObject_; }
    int FindFile(const std::string& name) const;
    int FindDirectory(const std::string& name) const;

    // State.
    bool Connected() const { return connected_; }
    bool LoggedIn() const { return loggedIn_; }
    bool Busy() const { return busy_; }
    int CurrentOperation() const { return currentOperation_; }
    const std::string& CurrentDirectory() const { return currentDirectory_; }
    bool CanResume() const { return canResume_; }
    bool SizeSupported() const { return sizeSupported_; }
    std::int64_t TransferredBytes() const { return transferredBytes_; }
    const std::string& LastReply() const { return lastReply_; }
    // What the server's FEAT reply offered at login.
    const ServerFeatures& Features() const { return features_; }
    // The control connection runs over TLS, and so do the data connections.
    bool TlsInUse() const { return control_.tlsActive(); }
    bool DataProtected() const { return protectData_; }
    // The last data connection resumed the control connection's TLS session.
    bool DataSessionReused() const { return dataSessionReused_; }
    // The listing in progress or last made came by MLSD.
    bool ListingByMlsd() const { return listingByMlsd_; }
    const FtpResult& LastResult() const { return lastResult_; }
    const TMFtpFileInfoList& FileEntries() const { return fileEntries_; }
    const TMFtpFileInfoList& DirectoryEntries() const { return directoryEntries_; }
    const TMFtpFileInfoList& AllEntries() const { return allEntries_; }

private:
    using ReplyHandler = std::function<void(const std::string& reply)>;
    enum class TransferKind { None, List, Retrieve, Store };

    // The state of the data transfer in progress; reset for each one.
    struct Transfer {
        TransferKind kind = TransferKind::None;
        std::string remoteName;
        std::string localName;
        std::string command; // "LIST", "RETR name", "STOR name"
        std::int64_t restartAt = -1;
        bool ascii = false;
        bool dataOpen = false;
        bool commandAccepted = false; // the 1xx reply came: an upload may start sending
        bool dataDone = false;
        bool replyDone = false;
        bool replyRefused = false;
        Clock::time_point refusedAt;      // when the final reply that was no success came
        std::optional<FtpResult> failure; // the first local or data failure
        std::optional<DownloadFile> download;
        std::optional<UploadFile> upload;
        CrlfToLf toDisk;
        LfToCrlf toWire;
        std::string unsent; // wire bytes of the block being sent, from unsentFrom on
        std::size_t unsentFrom = 0;
        std::string readBuffer; // the local file's next block, reused
        std::int64_t localSize = 0;
        std::unique_ptr<ListingParser> parser;
        ListingLineSplitter splitter;
    };

    // Busy and ready (ftp.cpp).
    bool claim(int operation);
    // info < 0: no info event (the request itself was unusable).
    void refuse(int operation, const std::string& text, int info = -1);
    void finishOperation();
    void deliverReady(int operation, const FtpResult& result, bool quit);
    void fireOperationEvent(int operation);
    void waitUntilDone();
    void raiseInfo(int info, const std::string& addinfo = {});
    void raiseError(int error, const std::string& addinfo = {});
    // A step failed: an error during login ends the connection, elsewhere it ends the operation.
    void failOperation(int error, const std::string& addinfo = {});
    std::string askFor(FtpNeed need, const std::string& current);

    // Control connection (control_connection.cpp).
    void startConnectAttempt();
    void controlConnected(int socketError);
    void endConnection(int error, const std::string& addinfo);
    void endConnectionWithSocketError(int socketError);
    void controlClosed();
    bool sendCommand(const std::string& command, ReplyHandler next);
    void expectReply(ReplyHandler next);
    void flushOutgoing();
    void readControl();
    void handleQueuedLines();
    void checkInactivity();
    bool transferTooSlow(Clock::time_point now);

    // Login (login_sequence.cpp).
    void greetingReceived(const std::string& reply);
    void askForTls();
    void controlTlsDone(int error);
    void protectDataConnections();
    void startLoginDialogue();
    void sendLoginStep();
    void loginReplyReceived(const std::string& reply);
    std::string loginArgument(LoginArgument argument);
    void credentialsAccepted();
    void askFeatures();
    void selectListingFacts();
    void detectServerType();
    void probeResume();
    void probeRestart();
    void enterInitialDirectory();
    void askWorkingDirectory(bool duringLogin);
    void loginComplete();

    // Simple commands (simple_commands.cpp).
    void runSimpleCommand(int operation, const std::string& command);
    bool checkArgument(const std::string& text);
    void sendChmod(const std::string& mode, const std::string& name);

    // Data transfers (data_connection.cpp, list_operation.cpp, retrieve_operation.cpp, store_operation.cpp).
    void setTransferType(char letter, std::function<void()> next);
    void openDataConnection(std::function<void()> next);
    void sendExtendedPassive(std::function<void()> next, bool ipv6);
    void sendPassive(std::function<void()> next);
    void connectData(std::uint16_t port);
    void dataConnectionReady();
    void dataTlsDone(int error);
    void dataOpened();
    void startSendingWhenReady();
    void sendTransferCommand();
    void transferReplyReceived(const std::string& reply);
    void readData();
    void dataClosed();
    void failTransfer(int error, const std::string& addinfo);
    void failListingLineTooLong();
    void completeTransferIfDone();
    void closeDataSockets();
    void abandonTransfer();
    void startListing();
    void handleListingLine(std::string_view line);
    void finishListing();
    bool acceptDownloadBlock(std::string_view block);
    void decideDownloadResume();
    void downloadSizeReceived(const std::string& reply);
    void startFreshDownload();
    void startResumedDownload();
    void decideUploadResume();
    void sendUploadData();
    void startUpload(std::int64_t resumeAt);

    Reactor& reactor_;
    TMSocket control_;
    TMSocket data_;
    TMSocket listener_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // posted callbacks check it

    bool asynchronous_ = true;
    bool connected_ = false;
    bool loggedIn_ = false;
    bool busy_ = false;
    bool finishing_ = false;
    bool quitPending_ = false;
    bool closingByUser_ = false;
    int currentOperation_ = kOpNone;
    int lastErrorCode_ = 0;
    FtpResult result_;
    FtpResult lastResult_;

    std::string currentDirectory_;
    std::string lastReply_;
    std::string lastType_;
    bool canResume_ = false;
    ServerFeatures features_;
    bool listingByMlsd_ = false;
    std::optional<MFtpFileInfo> foundObject_;
    std::unique_ptr<TlsContext> tlsContext_;
    std::string tlsPeerName_; // the host or address the server's certificate must name
    bool protectData_ = false;
    bool dataSessionReused_ = false;
    bool epsvRefused_ = false; // this connection's server refused EPSV: PASV from now on
    bool sizeSupported_ = true;
    int retriesLeft_ = 0;
    Reactor::Id retryTimer_ = 0;

    // The proxy scheme in use for this connection, and the target behind the proxy.
    TMFtpProxyType proxy_ = TMFtpProxyType::proxyNone;
    std::string targetHost_;
    std::uint16_t targetPort_ = 21;
    std::size_t loginStep_ = 0;

    ReplyReader replies_;
    struct QueuedReply {
        std::string finalLine;
        bool closedMultiLine = false;
        std::vector<std::string> lines;
    };
    std::deque<QueuedReply> queuedLines_;
    std::vector<std::string> lastReplyLines_; // every line of the reply being handled
    bool handlingLines_ = false;
    ReplyHandler replyHandler_;
    std::string outgoing_;
    Reactor::Id watchdog_ = 0;
    Clock::time_point lastActivity_;
    Clock::time_point replyStarted_; // the first byte of the reply that replies_ is inside
    struct SpeedWindow {
        Clock::time_point start;
        std::int64_t bytesAtStart = 0;
    };
    std::optional<SpeedWindow> speedWindow_; // the low-speed measure of the data connection in progress

    Transfer transfer_;
    std::int64_t transferredBytes_ = 0;
    TMFtpFileInfoList workingFiles_, workingDirectories_;
    TMFtpFileInfoList fileEntries_, directoryEntries_, allEntries_;
};

} // namespace velmora::ftp
