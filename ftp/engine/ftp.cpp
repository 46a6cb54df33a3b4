/*
 * Wires the three sockets' callbacks to the engine's handlers and runs the busy/ready cycle every
 * operation goes through. claim marks the component busy and clears result_; the operation's steps
 * then run and call finishOperation, which posts deliverReady through the reactor. deliverReady
 * clears busy, copies the result into lastResult_, then fires OnFtpReady, the operation's own
 * event and, after a quit, OnFtpQuit. refuse posts only the operation's event. Posted callbacks
 * hold a weak pointer to alive_, and in synchronous mode callers pump the reactor in 100 ms slices
 * until their event has come.
 */
#include "ftp/engine/ftp.hpp"

#include "ftp/engine/socket_errors.hpp"

namespace velmora::ftp {

TMFtp::TMFtp(Reactor& reactor) : reactor_(reactor), control_(reactor), data_(reactor), listener_(reactor) {
    control_.onLookupStarted = [this](const std::string& host) {
        raiseInfo(kInfoResolving, host);
    };
    control_.onResolved = [this](const std::string& address) {
        raiseInfo(kInfoResolved, address);
    };
    control_.onConnect = [this](int error) {
        controlConnected(error);
    };
    control_.onTimeout = [this] {
        endConnection(kErrTimedOut, "Connection timed out");
    };
    control_.onRead = [this] {
        readControl();
    };
    control_.onWrite = [this] {
        flushOutgoing();
    };
    control_.onClose = [this] {
        controlClosed();
    };
    control_.onTlsDone = [this](int error) {
        controlTlsDone(error);
    };

    // A failed data connect fails the transfer; a good one goes on to TLS when data is protected,
    // otherwise straight to dataOpened.
    data_.onConnect = [this](int error) {
        if (error != 0)
            failTransfer(kErrDataConnection, mapSocketError(error).addinfo);
        else
            dataConnectionReady();
    };
    data_.onTlsDone = [this](int error) {
        dataTlsDone(error);
    };
    data_.onTimeout = [this] {
        failTransfer(kErrDataConnection, "Connection timed out");
    };
    data_.onRead = [this] {
        readData();
    };
    data_.onWrite = [this] {
        sendUploadData();
    };
    data_.onClose = [this] {
        dataClosed();
    };

    listener_.onAccept = [this] {
        // Only the server we talk to may open the data connection.
        if (!data_.acceptFrom(listener_))
            return;
        // A stranger's connection is dropped but the listener stays open, so the server can still
        // connect afterwards.
        if (data_.peerAddress() != control_.peerAddress()) {
            data_.closeQuietly();
            return;
        }
        // After the first accepted connection from the server, the listener closes, so no second
        // connection is taken.
        listener_.closeQuietly();
        dataConnectionReady();
    };
}

TMFtp::~TMFtp() {
    // Once alive_ is reset, no posted callback's weak pointer can lock, so none of them touches
    // this object.
    alive_.reset();
    if (retryTimer_ != 0)
        reactor_.stopTimer(retryTimer_);
    if (watchdog_ != 0)
        reactor_.stopTimer(watchdog_);
    // Clearing onClose means a close reported while the members are torn down calls no handler on
    // this object.
    control_.onClose = nullptr;
    data_.onClose = nullptr;
}

bool TMFtp::SetAsynchronous(bool value) {
    // Changing mode while busy could leave a synchronous caller waiting on an operation that no
    // longer pumps.
    if (busy_)
        return false;
    asynchronous_ = value;
    return true;
}

void TMFtp::raiseInfo(int info, const std::string& addinfo) {
    if (OnFtpInfo)
        OnFtpInfo(*this, info, addinfo.empty() ? ftpInfoDefaultText(info) : addinfo);
}

void TMFtp::raiseError(int error, const std::string& addinfo) {
    lastErrorCode_ = error;
    // Only the first error of an operation is kept in result_; later errors still update
    // lastErrorCode_ and fire OnFtpError.
    if (result_.ok)
        result_ = FtpResult{false, error, addinfo};
    if (OnFtpError)
        OnFtpError(*this, error, addinfo);
}

std::string TMFtp::askFor(FtpNeed need, const std::string& current) {
    std::string value = current;
    // A non-empty current value is used as it stands; the handler is asked only when it is empty,
    // and may leave it empty.
    if (value.empty() && OnFtpNeedInfo)
        OnFtpNeedInfo(*this, need, value);
    return value;
}

bool TMFtp::claim(int operation) {
    // Not-connected is checked before busy, so a disconnected component reports that even while an
    // operation is running.
    if (!connected_ || !loggedIn_) {
        refuse(operation, "Not connected to the server", kInfoDisconnected);
        return false;
    }
    if (busy_) {
        refuse(operation, ftpInfoDefaultText(kInfoBusy), kInfoBusy);
        return false;
    }
    busy_ = true;
    // Resetting finishing_ lets finishOperation end this new claim exactly once.
    finishing_ = false;
    currentOperation_ = operation;
    lastErrorCode_ = 0;
    result_ = FtpResult{};
    if (OnFtpBusy)
        OnFtpBusy(*this);
    return true;
}

// A refused operation still ends: its own event fires (not OnFtpReady: the component's state is unchanged)
// and LastResult() says why.
void TMFtp::refuse(int operation, const std::string& text, int info) {
    if (info >= 0)
        raiseInfo(info, text);
    // The flag is shared with the posted callback so that a synchronous caller pumps until the
    // event has really been delivered.
    auto delivered = std::make_shared<bool>(false);
    reactor_.post([this, alive = std::weak_ptr<int>(alive_), operation, text, delivered] {
        if (!alive.lock())
            return;
        *delivered = true;
        // Error 0 with ok false is what marks a refusal rather than a failure.
        lastResult_ = FtpResult{false, 0, text};
        fireOperationEvent(operation);
    });
    if (!asynchronous_)
        while (!*delivered)
            reactor_.pumpOnce(std::chrono::milliseconds(100));
}

// Ends the claimed operation once; the events follow through the reactor, after every handler still running.
void TMFtp::finishOperation() {
    // Repeated calls from several failing paths do nothing until deliverReady has run.
    if (!busy_ || finishing_)
        return;
    finishing_ = true;
    replyHandler_ = nullptr;
    // quitPending_ is taken and cleared here, so OnFtpQuit goes with this one delivery only.
    const bool quit = std::exchange(quitPending_, false);
    reactor_.post(
        [this, alive = std::weak_ptr<int>(alive_), operation = currentOperation_, result = result_, quit] {
            if (alive.lock())
                deliverReady(operation, result, quit);
        });
}

void TMFtp::deliverReady(int operation, const FtpResult& result, bool quit) {
    // busy_ is cleared before any event fires, so a handler can start the next operation from
    // OnFtpReady or the operation's event.
    busy_ = false;
    finishing_ = false;
    currentOperation_ = kOpNone;
    lastResult_ = result;
    if (OnFtpReady)
        OnFtpReady(*this);
    fireOperationEvent(operation);
    if (quit && OnFtpQuit)
        OnFtpQuit(*this);
}

void TMFtp::fireOperationEvent(int operation) {
    auto fire = [this](const NotifyEvent& event) {
        if (event)
            event(*this);
    };
    switch (operation) {
    case kOpLogin:
        if (loggedIn_)
            fire(OnLoggedIn);
        return;
    case kOpChangeDirectory:
        return fire(OnDirectoryChanged);
    case kOpMakeDirectory:
        return fire(OnDirectoryCreated);
    case kOpRemoveDirectory:
        return fire(OnDirectoryDeleted);
    case kOpDeleteFile:
        return fire(OnFileDeleted);
    case kOpDownload:
        return fire(OnFileReceived);
    case kOpUpload:
        return fire(OnFileStored);
    case kOpListing:
        // The working lists become the public ones only at delivery; AllEntries holds the files
        // first, then the directories.
        fileEntries_.Assign(workingFiles_);
        directoryEntries_.Assign(workingDirectories_);
        allEntries_.Assign(workingFiles_);
        allEntries_.AppendFrom(workingDirectories_);
        return fire(OnListingDone);
    case kOpRename:
        return fire(OnFileRenamed);
    case kOpCommand:
        return fire(OnCommandDone);
    case kOpChmod:
        return fire(OnPermissionsChanged);
    case kOpFindObject:
        return fire(OnObjectFound);
    default:
        return;
    }
}

void TMFtp::failOperation(int error, const std::string& addinfo) {
    // A login step that fails ends the whole connection instead of just the operation.
    if (currentOperation_ == kOpLogin) {
        endConnection(error, addinfo);
        return;
    }
    raiseError(error, addinfo);
    abandonTransfer();
    finishOperation();
}

void TMFtp::waitUntilDone() {
    if (asynchronous_)
        return;
    while (busy_) {
        reactor_.pumpOnce(std::chrono::milliseconds(100));
        // While busy and connected, StopRequested is asked after each 100 ms slice; true ends the
        // connection with error kErrConnectionAborted.
        if (busy_ && connected_ && StopRequested && StopRequested())
            endConnection(kErrConnectionAborted, "Stopped by a signal");
    }
}

} // namespace velmora::ftp
