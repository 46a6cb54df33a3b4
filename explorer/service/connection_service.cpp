/*
 * Runs remote file jobs by starting an external client program for each job and turning the
 * messages that client posts back into Qt signals and progress-window updates. A public operation
 * such as Download, Upload or DeleteObjects checks readiness and writes the object list through
 * jobFiles_. It then builds a JobRequest from a copy of settings_ and passes it to runClient,
 * which builds the command line and calls startChild to spawn the process and watch its stderr and
 * its exit. The client reports through the message endpoint opened in the constructor:
 * handleMessage splits string from plain messages, fills listing records and counters, and
 * forwards values to an optional progress window whose handle arrives by WM_PROGRESS_APPLIES.
 * Under SSH, deletion, move, copy, rename, folder creation and property changes go through
 * plinkRunner_ instead of a child; setClientsDir registers the clients and reserves the job files
 * that later jobs write into.
 */
#include "explorer/service/connection_service.hpp"

#include "core/dates.hpp"
#include "core/list_file.hpp"
#include "core/mask.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "explorer/service/job_lists.hpp"
#include "explorer/service/listing_records.hpp"
#include "platform/folders.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/channel.hpp"

#include <QEventLoop>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::explorer {

using namespace protocol;

namespace {

// fromStdString reads the bytes as UTF-8.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// The current moment as a local day number; when the conversion yields nothing, 0.0 is used, and
// listing dates are judged against this value.
double localNow() {
    return core::localDayNumberFromUnixSeconds(std::time(nullptr)).value_or(0.0);
}

// Only the last 2048 bytes of a child's stderr are kept: after 3000 bytes have arrived, the first
// 952 have been dropped.
constexpr std::size_t kErrorTailBytes = 2048;

} // namespace

// Maps a state to its name by position; std::array::at throws std::out_of_range for a value above
// 5 instead of reading past the table.
QString processStateName(TProcessState state) {
    static const std::array<const char*, 6> names = {"Unknown", "Destroying", "Pending",
                                                     "Running", "Idle",       "Reserved"};
    return names.at(static_cast<std::size_t>(state));
}

// Looks the name up by enum position; the table holds 14 names, so oCopy (14) and oCheckout (15)
// fall past it and give "Unknown".
QString operationName(TOperation operation) {
    static const std::array<const char*, 14> names = {
        "Download",    "Upload",  "Delete", "Properties", "Create dir", "Rename",  "Move",
        "Change lock", "Listing", "Search", "Features",   "Help",       "Pending", "Thumbnails"};
    const auto index = static_cast<std::size_t>(operation);
    return index < names.size() ? names[index] : "Unknown";
}

// Gives the log prefix by enum position; oFeat and oHelp have an empty code, and oCopy and
// oCheckout, past the 14 entries, also give "".
QString operationLogCode(TOperation operation) {
    static const std::array<const char*, 14> codes = {"RECV ", "SEND ", "DELE ", "PROP ", "MKDIR ",
                                                      "REN ",  "MOVE ", "LOCK ", "LIST ", "SEAR ",
                                                      "",      "",      "WAIT ", "THUM "};
    const auto index = static_cast<std::size_t>(operation);
    return index < codes.size() ? codes[index] : "";
}

// A client this service started, with what watches it.
struct TConnectionService::Child {
    // Owns the started process; if it is still running when the service is destroyed, it is handed
    // to loop_.keepChild rather than dropped.
    platform::ChildProcess process;
    std::string program;
    // Watches the process's exit descriptor, which becomes readable once the process has ended.
    std::unique_ptr<QSocketNotifier> exitWatch;
    std::unique_ptr<QTimer> exitPoll; // when the kernel offers no pidfd
    std::unique_ptr<QSocketNotifier> errorWatch;
    // Rolling tail of the child's stderr, capped at kErrorTailBytes; its last line is added to the
    // unexpected-end message.
    std::string errorTail;
    // Holds the exit status once the child has been reaped; running() is true exactly while this
    // is empty.
    std::optional<int> status;
    // Single-shot timer set by endChildren that sends SIGKILL after the grace period if SIGTERM
    // did not end the child.
    std::unique_ptr<QTimer> killTimer;

    bool running() const { return !status.has_value(); }

    // Drains the pipe until read returns 0 at end of file or -1 when it is empty; startChild made
    // the descriptor non-blocking, so this loop never stalls the event loop. The tail is trimmed
    // after every chunk, so it never exceeds the cap.
    void readErrors() {
        if (!process.error())
            return;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(process.error().get(), buffer, sizeof buffer);
            if (got <= 0)
                break;
            errorTail.append(buffer, static_cast<std::size_t>(got));
            if (errorTail.size() > kErrorTailBytes)
                errorTail.erase(0, errorTail.size() - kErrorTailBytes);
        }
    }

    // The child's own descriptor names it even after it ended: a signal never reaches another process.
    void signal(int number) {
        // Once status is set the child has been reaped, so no signal is sent at all.
        if (!running())
            return;
        // With an exit descriptor the signal goes through pidfd_send_signal; otherwise it falls
        // back to kill by pid.
        if (process.exitFd() >= 0)
            ::syscall(SYS_pidfd_send_signal, process.exitFd(), number, nullptr, 0);
        else
            ::kill(process.pid(), number);
    }

    // Drops every notifier and timer, so no further callback reaches this Child; it is called once
    // the child has been reaped, and in the destructor before a running child is handed off.
    void stopWatching() {
        exitWatch.reset();
        exitPoll.reset();
        errorWatch.reset();
        killTimer.reset();
    }

    // Returns the text after the last line break of the trimmed tail, or the whole trimmed tail
    // when it has no line break; an empty tail gives an empty line.
    std::string lastErrorLine() const {
        const std::string text = core::trimmed(errorTail);
        const std::size_t lineStart = text.rfind('\n');
        return lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    }
};

// Every message sent to handle_ is passed to handleMessage. A handle of 0 means the endpoint could
// not be opened; the error is kept in setUpError_ and nothing is thrown.
TConnectionService::TConnectionService(ServiceLoop& loop, ServiceUserInterface* userInterface,
                                       QObject* parent)
    : QObject(parent), loop_(loop), userInterface_(userInterface) {
    const platform::OpenResult opened =
        loop_.loop().openEndpoint([this](platform::WindowHandle, const platform::WindowMessage& message) {
            return handleMessage(message);
        });
    handle_ = opened.handle;
    if (handle_ == 0)
        setUpError_ = q("Cannot open the job's message endpoint: " + opened.error);
}

// Closes the endpoint first, so no further client message reaches a service that is going away.
TConnectionService::~TConnectionService() {
    if (handle_ != 0)
        loop_.loop().closeEndpoint(handle_);
    // A progress window still attached to an unfinished job gets the same end message endJob
    // sends, waiting at most 2 s for it to answer.
    if (progressHandle_ != 0 && !jobEnded_)
        loop_.loop().send(progressHandle_, {WM_STD_ERR_CHAR, 0, 0, 0, {}}, std::chrono::milliseconds(2000));
    // Running children stop being watched and are handed to the loop, which keeps them after this
    // object is gone.
    for (auto& child : children_) {
        child->stopWatching();
        if (child->running())
            loop_.keepChild(std::move(child->process));
    }
}

// Clears the active client and the registry before rescanning, so a folder with fewer clients
// leaves none of the old ones registered. initialised_ ends true only when the folder holds the
// progress program.
void TConnectionService::setClientsDir(const std::filesystem::path& folder) {
    SetActiveService("");
    enabled_ = false;
    progressProgram_.reset();
    registry_.clear();
    initialised_ = false;
    clientsDir_ = folder;
    const ClientsFolderContents contents = scanClientsFolder(folder);
    for (const ServiceRegistry::Entry& entry : contents.services)
        RegisterService(entry.name, entry.client, entry.batchClient);
    if (contents.progressProgram) {
        progressProgram_ = contents.progressProgram;
        initialised_ = true;
    }
    // Job files are reserved only while none are held; a later call with another folder keeps the
    // first reservation.
    if (!jobFiles_ && !clientsDir_.empty()) {
        const auto folderMade = platform::ensurePrivateFolder(jobsFolderOf(clientsDir_));
        JobFiles::Reserved reserved = JobFiles::reserve(jobsFolderOf(clientsDir_));
        // A folder that could not be made is reported ahead of a failed reservation, although the
        // reservation is attempted either way.
        if (!folderMade.ok())
            setUpError_ = q(folderMade.error);
        else if (!reserved.files)
            setUpError_ = q(reserved.error);
        else
            jobFiles_ = std::move(reserved.files);
    }
}

// Each registration also makes the newest name the client's temporary service, so after a folder
// scan that is the last name scanned.
void TConnectionService::RegisterService(const std::string& name, const std::filesystem::path& clientPath,
                                         const std::filesystem::path& batchClient) {
    registry_.add({name, clientPath, batchClient});
    client_.setTmpService(name);
    emit OnRegisterService();
}

// The client, batch client and protocol are cleared first, so an unknown name (such as "") leaves
// no client active and enabled_ false. protocolType_ changes, and the signal is emitted, only when
// the name is found.
void TConnectionService::SetActiveService(const std::string& name) {
    client_.setClient({});
    client_.setBatchClient({});
    client_.setProtocol({});
    enabled_ = false;
    const auto entry = registry_.find(name);
    if (!entry)
        return;
    client_.setProtocol(entry->name);
    client_.setClient(entry->client);
    client_.setBatchClient(entry->batchClient);
    enabled_ = true;
    protocolType_ = protocolTypeOf(entry->name);
    emit OnSetActiveService();
}

// The type value indexes names directly: 0 gives "", and 1 to 3 give SSH, FTP and WEBDAV.
void TConnectionService::setProtocolType(TProtocolType type) {
    if (type == protocolType_)
        return;
    // Set to none first, so a type without a registered client leaves protocolType_ at
    // PT_NOT_IMPLEMENTED.
    protocolType_ = PT_NOT_IMPLEMENTED;
    static const std::array<const char*, 4> names = {"", "SSH", "FTP", "WEBDAV"};
    if (type == PT_NOT_IMPLEMENTED || !registry_.find(names[type])) {
        // No client of another protocol stays active under a type that has none.
        SetActiveService("");
        return;
    }
    // SetActiveService sets protocolType_ from the entry's name; the assignment after it makes it
    // exactly the requested type.
    SetActiveService(names[type]);
    protocolType_ = type;
}

// Counts any child not yet reaped, including one left in children_ from an earlier job.
bool TConnectionService::clientRunning() const {
    for (const auto& child : children_)
        if (child->running())
            return true;
    return false;
}

// Leaves completedBytes_ and currentFileBytes_ untouched; those restart when WM_SSH_SIZE_TOTAL
// arrives.
void TConnectionService::ResetCounters() {
    totalUploadSize_ = 0;
    processState_ = STATE_PENDING;
    busy_ = false;
    filesTransmitted_ = 0;
    filesTotal_ = 0;
    waitForNewListing_ = false;
    sftpEnabled_ = false;
    sizeTotal_ = 0;
    operation_ = oPending;
}

// Only true starts anything: active_ is true just for the length of ExecuteCommand, and the result
// tells whether a job started.
bool TConnectionService::setActive(bool active) {
    if (!active)
        return false;
    active_ = true;
    const bool started = ExecuteCommand();
    active_ = false;
    return started;
}

// Commands that need a value refuse an empty one before calling the operation. ecAbort acts but
// still returns false, because no job was started.
bool TConnectionService::ExecuteCommand() {
    switch (Command) {
    case ecListing:
        return Listing();
    case ecDownload:
        return Download();
    case ecSyncDownload:
        return SyncDownload(SyncDnlLevel);
    case ecUpload:
        return Upload();
    case ecSyncUpload:
        return SyncUpload(SyncUplLevel);
    case ecDelete:
        return DeleteObjects();
    case ecMove:
        return !NewLocation.isEmpty() && MoveObjects(NewLocation.toStdString());
    case ecRename:
        return !NewObjectName.isEmpty() && RenameObject(NewObjectName.toStdString());
    case ecCreateDirectory:
        return !NewObjectName.isEmpty() && CreateDirectory(NewObjectName.toStdString());
    case ecChangeProperties:
        return !NewProperties.isEmpty() && ChangeProperties(NewProperties.toStdString());
    case ecLock:
        return LockObjects();
    case ecUnlock:
        return UnlockObjects();
    case ecAbort:
        AbortClient();
        return false;
    case ecThumbnails:
        return LoadThumbnails();
    case ecNone:
        return false;
    }
    return false;
}

// Copies settings_ into the request, so later changes to settings_ do not alter a job that has
// been built. The temp folder is the local folder used when LocalPath is empty.
JobRequest TConnectionService::request(TOperation operation) const {
    JobRequest made;
    made.protocol = protocolType_;
    made.operation = operation;
    made.clientId = clientId();
    made.serviceHandle = handle_;
    made.settings = settings_;
    made.defaultLocalFolder = platform::tempFolder();
    return made;
}

// Succeeds only when the list was written and at least one name kept: with 3 objects of which all
// 3 were refused, it returns false. Each refused name is reported with its control characters
// escaped.
bool TConnectionService::writeJobList(const std::vector<std::string>& objects) {
    std::vector<std::string> refused;
    const std::string error = jobFiles_->writeList(objects, refused);
    for (const std::string& name : refused)
        emit OnSysMessage("Left out of the job, the name holds a line break or NUL: " +
                              q(core::withControlsEscaped(name)),
                          0);
    if (!error.empty()) {
        emit OnSysMessage(q(error), 0);
        return false;
    }
    return refused.size() < objects.size();
}

// Turns "" into "/" and "a/b" into "/a/b". It runs after the command has been built, so it affects
// later jobs and the paths built for plink.
void TConnectionService::normaliseRemotePath() {
    std::string& path = settings_.remotePath;
    if (path.empty())
        path = "/";
    else if (!path.starts_with('/'))
        path.insert(0, "/");
}

// The notes are shown first. The per-job flags are reset before the error check, so a refused
// command still ends through failStart and endJob with fresh state.
bool TConnectionService::runClient(JobRequest job) {
    const ClientCommand command = buildClientCommand(job);
    for (const std::string& note : command.notes)
        emit OnSysMessage(q(note), 0);
    jobEnded_ = false;
    errorSeen_ = false;
    aborted_ = false;
    endsExpected_ = 0;
    endsSeen_ = 0;
    if (!command.error.empty()) {
        failStart(q(command.error));
        return false;
    }
    normaliseRemotePath();
    // Holds only the job's arguments; the wrapped text goes to OnBeforeCommand.
    commandLine_ = q(command.argumentsText);
    emit OnBeforeCommand(q(client_.Client().string()), q(command.fullText));
    busy_ = true;
    // startChild's result is the job's result; if the start fails, it has already ended the job
    // through failStart.
    return startChild(client_.Client(), command.arguments, false);
}

// Unlike runClient, this resets no job flags, because the batch client runs inside a deletion job
// whose first client is already counted. A build error is only reported and does not end the job.
bool TConnectionService::runBatchClient(const BatchRequest& batch) {
    const ClientCommand command = buildBatchCommand(batch);
    if (!command.error.empty()) {
        emit OnError(q(command.error), processId_);
        return false;
    }
    normaliseRemotePath();
    commandLine_ = q(command.fullText);
    emit OnBeforeBatchCommand(q(client_.BatchClient().string()), q(command.fullText));
    busy_ = true;
    return startChild(client_.BatchClient(), command.arguments, true);
}

// The program path is argument zero. The password reaches the child only through the environment.
// Standard input and output are null because the client reports by messages; stderr is piped into
// the error tail, and the child starts in a new session.
bool TConnectionService::startChild(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments, bool batch) {
    platform::ProcessStart start;
    start.arguments.push_back(program.string());
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.extraEnvironment = clientEnvironment(settings_);
    // With no password to give, an inherited VELMORA_PASSWORD is removed from the child's
    // environment.
    if (start.extraEnvironment.empty())
        start.removedEnvironment.push_back("VELMORA_PASSWORD");
    start.workingFolder = clientsDir_;
    start.input = platform::ChildStream::Null;
    start.output = platform::ChildStream::Null;
    start.error = platform::ChildStream::Pipe;
    start.newSession = true;
    platform::StartResult started = platform::startProcess(start);
    const std::string name = program.filename().string();
    // A batch client that fails to start is reported, and ends the job only if no other child is
    // still running; the main client's failure goes through failStart.
    if (!started.child) {
        const QString text = "Unable to run " + q(name) + ": " + q(started.error);
        if (batch) {
            emit OnError(text, processId_);
            if (!clientRunning())
                endJob();
        } else {
            failStart(text);
        }
        return false;
    }
    auto child = std::make_unique<Child>();
    child->process = std::move(*started.child);
    child->program = name;
    // The lambdas hold this raw pointer; the notifiers and timers that call them belong to the
    // same Child, so they are destroyed with it.
    Child* watched = child.get();
    if (child->process.error()) {
        ::fcntl(child->process.error().get(), F_SETFL, O_NONBLOCK);
        child->errorWatch =
            std::make_unique<QSocketNotifier>(child->process.error().get(), QSocketNotifier::Read);
        connect(child->errorWatch.get(), &QSocketNotifier::activated, this,
                [watched] { watched->readErrors(); });
    }
    // The exit descriptor becomes readable when the process ends, which triggers childExited.
    if (child->process.exitFd() >= 0) {
        child->exitWatch = std::make_unique<QSocketNotifier>(child->process.exitFd(), QSocketNotifier::Read);
        connect(child->exitWatch.get(), &QSocketNotifier::activated, this,
                [this, watched] { childExited(watched); });
    } else {
        // Without an exit descriptor, the process is checked every 100 ms by a wait with a zero
        // timeout.
        child->exitPoll = std::make_unique<QTimer>();
        child->exitPoll->setInterval(100);
        connect(child->exitPoll.get(), &QTimer::timeout, this, [this, watched] {
            if (watched->process.waitFor(std::chrono::milliseconds(0)))
                childExited(watched);
        });
        child->exitPoll->start();
    }
    children_.push_back(std::move(child));
    // Each started child raises the count of ends that WM_SSH_CLIENT_ACTIVATED with value 0 must
    // reach before the job ends.
    ++endsExpected_;
    return true;
}

// The QPointer is checked after each signal, because a slot connected to OnError may destroy the
// service. The error dialog is shown only when ShowErrors is set and a user interface exists.
void TConnectionService::failStart(const QString& text) {
    busy_ = false;
    errorSeen_ = true;
    const QPointer<TConnectionService> alive(this);
    emit OnError(text, processId_);
    if (alive && ShowErrors && userInterface_)
        userInterface_->showError(text);
    if (alive)
        endJob();
}

// A second notification for a child that has already been reaped does nothing.
void TConnectionService::childExited(Child* child) {
    if (!child->running())
        return;
    const QPointer<TConnectionService> alive(this);
    // Messages the client posted before it ended come first.
    while (loop_.loop().pumpOnce(std::chrono::milliseconds(0)) && alive) {
    }
    if (!alive)
        return;
    child->readErrors();
    // tryWait usually succeeds because the notifier fired; the blocking wait only covers the case
    // where the status is not yet available.
    child->status = child->process.tryWait();
    if (!child->status)
        child->status = child->process.wait();
    child->stopWatching();
    const int status = *child->status;
    // Once the job has ended, only a non-zero status with no earlier error and no abort is
    // reported, with process id 0.
    if (jobEnded_) {
        if (status != 0 && !errorSeen_ && !aborted_) {
            errorSeen_ = true;
            emit OnError(q(child->program + " ended with exit status " + std::to_string(status)), 0);
        }
        return;
    }
    // Other children are still running, so the last of them to end closes the job.
    if (clientRunning())
        return;
    // An exit that comes before any end message, without an error or an abort, counts as
    // unexpected. A status above 128 is shown as a signal: 137 gives "signal 9".
    if (!aborted_ && !errorSeen_) {
        busy_ = false;
        errorSeen_ = true;
        std::string text = child->program + " ended unexpectedly (" +
                           (status > 128 ? "signal " + std::to_string(status - 128)
                                         : "exit status " + std::to_string(status)) +
                           ")";
        if (const std::string last = child->lastErrorLine(); !last.empty())
            text += ": " + last;
        emit OnError(q(text), processId_);
        if (!alive)
            return;
    }
    endJob();
}

// Runs at most once per job because of jobEnded_. OnUnregisterClient may destroy the service, so
// the progress window gets its end message only if the service survives, and then the process id
// is cleared.
void TConnectionService::endJob() {
    if (jobEnded_)
        return;
    jobEnded_ = true;
    busy_ = false;
    const QPointer<TConnectionService> alive(this);
    processState_ = STATE_DESTROYING;
    emit OnUnregisterClient();
    if (!alive)
        return;
    tellProgress(WM_STD_ERR_CHAR, 0, 0);
    processId_ = 0;
    emit OnClientProcess(0, 0);
}

// Each running child gets SIGTERM now and SIGKILL after abortGrace_ ms; a child that exits in the
// meantime is not signalled again, because signal checks running().
void TConnectionService::endChildren() {
    for (auto& child : children_) {
        if (!child->running())
            continue;
        child->signal(SIGTERM);
        child->killTimer = std::make_unique<QTimer>();
        child->killTimer->setSingleShot(true);
        Child* target = child.get();
        connect(child->killTimer.get(), &QTimer::timeout, this, [target] { target->signal(SIGKILL); });
        child->killTimer->start(abortGrace_);
    }
}

// A running plink command is aborted by its own runner and nothing else is touched. Otherwise
// aborted_ keeps the coming exit from being reported as unexpected.
void TConnectionService::AbortClient() {
    if (plinkRunning_ && plinkRunner_) {
        plinkRunner_->abort();
        return;
    }
    aborted_ = true;
    endChildren();
    busy_ = false;
    // An attached progress window is told to abort; without one, OnUserAborted is emitted.
    if (progressHandle_ != 0) {
        tellProgress(WM_SSH_ABORT_PROCESS, 0, 0);
    } else {
        emit OnUserAborted(processId_);
    }
    // With nothing left running the job ends now; otherwise childExited ends it when the last
    // child exits.
    if (!clientRunning())
        endJob();
}

// Does nothing without an attached progress window.
void TConnectionService::tellProgress(std::uint32_t id, std::int64_t wParam, std::int64_t lParam) {
    if (progressHandle_ != 0)
        deliverToProgress({id, wParam, lParam, 0, {}});
}

void TConnectionService::deliverToProgress(const platform::WindowMessage& message) {
    // A window that has gone or does not answer in time is given up for the rest of the job:
    // the explorer would otherwise wait for it again at every message of the client.
    if (!loop_.loop().send(progressHandle_, message, progressTimeout_).delivered)
        progressHandle_ = 0;
}

// The client's process id travels as lParam with every forwarded value.
void TConnectionService::forward(std::uint32_t id, std::int64_t value) {
    tellProgress(id, value, processId_);
}

// Sends the text as WM_COPYDATA with the message id in the wParam slot, shortened by core::cutUtf8
// to kPluvikTextLimit.
void TConnectionService::relay(std::uint32_t id, const std::string& text) {
    if (progressHandle_ == 0)
        return;
    platform::WindowMessage message{WM_COPYDATA, id, 0, 0,
                                    std::string(core::cutUtf8(text, kPluvikTextLimit))};
    deliverToProgress(message);
}

// Starts the progress program with the operation name, this endpoint's handle, the client id and
// the mode. It is handed to the loop and never becomes a job child, so it does not count toward
// endsExpected_.
void TConnectionService::startProgressWindow(const char* operationName) {
    if (!progressProgram_)
        return;
    // Cleared before the window can announce itself, so handleMessage does not answer its
    // WM_PROGRESS_APPLIES as though it came too late.
    jobEnded_ = false;
    platform::ProcessStart start;
    start.arguments = {progressProgram_->string(), operationName, std::to_string(handle_),
                       std::to_string(clientId()), std::to_string(ProgressMode)};
    start.input = platform::ChildStream::Null;
    start.removedEnvironment.push_back("VELMORA_PASSWORD");
    platform::StartResult started = platform::startProcess(start);
    if (!started.child) {
        const QString text = "Unable to run " + q(std::string(kProgressProgram)) + ": " + q(started.error);
        emit OnSysMessage(text, 0);
        return;
    }
    loop_.keepChild(std::move(*started.child));
    // Until the window has announced itself (or 3 s), then a moment, so that it sees the job from its start.
    QEventLoop waiting;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &waiting, &QEventLoop::quit);
    const auto attached =
        connect(this, &TConnectionService::OnControllerAttached, &waiting, &QEventLoop::quit);
    limit.start(3000);
    // The first wait is skipped when a window is already attached. The nested loop still delivers
    // endpoint messages, so WM_PROGRESS_APPLIES can be handled inside it and emit
    // OnControllerAttached.
    if (progressHandle_ == 0)
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(attached);
    // The second, 50 ms wait always runs, whether the window came or the 3 s ran out.
    limit.start(50);
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
}

// Clears the previous records and fixes one listing moment, so every line of this listing is dated
// against the same time. It neither resets the counters nor starts a progress window.
bool TConnectionService::Listing() {
    if (!ready())
        return false;
    listedFiles_.Clear();
    listedDirectories_.Clear();
    listingNow_ = localNow();
    listingParser_.emplace(listingNow_);
    emit OnBeforeListing();
    operation_ = oListing;
    return runClient(request(oListing));
}

// Refuses when the service is not ready, the list is empty or the protocol does not allow the
// operation. Filters work in place on the caller's list, so names they drop also leave
// remoteObjects_ or localObjects_; thumbnails use the download filter.
std::optional<JobRequest> TConnectionService::objectsJob(TOperation operation,
                                                         std::vector<std::string>& objects, bool allowed) {
    if (!ready() || objects.empty() || !allowed)
        return std::nullopt;
    if (operation == oDownload || operation == oThumbnails)
        applyTransferFilter(FilterDirection::Download, settings_.downloadFilter, clientsDir_, objects);
    else if (operation == oUpload)
        applyTransferFilter(FilterDirection::Upload, settings_.uploadFilter, clientsDir_, objects);
    if (!writeJobList(objects))
        return std::nullopt;
    JobRequest job = request(operation);
    job.listFile = jobFiles_->listFile();
    return job;
}

// A level of -1 leaves syncLevel unset, so no " -s N" is added.
bool TConnectionService::Download() {
    return SyncDownload(-1);
}

bool TConnectionService::SyncDownload(int level) {
    auto job = objectsJob(oDownload, remoteObjects_, true);
    if (!job)
        return false;
    // The counters are reset only after the list has been written, so a refused job leaves the
    // previous job's counters as they were.
    ResetCounters();
    emit OnBeforeDownload();
    startProgressWindow("Download");
    operation_ = oDownload;
    waitForNewListing_ = false;
    if (level >= 0)
        job->syncLevel = level;
    return runClient(std::move(*job));
}

// Works like a download but opens no progress window.
bool TConnectionService::LoadThumbnails() {
    auto job = objectsJob(oThumbnails, remoteObjects_, true);
    if (!job)
        return false;
    ResetCounters();
    emit OnBeforeDownload();
    operation_ = oThumbnails;
    waitForNewListing_ = false;
    return runClient(std::move(*job));
}

bool TConnectionService::Upload() {
    return SyncUpload(-1);
}

// The files and bytes are counted locally before the start; the byte total is sent to the progress
// window once it attaches. A finished upload asks for a new listing.
bool TConnectionService::SyncUpload(int level) {
    auto job = objectsJob(oUpload, localObjects_, true);
    if (!job)
        return false;
    ResetCounters();
    const UploadCount count = countUpload(localObjects_);
    filesTotal_ = count.files;
    totalUploadSize_ = count.bytes;
    emit OnBeforeUpload();
    startProgressWindow("Upload");
    operation_ = oUpload;
    waitForNewListing_ = true;
    if (level >= 0)
        job->syncLevel = level;
    return runClient(std::move(*job));
}

// Under SSH the selected names, joined to the current remote folder, go to plink; other protocols
// run the client with a progress window.
bool TConnectionService::DeleteObjects() {
    if (protocolType_ == PT_SSH)
        return ready() && !remoteObjects_.empty() &&
               runPlink(PlinkKind::Deletion, deleteCommand(remotePaths()));
    auto job = objectsJob(oDelete, remoteObjects_, true);
    if (!job)
        return false;
    ResetCounters();
    emit OnBeforeDelete();
    startProgressWindow("Delete");
    operation_ = oDelete;
    waitForNewListing_ = true;
    return runClient(std::move(*job));
}

// Under SSH the target is joined to the current remote folder; other protocols hand the target to
// the client as given. The counters are not reset.
bool TConnectionService::MoveObjects(const std::string& target) {
    if (protocolType_ == PT_SSH) {
        if (!ready() || remoteObjects_.empty())
            return false;
        emit OnBeforeMove();
        return runPlink(PlinkKind::Moving,
                        moveCommand(remotePaths(), remotePathOf(settings_.remotePath, target)));
    }
    auto job = objectsJob(oMove, remoteObjects_, true);
    if (!job)
        return false;
    emit OnBeforeMove();
    waitForNewListing_ = true;
    operation_ = oMove;
    job->target = target;
    return runClient(std::move(*job));
}

// Copying is allowed only under SSH and WebDAV; any other protocol is refused through objectsJob's
// allowed flag. It emits OnBeforeMove as moving does.
bool TConnectionService::CopyObjects(const std::string& target) {
    if (protocolType_ == PT_SSH) {
        if (!ready() || remoteObjects_.empty())
            return false;
        emit OnBeforeMove();
        return runPlink(PlinkKind::Copying,
                        copyCommand(remotePaths(), remotePathOf(settings_.remotePath, target)));
    }
    auto job = objectsJob(oCopy, remoteObjects_, protocolType_ == PT_DAV);
    if (!job)
        return false;
    emit OnBeforeMove();
    waitForNewListing_ = true;
    operation_ = oCopy;
    job->target = target;
    return runClient(std::move(*job));
}

// OnBeforeRename is emitted even for a refused rename. It needs exactly one selected object and a
// different name: renaming "a" to "a" is refused.
bool TConnectionService::RenameObject(const std::string& newName) {
    emit OnBeforeRename();
    if (!ready() || newName.empty() || remoteObjects_.size() != 1 || remoteObjects_.front() == newName)
        return false;
    if (protocolType_ == PT_SSH)
        return runPlink(PlinkKind::Renaming,
                        renameCommand(remotePathOf(settings_.remotePath, remoteObjects_.front()),
                                      remotePathOf(settings_.remotePath, newName)));
    waitForNewListing_ = true;
    operation_ = oRename;
    JobRequest job = request(oRename);
    job.oldName = remoteObjects_.front();
    job.newName = newName;
    return runClient(std::move(job));
}

// useMkCol_ is set before any check. The name is asked from the user interface, and a cancelled or
// empty answer starts nothing.
bool TConnectionService::CreateDirectory(const std::string& name) {
    useMkCol_ = true;
    if (!ready() || !userInterface_)
        return false;
    if (protocolType_ == PT_SSH) {
        const auto entered =
            userInterface_->askText("Create directory in " + q(settings_.remotePath), "Name", q(name));
        if (!entered || entered->isEmpty())
            return false;
        return runPlink(PlinkKind::Mkdir,
                        makeFolderCommand(remotePathOf(settings_.remotePath, entered->toStdString()), {}));
    }
    const auto entered = userInterface_->askText("Create directory", "Name", q(name));
    if (!entered || entered->isEmpty())
        return false;
    // The entered name replaces localObjects_, which MakeCollection sends as the folders to make.
    localObjects_ = {entered->toStdString()};
    return MakeCollection();
}

// One file and one byte are set as totals, so the progress shows a single item.
bool TConnectionService::MakeCollection() {
    if (!ready() || localObjects_.empty())
        return false;
    ResetCounters();
    filesTotal_ = 1;
    totalUploadSize_ = 1;
    emit OnBeforeUpload();
    operation_ = oCreateDir;
    waitForNewListing_ = true;
    JobRequest job = request(oCreateDir);
    job.newFolders = localObjects_;
    return runClient(std::move(job));
}

// Refused under SSH, where PlinkChangeProperties is used instead.
bool TConnectionService::ChangeProperties(const std::string& properties) {
    emit OnBeforeChangeProperties();
    return changeObjects(properties, false, protocolType_ != PT_SSH);
}

// Only WebDAV allows locking; an owner that lockValue refuses stops the job before any list is
// written.
bool TConnectionService::LockObjects() {
    const auto value = lockValue(LockOwner);
    if (!value) {
        emit OnSysMessage("The lock owner cannot hold \"|\" or a line break", 0);
        return false;
    }
    return changeObjects(*value, true, protocolType_ == PT_DAV);
}

bool TConnectionService::UnlockObjects() {
    return changeObjects(unlockValue(), true, protocolType_ == PT_DAV);
}

// quoted tells the command builder to set the value in double quotes.
bool TConnectionService::changeObjects(const std::string& value, bool quoted, bool allowed) {
    auto job = objectsJob(oProperties, remoteObjects_, allowed);
    if (!job)
        return false;
    waitForNewListing_ = true;
    operation_ = oProperties;
    job->properties = value;
    job->propertiesQuoted = quoted;
    return runClient(std::move(*job));
}

// The mask is kept so that WM_ITEM_FOUND results can be filtered by name.
bool TConnectionService::SearchObjects(const std::string& mask) {
    if (!ready() || protocolType_ == PT_SSH)
        return false;
    searchMask_ = mask;
    ResetCounters();
    operation_ = oSearch;
    waitForNewListing_ = false;
    JobRequest job = request(oSearch);
    job.searchMask = mask;
    return runClient(std::move(job));
}

// Only FTP offers this job.
bool TConnectionService::ShowFeatures() {
    if (!ready() || protocolType_ != PT_FTP)
        return false;
    ResetCounters();
    operation_ = oFeat;
    waitForNewListing_ = false;
    return runClient(request(oFeat));
}

// Only FTP offers this job.
bool TConnectionService::ShowClientHelp() {
    if (!ready() || protocolType_ != PT_FTP)
        return false;
    ResetCounters();
    operation_ = oHelp;
    waitForNewListing_ = false;
    return runClient(request(oHelp));
}

// Joins each selected name to the current remote folder.
std::vector<std::string> TConnectionService::remotePaths() const {
    std::vector<std::string> paths;
    for (const std::string& name : remoteObjects_)
        paths.push_back(remotePathOf(settings_.remotePath, name));
    return paths;
}

// OnBeforeChangeProperties is emitted before the checks, so listeners hear of a change that may be
// refused.
bool TConnectionService::PlinkChangeProperties(const PropertiesChange& change) {
    emit OnBeforeChangeProperties();
    if (!ready() || remoteObjects_.empty() || protocolType_ != PT_SSH)
        return false;
    return runPlink(PlinkKind::Chmod, changePropertiesCommand(remotePaths(), change));
}

// The text tables are indexed by PlinkKind and hold six entries each. A busy runner is reported by
// its busy text, and OnError gets that text without its first two characters.
bool TConnectionService::runPlink(PlinkKind kind, const RemoteCommand& command) {
    static const std::array<const char*, 6> beginTexts = {"PLINK DELETION", "PLINK MOVING",  "PLINK RENAMING",
                                                          "PLINK CHMOD",    "PLINK COPYING", "PLINK MKDIR"};
    static const std::array<const char*, 6> doneTexts = {"DELETION DONE", "MOVING DONE",  "RENAMING DONE",
                                                         "CHMOD DONE",    "COPYING DONE", "MKDIR DONE"};
    if (!plinkRunner_)
        return false;
    if (plinkRunner_->busy()) {
        // The running command stays as it is.
        emit OnPLinkMessage(TPLinkConnection::busyText());
        emit OnError(TPLinkConnection::busyText().mid(2), 0);
        return false;
    }
    if (!command.error.empty()) {
        emit OnError(q(command.error), 0);
        return false;
    }
    TPLinkConnection& runner = *plinkRunner_;
    // The runner gets its connection, key file and key acceptance settings from settings_ before
    // every run.
    runner.Settings = {
        settings_.host,       settings_.port,    settings_.username,      settings_.password,      true,
        settings_.useKeyFile, settings_.keyFile, settings_.acceptNewKeys, settings_.acceptDiffKeys};
    const auto index = static_cast<std::size_t>(kind);
    jobEnded_ = false;
    errorSeen_ = false;
    // These connections are kept so they can be removed at the end or on a failed start, and a
    // later run does not fire these lambdas twice.
    plinkConnections_ = {
        connect(&runner, &TPLinkConnection::OnBegin, this,
                [this, index] {
                    emit OnPlinkBegin();
                    emit OnInput(beginTexts[index], processId_);
                }),
        connect(&runner, &TPLinkConnection::OnLine, this,
                [this](const QString& line) { emit OnPLinkMessage(line); }),
        connect(&runner, &TPLinkConnection::OnMessage, this,
                [this](const QString& text) { emit OnPLinkMessage(text); }),
        connect(&runner, &TPLinkConnection::OnEnd, this,
                [this, index, kind](const QString& error) {
                    // Disconnects all four connections, this one included, before any signal can
                    // start another run.
                    for (const auto& connection : plinkConnections_)
                        disconnect(connection);
                    plinkConnections_.clear();
                    plinkRunning_ = false;
                    busy_ = false;
                    const QPointer<TConnectionService> alive(this);
                    emit OnPlinkEnd();
                    if (!error.isEmpty()) {
                        errorSeen_ = true;
                        emit OnError(error, 0);
                    } else if (alive) {
                        emit OnInput(doneTexts[index], processId_);
                    }
                    // Every command except copying asks for a new listing, whether it succeeded or
                    // not.
                    if (alive && kind != PlinkKind::Copying)
                        emit OnNeedListing();
                    if (!alive)
                        return;
                    // Marks the job ended directly; unlike endJob, this sends no
                    // OnUnregisterClient and no progress message.
                    jobEnded_ = true;
                    emit OnClientProcess(0, 0);
                }),
    };
    plinkRunning_ = true;
    busy_ = true;
    // A refused start undoes the connections and the busy flags, so the runner can be used again.
    if (!runner.run(command)) {
        for (const auto& connection : plinkConnections_)
            disconnect(connection);
        plinkConnections_.clear();
        plinkRunning_ = false;
        busy_ = false;
        return false;
    }
    return true;
}

// receiveMessage decodes the raw message, and one it cannot read is answered with 0. Exceptions
// from the handlers become OnSpecialMessage texts starting with "! ", so none escapes into the
// loop; the answer is always 0.
std::int64_t TConnectionService::handleMessage(const platform::WindowMessage& raw) {
    try {
        const auto message = receiveMessage(raw);
        if (!message)
            return 0;
        if (message->id == WM_PROGRESS_APPLIES && jobEnded_) {
            // A window that came too late for its job is told at once that the job is over.
            loop_.loop().send(static_cast<platform::WindowHandle>(message->value),
                              {WM_STD_ERR_CHAR, 0, 0, 0, {}}, std::chrono::milliseconds(2000));
            return 0;
        }
        // After the job has ended, every other message is dropped.
        if (jobEnded_)
            return 0;
        if (message->isString)
            handleString(*message);
        else
            handlePlain(*message);
    } catch (const std::exception& error) {
        emit OnSpecialMessage(QString("! ") + error.what(), processId_);
    } catch (...) {
        emit OnSpecialMessage("! A message could not be handled", processId_);
    }
    return 0;
}

// Every string message is first emitted as OnStringMessage; the QPointer guards against a slot
// that destroys the service.
void TConnectionService::handleString(const ReceivedMessage& message) {
    const QPointer<TConnectionService> alive(this);
    const QString text = q(message.text);
    emit OnStringMessage(text, processId_);
    if (!alive)
        return;
    switch (message.id) {
    case WM_STD_OUT_CHAR:
        // Non-empty output lines are parsed as listing records, and every line is echoed through
        // OnInput.
        if (!message.text.empty())
            readListingLine(message.text);
        emit OnInput(text, processId_);
        break;
    case WM_STD_ERR_CHAR:
        // An error line ends the busy state; the progress window gets wParam 1 here, where the
        // normal end sends 0.
        busy_ = false;
        errorSeen_ = true;
        tellProgress(WM_STD_ERR_CHAR, 1, 0);
        emit OnError(text, processId_);
        if (alive && ShowErrors && userInterface_)
            userInterface_->showError(text);
        break;
    case WM_STATS_CHAR:
        // Reports the counts as they stood before this file name is counted.
        emit OnSpecialMessage("! Files -> " + QString::number(filesTransmitted_) +
                                  ", Total: " + QString::number(filesTotal_),
                              processId_);
        relay(WM_STATS_CHAR, message.text);
        // The bytes of the previous file are added to the completed total when the next name
        // arrives.
        completedBytes_ += currentFileBytes_;
        // A name repeated back to back counts once. filesTotal_ is raised to at least 1, so the
        // progress never shows a count out of zero.
        if (text != currentFile_) {
            currentFile_ = text;
            emit OnFileName(text, processId_);
            ++filesTransmitted_;
            if (filesTotal_ == 0)
                filesTotal_ = 1;
            tellProgress(WM_SEND_FILENAME, filesTransmitted_, filesTotal_);
        }
        break;
    case WM_SSH_DIRECTORY_CHANGED:
        emit OnDirectoryChanged(text, processId_);
        break;
    case WM_STATS_CHAR_DIR:
        relay(message.id, message.text);
        emit OnDirName(text, processId_);
        break;
    case WM_FILE_ADDED:
        relay(message.id, message.text);
        emit OnFileAdded(text, processId_);
        break;
    case WM_DIRECTORY_ADDED:
        relay(message.id, message.text);
        emit OnDirectoryAdded(text, processId_);
        break;
    case WM_DIRECTORY_REVERTED:
        emit OnDirRevert(text, processId_);
        break;
    case WM_ITEM_FOUND: {
        // The path is the text up to the first '?', and the name is the part after its last '/':
        // "/a/b.txt?x" gives "b.txt", which is matched against the search mask. The full text is
        // what gets emitted.
        std::string path = message.text.substr(0, message.text.find('?'));
        const std::size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (core::matchesMask(name, searchMask_))
            emit OnItemFound(text, processId_);
        break;
    }
    default:
        break;
    }
}

// WebDAV lines and FTP lines have separate parsers. The FTP parser is created on demand when
// output arrives without Listing(); listingNow_ then keeps its earlier value.
void TConnectionService::readListingLine(const std::string& line) {
    std::optional<ftp::MFtpFileInfo> record;
    if (protocolType_ == PT_DAV) {
        record = davListingRecord(line);
    } else {
        if (!listingParser_)
            listingParser_.emplace(localNow());
        record = ftpListingRecord(*listingParser_, settings_.serverType, line, listingNow_);
    }
    if (!record)
        return;
    // A record goes into either the directory list or the file list, never both.
    if (isDirectoryRecord(*record))
        listedDirectories_.Add(std::move(*record));
    else
        listedFiles_.Add(std::move(*record));
}

// Most progress values are forwarded to the window with the process id as lParam before being
// emitted.
void TConnectionService::handlePlain(const ReceivedMessage& message) {
    const QPointer<TConnectionService> alive(this);
    const std::int64_t value = message.value;
    switch (message.id) {
    case WM_STATS_SIZE:
        forward(message.id, value);
        emit OnFileSize(value, processId_);
        emit OnSpecialMessage("! WM_STATS_SIZE -> " + QString::number(value), processId_);
        break;
    case WM_STATS_PERCENT:
        forward(message.id, value);
        percentsDone_ = value;
        emit OnPercentsDone(value, processId_);
        break;
    case WM_STATS_ELAPSED:
        forward(message.id, value);
        emit OnTimeElapsed(value, processId_);
        break;
    case WM_STATS_ETA:
        forward(message.id, value);
        emit OnEstimatedRecieved(value, processId_);
        break;
    case WM_STATS_RATEBS:
        forward(message.id, value);
        emit OnBitRateRecieved(value, processId_);
        break;
    case WM_STATS_DONE:
        // Holds the amount done for the current file; it is added to completedBytes_ when the next
        // file name arrives.
        currentFileBytes_ = value;
        forward(message.id, value);
        emit OnDoneRecieved(value, processId_);
        emit OnSpecialMessage("! WM_STATS_DONE -> " + QString::number(value), processId_);
        break;
    case WM_SSH_SIZE_TOTAL:
        // A new total restarts both byte counters.
        sizeTotal_ = value;
        completedBytes_ = 0;
        currentFileBytes_ = 0;
        forward(message.id, value);
        emit OnTotalSize(value, processId_);
        emit OnSpecialMessage("! WM_SSH_SIZE_TOTAL -> " + QString::number(value), processId_);
        break;
    case WM_SSH_FILES_TOTAL:
        // Not forwarded; the progress window gets a file total only from runDeletionBatch.
        filesTotal_ = value;
        emit OnFileCount(value, processId_);
        break;
    case WM_SSH_DIRS_TOTAL:
        forward(message.id, value);
        emit OnDirsCountRecieved(value, processId_);
        break;
    case WM_SSH_CREATE_DIRS:
        forward(message.id, value);
        break;
    case WM_SSH_CHANGE_PERMISSIONS:
        forward(message.id, value);
        emit OnChangePermissions(value, processId_);
        break;
    // Ends a transfer with its error count. A job that changed remote content asks for exactly one
    // new listing, because the flag is cleared before the signal.
    case WM_RET_ERR_CNT:
        tellProgress(WM_RET_ERR_CNT, value, 0);
        busy_ = false;
        emit OnFileDone(value, message.clientId);
        if (alive && waitForNewListing_) {
            waitForNewListing_ = false;
            operation_ = oPending;
            emit OnNeedListing();
        }
        break;
    case WM_LS_RET_ERR_CNT:
        operation_ = oPending;
        busy_ = false;
        emit OnListingDone(value, processId_);
        break;
    // Acts like AbortClient but does not tell the progress window and does not end the job; the
    // children's exits do that.
    case WM_USER_ABORT_NOTIFY:
        aborted_ = true;
        endChildren();
        busy_ = false;
        emit OnUserAborted(processId_);
        break;
    case WM_PROGRESS_APPLIES:
        // The value is the window's handle, and 0 leaves no window attached. The window learns the
        // client's process id and, for uploads, the byte total counted beforehand.
        progressHandle_ = static_cast<platform::WindowHandle>(value);
        if (progressHandle_ != 0) {
            tellProgress(WM_CLIENT_HANDLE, 0, processId_);
            if (totalUploadSize_ != 0)
                tellProgress(WM_SSH_SIZE_TOTAL, totalUploadSize_, 0);
        }
        // This signal also ends startProgressWindow's first wait.
        emit OnControllerAttached(value, processId_);
        break;
    case WM_SFTP_AVAILABLE:
        sftpEnabled_ = true;
        emit OnSFTPAvailable(value, message.clientId);
        break;
    case WM_MDTM_FAILED:
        // The progress window gets the normal end message when the modification time query fails.
        tellProgress(WM_STD_ERR_CHAR, 0, 0);
        emit OnMdtmFailed();
        break;
    case WM_SERVER_DETECTED:
        emit OnServerDetected(value, message.clientId);
        break;
    case WM_SSH_DIFF_KEY:
        emit OnDiffkey(value, message.clientId);
        break;
    case WM_SSH_NEW_KEY:
        emit OnNewKey(value, message.clientId);
        break;
    case WM_SSH_FILES_READY:
        // A non-zero value starts the batch deletion from the lists the client wrote.
        emit OnFileListCreated(value, processId_);
        if (alive && value != 0)
            runDeletionBatch(message.clientId);
        break;
    case WM_SSH_CLIENT_ACTIVATED:
        // A non-zero value is the client's process id. A zero value is one client's end, and the
        // job ends when those ends reach the number of children started: with a main and a batch
        // client, endsExpected_ is 2, so the first zero does not end the job.
        if (value != 0) {
            processId_ = value;
            processState_ = STATE_RUNNING;
            emit OnRegisterClient();
            if (alive && progressHandle_ != 0)
                tellProgress(WM_CLIENT_HANDLE, 0, processId_);
            if (alive)
                emit OnClientProcess(value, processId_);
        } else if (++endsSeen_ >= endsExpected_) {
            endJob();
        }
        break;
    default:
        break;
    }
}

// Acts only during an SSH delete job and only once per job through scriptWritten_. dirs.txt must
// exist; a missing files.txt counts as an empty list.
void TConnectionService::runDeletionBatch(std::int64_t messageClientId) {
    if (operation_ != oDelete || protocolType_ != PT_SSH || scriptWritten_) {
        emit OnSysMessage("Ignored a removal list that this job did not ask for", 0);
        return;
    }
    const auto directories = core::readListFile(clientsDir_ / "dirs.txt");
    if (!directories) {
        filesTotal_ = 0;
        emit OnError("The removal list dirs.txt is missing; nothing was removed", processId_);
        return;
    }
    const DeletionScript script = buildDeletionScript(
        *directories, core::readListFile(clientsDir_ / "files.txt").value_or(std::vector<std::string>{}));
    // The file total comes from the script, so the progress window counts the files the script
    // removes.
    filesTotal_ = script.fileCount;
    if (const std::string error = jobFiles_->writeScript(script.lines); !error.empty()) {
        emit OnError(q(error), processId_);
        return;
    }
    scriptWritten_ = true;
    emit OnInput("!Batch file: " + q(jobFiles_->scriptFile().string()), processId_);
    for (const std::string& line : script.lines)
        emit OnInput("> " + q(line), processId_);
    tellProgress(WM_SSH_FILES_TOTAL, filesTotal_, 0);
    BatchRequest batch;
    // The batch client uses the client id carried by the message that announced the lists.
    batch.clientId = static_cast<std::uint32_t>(messageClientId);
    batch.serviceHandle = handle_;
    batch.settings = settings_;
    batch.script = jobFiles_->scriptFile();
    (void)runBatchClient(batch);
}

} // namespace velmora::explorer
