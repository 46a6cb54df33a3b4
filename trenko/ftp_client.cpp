/*
 * FtpClient drives one run over a TMFtp engine. The constructor copies the host, login, TLS, proxy
 * and timeout values from the command line and settings into the engine and routes the engine's
 * callbacks to onInfo, onError and the directory handlers. run() connects, enters the job's
 * folder, dispatches on the planned job and disconnects. The shared flag ended_ makes the
 * end-of-job message go out once and silences later events, while failed_ records the outcome. Job
 * bodies call stillConnected after each engine call, and a lost connection ends the run there.
 */
#include "trenko/ftp_client.hpp"

#include "core/text.hpp"
#include "ftp/listing/mlsd_facts.hpp"
#include "platform/stop_signals.hpp"
#include "protocol/catalogue.hpp"

#include <charconv>
#include <utility>

namespace velmora::trenko {

using namespace protocol;

namespace {

// Codes after which the connection is of no further use.
bool isTerminating(int code) {
    // Any code listed here makes onError end the job after reporting it; any other error is
    // reported and the job goes on.
    return (code >= 1 && code <= 13) || (code >= 15 && code <= 19) || (code >= 24 && code <= 27) ||
           code == 30 || code == 36 || code == ftp::kErrReplyTimedOut || code == ftp::kErrReplyTooLong ||
           code == ftp::kErrTlsRefused || code == ftp::kErrTlsFailed;
}

// Every byte up to and including space counts as blank here, so CR, LF, tabs and other control
// bytes are stripped from both ends.
std::string trimmedControl(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// A negative number is refused like a non-number, so callers fall back to their own defaults.
std::optional<std::int64_t> sizeFrom(std::string_view text) {
    const auto value = core::wholeNumber<std::int64_t>(text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

// Only 1 and 2 select TLS; 0 and any other value mean Never.
ftp::TlsMode tlsModeFrom(int setting) {
    switch (setting) {
    case 1:
        return ftp::TlsMode::WhenOffered;
    case 2:
        return ftp::TlsMode::Required;
    default:
        return ftp::TlsMode::Never;
    }
}

// An MLSD line as a console user reads a listing; any other line as it came.
std::string consoleListingLine(const std::string& line) {
    // When readMlsdLine cannot read the line as MLSD facts, the line is printed unchanged.
    const auto facts = ftp::readMlsdLine(line);
    return facts ? ftp::consoleLineOf(*facts) : line;
}

} // namespace

// The set is built with an explicit length of 4 so that the embedded NUL belongs to it; a plain
// literal would end at the NUL.
bool isUsableRemoteName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0\r\n", 4)) == std::string_view::npos;
}

// For example, "" becomes "/", "a/" becomes "/a" and "/" stays "/". Only one slash is removed, so
// "a//" becomes "/a/".
std::string normalisedRemote(std::string path) {
    if (path.empty())
        return "/";
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    return path;
}

// An empty folder gives the bare name, with no leading slash.
std::string joinRemote(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

FtpClient::FtpClient(Reporter& reporter, const CommandLine& line, JobPlan plan,
                     const stores::ClientSettings& settings)
    : reporter_(reporter), line_(line), plan_(std::move(plan)), settings_(settings) {
    (void)ftp_.SetAsynchronous(false);
    ftp_.Retries = 0;
    ftp_.TimeOut = 30;
    ftp_.Server = line.host;
    ftp_.Port = line.port;
    ftp_.Username = line.user;
    ftp_.Password = line.password;
    ftp_.ServerType =
        ftp::serverTypeFromOrdinal(line.serverType).value_or(ftp::TMFtpServerType::ftpstAutoDetect);
    ftp_.Passive = settings.passive;
    ftp_.UseMlsd = settings.useMlsd;
    ftp_.Tls = tlsModeFrom(settings.tlsMode);
    // -cafile on the command line overrides the certificate file from the settings.
    ftp_.TlsCaFile = line.caFile.value_or(settings.tlsCaFile);
    ftp_.StopRequested = platform::stopRequested;
    // Until a transfer announces its size, figures count with the size a file of unknown length gets.
    progress_.setSize(1024);
    // A proxy type of 0 leaves the engine's proxy fields untouched. Any other value is cast
    // straight to TMFtpProxyType.
    if (settings.proxy.type > 0) {
        ftp_.ProxyType = static_cast<ftp::TMFtpProxyType>(settings.proxy.type);
        ftp_.ProxyServer = settings.proxy.server;
        ftp_.ProxyUsername = settings.proxy.user;
        ftp_.ProxyPassword = settings.proxy.password;
        ftp_.ProxyPort = settings.proxy.port;
    }
    // Without a timeout setting, the engine keeps its own defaults for both the reply and the data
    // timeouts.
    if (settings.inactivitySeconds) {
        ftp_.ReplyTimeout = std::chrono::seconds(*settings.inactivitySeconds);
        ftp_.DataTimeout = std::chrono::seconds(*settings.inactivitySeconds);
    }
    ftp_.LowSpeedLimit = settings.lowSpeedLimit;
    ftp_.LowSpeedTime = std::chrono::seconds(settings.lowSpeedSeconds);

    // The callbacks capture this, so an FtpClient must stay at one address while the engine can
    // call back.
    ftp_.OnFtpInfo = [this](ftp::TMFtp&, int code, const std::string& addinfo) {
        onInfo(code, addinfo);
    };
    ftp_.OnFtpError = [this](ftp::TMFtp&, int code, const std::string& addinfo) {
        onError(code, addinfo);
    };
    ftp_.OnDirectoryChanged = [this](ftp::TMFtp&) {
        onDirectoryChanged();
    };
    ftp_.OnServerTypeDetected = [this](ftp::TMFtp&, ftp::TMFtpServerType type) {
        reporter_.value(WM_SERVER_DETECTED, static_cast<int>(type));
    };
    ftp_.OnRemoteDirectoryCreated = [this](ftp::TMFtp&, const std::string&) {
        onRemoteDirectoryCreated();
    };
}

bool FtpClient::run() {
    // A -tls word replaces the TLS mode from the settings. An unknown word fails the run before
    // any connection is made.
    if (line_.tlsMode) {
        const auto mode = tlsModeNamed(*line_.tlsMode);
        if (!mode) {
            failRun(ftp::kErrTlsFailed,
                    "-tls takes never, offered or required, not \"" + *line_.tlsMode + "\"");
            return false;
        }
        ftp_.Tls = *mode;
    }
    ftp_.Connect();
    // Connect may already have ended the run through onError. Otherwise, a connection that is not
    // logged in ends the run here with a connection-closed failure.
    if (running() && !ftp_.LoggedIn())
        failRun(ftp::kErrConnectionClosed, ftp::ftpErrorText(ftp::kErrConnectionClosed));
    if (running())
        enterInitialDirectory();
    if (running())
        runJob();
    // The connection is closed whatever the outcome.
    if (ftp_.Connected())
        ftp_.Disconnect();
    return !failed_;
}

// ---- engine events ----

void FtpClient::onInfo(int code, const std::string& addinfo) {
    // After the end message only the final message of the run may follow.
    if (ended_)
        return;
    // Progress events and the bare "File" and "Folder" texts are not printed. In batch mode, text
    // reaches the output channel only with -v.
    if (code != ftp::kInfoProgress && !addinfo.empty() && addinfo != "File" && addinfo != "Folder") {
        if (!reporter_.batch())
            reporter_.line(trimmedControl(addinfo));
        else if (line_.verbose)
            reporter_.text(WM_STD_OUT_CHAR, trimmedControl(addinfo));
    }
    // Size and progress events count only during an actual download or upload, not during the
    // listings a transfer job also runs.
    const bool transferring =
        ftp_.CurrentOperation() == ftp::kOpDownload || ftp_.CurrentOperation() == ftp::kOpUpload;
    switch (plan_.job) {
    case JobKind::Download:
    case JobKind::Upload:
        if (!transferring)
            break;
        // A size the reply lacks is reported as 0, while progress still counts with 1024 bytes.
        if (code == ftp::kInfoTransferSize) {
            const auto size = sizeFrom(addinfo);
            reporter_.value(WM_STATS_SIZE, size.value_or(0));
            sizeSent_ = true;
            progress_.start(size.value_or(1024), client::FileProgress::Clock::now());
        } else if (code == ftp::kInfoProgress) {
            reportProgress();
        }
        break;
    case JobKind::Batch:
        if (code == ftp::kInfoTransferSize)
            reporter_.value(WM_STATS_SIZE, sizeFrom(addinfo).value_or(0));
        break;
    case JobKind::Listing:
        if (code == ftp::kInfoProgress && !addinfo.empty()) {
            // The explorer reads MLSD lines as they come; a console shows them as a listing line.
            reporter_.textMode(WM_STD_OUT_CHAR, addinfo);
            reporter_.line(ftp_.ListingByMlsd() ? consoleListingLine(addinfo) : addinfo);
        }
        break;
    default:
        break;
    }
}

void FtpClient::startFile(std::optional<std::int64_t> expectedSize) {
    expectedSize_ = expectedSize;
    sizeSent_ = false;
    // The timer restarts with whatever size progress_ last held: 1024 at first, then the previous
    // file's size.
    progress_.start(progress_.size(), client::FileProgress::Clock::now());
}

void FtpClient::sendFigures(const protocol::TransferFigures& figures) {
    client::sendTransferFigures(figures,
                                [this](std::uint32_t id, std::int64_t value) { reporter_.value(id, value); });
}

// A transfer without a size in its opening reply still announces the size known from the listing.
void FtpClient::reportProgress() {
    // The size known from the listing is sent once per file, just before the first figures, when
    // the opening reply gave none.
    if (!sizeSent_ && expectedSize_) {
        reporter_.value(WM_STATS_SIZE, *expectedSize_);
        progress_.setSize(*expectedSize_);
        sizeSent_ = true;
    }
    const auto figures = progress_.progress(ftp_.TransferredBytes(), client::FileProgress::Clock::now());
    // When progress yields no figures, no values are sent and no dot is printed.
    if (!figures)
        return;
    sendFigures(*figures);
    reporter_.write(".");
}

void FtpClient::finishFileStatistics() {
    const auto figures = progress_.finish(client::FileProgress::Clock::now());
    // Figures are not sent after the end of the job, so the end message stays last.
    if (figures && !ended_)
        sendFigures(*figures);
}

void FtpClient::onError(int code, const std::string& addinfo) {
    // While quietErrors_ is set, errors are neither reported nor counted as failures.
    if (quietErrors_ || ended_)
        return;
    // A link the server will not send as a file (a link to a folder, which a job never follows, or one to
    // nothing) is skipped by the job, not failed; a refusal that may pass (4xx) is a failure.
    if (code == ftp::kErrPermissionDenied && fetchingLink_ && ftp_.LastReply().starts_with('5')) {
        linkRefused_ = true;
        return;
    }
    // The plain error line goes out before the phase check below, so an MDTM failure is still
    // reported as text.
    failed_ = true;
    std::string text = ftp::ftpErrorMessage(code, addinfo);
    // The connection was ended here, on the user's signal, not by the server.
    if (code == ftp::kErrConnectionAborted && platform::stopRequested())
        text = addinfo;
    reporter_.line(text);
    // During the file-time phase a refusal sets ended_ directly instead of calling endJob, so the
    // usual end-of-job message is not sent after "!MDTM failed".
    if (code == ftp::kErrPermissionDenied && phase_ == Phase::FileTimes) {
        reporter_.text(WM_STD_OUT_CHAR, "!MDTM failed");
        reporter_.value(WM_MDTM_FAILED, 0);
        ended_ = true;
        return;
    }
    // The remote name is added only after the plain line was reported, so only the error channel
    // gets the " for <remote>" suffix.
    if (code == ftp::kErrPermissionDenied && plan_.job == JobKind::Download && !currentRemote_.empty())
        text += " for " + currentRemote_;
    // With -fast the error channel gets the numeric code first, e.g. "530: text".
    reporter_.textMode(WM_STD_ERR_CHAR, line_.fast ? std::to_string(code) + ": " + text : text);
    if (isTerminating(code))
        endJob();
}

// The folder of the job, entered right after the login. A job never goes on in another folder than
// the one it was given.
void FtpClient::enterInitialDirectory() {
    if (!plan_.initialDirectory || plan_.initialDirectory->empty())
        return;
    // Reports are off during this change, so entering the job's own folder is not announced as a
    // directory change.
    reportDirectoryChanges_ = false;
    ftp_.ChangeDirectory(*plan_.initialDirectory);
    reportDirectoryChanges_ = true;
    // A refused change ends the job. The listing flag makes the end a listing end when the job is
    // a listing.
    if (stillConnected() && !lastOk()) {
        failed_ = true;
        endJob(plan_.job == JobKind::Listing);
    }
}

void FtpClient::onDirectoryChanged() {
    if (reportDirectoryChanges_ && !ftp_.CurrentDirectory().empty())
        reporter_.textMode(WM_SSH_DIRECTORY_CHANGED, ftp_.CurrentDirectory());
}

void FtpClient::onRemoteDirectoryCreated() {
    ++foldersCreated_;
    reporter_.value(WM_SSH_CREATE_DIRS, foldersCreated_);
}

// ---- ending ----

void FtpClient::endJob(bool listing) {
    // endJob takes effect only once, so every path can call it without sending a second end
    // message.
    if (ended_)
        return;
    ended_ = true;
    reporter_.messages().endJob(listing);
}

void FtpClient::failRun(int code, const std::string& text) {
    // After the end, a later failure is neither printed nor recorded, so the first reason stays
    // the only one reported.
    if (ended_)
        return;
    failed_ = true;
    reporter_.line(text);
    reporter_.textMode(WM_STD_ERR_CHAR, line_.fast ? std::to_string(code) + ": " + text : text);
    endJob();
}

// Unlike failRun, reportProblem leaves the job running, so a job can note a problem and go on.
void FtpClient::reportProblem(const std::string& text) {
    failed_ = true;
    reporter_.line(text);
    reporter_.text(WM_STD_ERR_CHAR, text);
}

bool FtpClient::stillConnected() {
    if (ended_)
        return false;
    if (ftp_.Connected())
        return true;
    failRun(ftp::kErrConnectionClosed, ftp::ftpErrorText(ftp::kErrConnectionClosed));
    return false;
}

// ---- shared steps ----

bool FtpClient::enter(const std::string& path) {
    ftp_.ChangeDirectory(path);
    return stillConnected() && lastOk();
}

// A walk through a tree lists by LIST, which shows a link as a link: the MLSD of servers follows links
// (pyftpdlib gives a link to a folder as a folder) or leaves out those it cannot follow (proftpd), and a walk
// must never descend into a link nor miss one it is to remove.
bool FtpClient::listHere() {
    // std::exchange switches MLSD off for this one listing and the next line restores the setting,
    // so other listings still use MLSD.
    const bool useMlsd = std::exchange(ftp_.UseMlsd, false);
    ftp_.ListDirectory();
    ftp_.UseMlsd = useMlsd;
    return stillConnected() && lastOk();
}

void FtpClient::setTransferMode(const std::string& localName) {
    // An -ascii or -binary override beats the file-type tables. Any file the tables do not class
    // as Ascii is sent in binary.
    switch (line_.transferOverride) {
    case TransferOverride::Ascii:
        ftp_.TransferMode = ftp::TMFtpTransferType::AsciiTransfer;
        return;
    case TransferOverride::Binary:
        ftp_.TransferMode = ftp::TMFtpTransferType::BinaryTransfer;
        return;
    case TransferOverride::None:
        break;
    }
    const auto type = stores::fileTypeOf(localName, settings_.asciiTable, settings_.binaryTable);
    ftp_.TransferMode = type.kind == stores::FileTypeClass::Ascii ? ftp::TMFtpTransferType::AsciiTransfer
                                                                  : ftp::TMFtpTransferType::BinaryTransfer;
}

// Links are acted on as themselves: a job never descends into one.
bool FtpClient::isDirectoryEntry(const ftp::MFtpFileInfo& entry) const {
    return entry.IsDirectory && !entry.IsLink;
}

// ---- simple jobs ----

void FtpClient::runJob() {
    // Download and LegacyCopy share one body, as do Remove and GetList, while Delete picks the
    // recursive body only with -r.
    switch (plan_.job) {
    case JobKind::Listing:
        return runListing();
    case JobKind::MakeDirectory:
        return runMakeDirectory();
    case JobKind::Rename:
        return runRename();
    case JobKind::ChangeMode:
        return runChangeMode();
    case JobKind::Move:
        return runMove();
    case JobKind::Features:
        return runCommand("FEAT");
    case JobKind::ServerHelp:
        return runCommand("HELP");
    case JobKind::Delete:
        return line_.recursive ? runRecursiveDelete() : runDelete();
    case JobKind::Remove:
    case JobKind::GetList:
        return runRemove();
    case JobKind::Search:
        return runSearch();
    case JobKind::Download:
    case JobKind::LegacyCopy:
        return runDownload();
    case JobKind::Upload:
        return runUpload();
    case JobKind::Batch:
        return runBatch();
    }
}

void FtpClient::runListing() {
    ftp_.ListDirectory();
    if (!stillConnected())
        return;
    // The end message goes before the directory report, and onDirectoryChanged is not blocked by
    // ended_.
    endJob(true);
    onDirectoryChanged();
}

void FtpClient::runMakeDirectory() {
    ftp_.MakeDirectory(plan_.directoryName);
    if (stillConnected())
        endJob();
}

void FtpClient::runRename() {
    // This needs both -oldname and -newname to have values, since both are dereferenced unchecked.
    ftp_.RenameFile(*line_.oldName, *line_.newName);
    if (stillConnected())
        endJob();
}

void FtpClient::runChangeMode() {
    const std::string mode = *line_.modeText;
    // The mode text goes to the server as given. The reported value is that text read as a whole
    // number, or 666 when it is no number, such as "u+x".
    const auto number = sizeFrom(mode);
    for (const auto& object : plan_.objects) {
        reporter_.value(WM_SSH_CHANGE_PERMISSIONS, number.value_or(666));
        ftp_.ChangeMode(object, mode);
        if (!stillConnected())
            return;
    }
    endJob();
}

void FtpClient::runMove() {
    for (const auto& object : plan_.objects) {
        // Each object keeps its name and moves from the plan's remote path into the -target
        // folder.
        ftp_.RenameFile(joinRemote(plan_.remotePath, object), joinRemote(*line_.moveTarget, object));
        if (!stillConnected())
            return;
    }
    endJob();
}

void FtpClient::runCommand(const std::string& command) {
    // The reply arrives through onInfo, which prints it like any other info text.
    ftp_.SendCommand(command);
    if (stillConnected())
        endJob();
}

} // namespace velmora::trenko
