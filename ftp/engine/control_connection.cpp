/*
 * Runs TMFtp's control connection: connecting with retries, sending commands, reading replies and
 * watching for timeouts. An attempt picks the proxy or the server, and controlConnected then waits
 * for the greeting. Each sendCommand or expectReply fills the single handler slot that the next
 * complete reply is passed to. readControl queues complete replies and handleQueuedLines hands
 * them on in order, while a watchdog timer runs checkInactivity. Failures go through endConnection
 * to controlClosed, which either schedules another attempt during login or finishes the operation.
 */
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"
#include "ftp/engine/socket_errors.hpp"

#include <algorithm>
#include <array>

namespace velmora::ftp {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

constexpr auto kWatchdogPeriod = std::chrono::milliseconds(200);
// How long a data connection may outlive the server's failure reply to its transfer.
constexpr auto kDataEndAfterFailureReply = std::chrono::seconds(2);

// "2 s" for whole seconds, else "1500 ms".
std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

} // namespace

void TMFtp::Connect() {
    // A second Connect during an operation changes no session state. It only reports busy and
    // records that result.
    if (busy_) {
        raiseInfo(kInfoBusy);
        lastResult_ = FtpResult{false, 0, ftpInfoDefaultText(kInfoBusy)};
        return;
    }
    // startConnectAttempt decrements first, so Retries = 2 gives three attempts. retriesLeft_ runs
    // 1, 0, -1, and only the attempt that leaves it at -1 gets no retry.
    retriesLeft_ = Retries;
    busy_ = true;
    finishing_ = false;
    currentOperation_ = kOpLogin;
    result_ = FtpResult{};
    if (OnFtpBusy)
        OnFtpBusy(*this);
    startConnectAttempt();
    waitUntilDone();
}

void TMFtp::Disconnect() {
    // Set before closing, so that controlClosed treats the close as expected and schedules no
    // retry.
    closingByUser_ = true;
    if (retryTimer_ != 0)
        reactor_.stopTimer(retryTimer_);
    retryTimer_ = 0;
    if (control_.isOpen())
        control_.close(); // runs controlClosed()
    else if (busy_ && currentOperation_ == kOpLogin)
        controlClosed(); // a lookup or a reconnect wait was in progress
    waitUntilDone();
}

void TMFtp::startConnectAttempt() {
    retryTimer_ = 0;
    closingByUser_ = false;
    lastErrorCode_ = 0;
    currentDirectory_.clear();
    lastType_.clear(); // a new session starts in the server's default type
    sizeSupported_ = true;
    canResume_ = false;
    features_ = ServerFeatures{};
    protectData_ = false;
    dataSessionReused_ = false;
    epsvRefused_ = false;
    connected_ = false;
    loggedIn_ = false;
    --retriesLeft_;
    control_.closeQuietly();
    replies_.reset();
    queuedLines_.clear();
    outgoing_.clear();

    // A proxy is used only when its server name is not blank. The real target is then kept in
    // targetHost_ and targetPort_, while the socket goes to the proxy.
    proxy_ = trimmed(ProxyServer).empty() ? TMFtpProxyType::proxyNone : ProxyType;
    std::string host = Server;
    std::uint16_t port = Port;
    if (proxy_ != TMFtpProxyType::proxyNone) {
        targetHost_ = withoutBrackets(trimmed(Server));
        targetPort_ = Port == 0 ? 21 : Port;
        host = ProxyServer;
        port = ProxyPort;
    }
    if (trimmed(host).empty())
        host = trimmed(askFor(FtpNeed::ServerName, ""));
    // A blank answer ends the operation with kErrNoServer, and no socket is opened.
    if (trimmed(host).empty()) {
        raiseError(kErrNoServer);
        quitPending_ = true;
        finishOperation();
        return;
    }
    control_.setServer(host);
    // Taken after setServer, so it holds the name the socket connects to, which is the proxy's
    // name when a proxy is used.
    tlsPeerName_ = control_.server();
    control_.port = port == 0 ? 21 : port;
    control_.timeOutSeconds = TimeOut;
    control_.connect();
}

void TMFtp::controlConnected(int socketError) {
    if (socketError != 0) {
        endConnectionWithSocketError(socketError);
        return;
    }
    connected_ = true;
    raiseInfo(kInfoConnected, control_.peerAddress());
    lastActivity_ = Clock::now();
    // The watchdog starts once and runs across retries until controlClosed stops it.
    if (watchdog_ == 0)
        watchdog_ = reactor_.startTimer(
            kWatchdogPeriod, [this] { checkInactivity(); }, true);
    // No command is sent because the server speaks first; its greeting goes to greetingReceived.
    expectReply([this](const std::string& reply) { greetingReceived(reply); });
}

void TMFtp::endConnectionWithSocketError(int socketError) {
    const auto mapped = mapSocketError(socketError);
    if (mapped.ftpError == 0) {
        endConnection(kErrConnectionClosed, "Connection closed");
        return;
    }
    endConnection(mapped.ftpError, mapped.addinfo);
}

// Records the error, closes every socket and runs the close handling.
void TMFtp::endConnection(int error, const std::string& addinfo) {
    if (error != 0)
        raiseError(error, addinfo);
    abandonTransfer();
    if (control_.isOpen())
        control_.close();
    else
        controlClosed();
}

void TMFtp::controlClosed() {
    // A close is unexpected when the user did not ask for it and lastErrorCode_ is still 0. A
    // would-block code is not treated as an error, so such a close is reported as closed by the
    // server, and only while busy.
    const bool unexpected = !closingByUser_ && lastErrorCode_ == 0;
    if (unexpected) {
        const auto mapped = mapSocketError(control_.lastError());
        if (mapped.ftpError != 0 && control_.lastError() != sockerr::kWouldBlock)
            raiseError(mapped.ftpError, mapped.addinfo);
        else if (busy_)
            raiseError(kErrConnectionClosed, "Connection closed by the server");
    }
    replyHandler_ = nullptr;
    outgoing_.clear();
    abandonTransfer();
    connected_ = false;
    if (watchdog_ != 0)
        reactor_.stopTimer(watchdog_);
    watchdog_ = 0;

    // Only a failed login with an error recorded is retried, after RetryInterval seconds. A close
    // after login, or one the user asked for, is never retried.
    if (!closingByUser_ && !loggedIn_ && lastErrorCode_ != 0 && retriesLeft_ >= 0) {
        raiseInfo(kInfoRetrying);
        retryTimer_ =
            reactor_.startTimer(std::chrono::seconds(RetryInterval), [this] { startConnectAttempt(); });
        return;
    }
    if (retriesLeft_ < 0)
        raiseInfo(kInfoRetryFinished);
    loggedIn_ = false;
    raiseInfo(kInfoDisconnected, "Disconnected");
    quitPending_ = true;
    if (busy_) {
        finishOperation();
        return;
    }
    // Idle: the close still ends with a ready message and OnFtpQuit.
    busy_ = true;
    currentOperation_ = kOpNone;
    finishOperation();
}

bool TMFtp::sendCommand(const std::string& command, ReplyHandler next) {
    // Checked before anything is queued or a handler is installed, so a refused command leaves the
    // session as it was.
    if (hasLineBreakOrNul(command)) {
        failOperation(kErrPermissionDenied, "Line break or NUL in an argument: nothing was sent");
        return false;
    }
    if (!control_.isConnected()) {
        endConnection(kErrConnectionClosed, "Not connected");
        return false;
    }
    const std::string line = command + "\r\n";
    raiseInfo(kInfoCommandSent, maskedCommand(line));
    // The handler is installed before the line goes out. expectReply also restarts the inactivity
    // clock, so the reply timeout counts from this send.
    expectReply(std::move(next));
    outgoing_ += line;
    flushOutgoing();
    return true;
}

void TMFtp::expectReply(ReplyHandler next) {
    replyHandler_ = std::move(next);
    lastActivity_ = Clock::now();
}

void TMFtp::flushOutgoing() {
    while (!outgoing_.empty()) {
        // send may take only part of the buffer; the sent prefix is erased and the loop tries the
        // rest.
        const std::size_t sent = control_.send(outgoing_.data(), outgoing_.size());
        if (sent == 0) {
            // On would-block the rest stays in outgoing_ and the socket asks to be told when it
            // can write.
            if (control_.lastError() == sockerr::kWouldBlock) {
                control_.clearError();
                control_.setWantWrite(true);
                return;
            }
            endConnectionWithSocketError(control_.lastError());
            return;
        }
        outgoing_.erase(0, sent);
    }
    control_.setWantWrite(false);
}

void TMFtp::readControl() {
    std::array<char, 4096> buffer;
    for (;;) {
        const std::size_t got = control_.receive(buffer.data(), buffer.size());
        if (got == 0)
            break;
        lastActivity_ = Clock::now();
        // replyStarted_ marks when a reply's first bytes came, for the reply time limit in
        // checkInactivity.
        if (!replies_.insideReply())
            replyStarted_ = lastActivity_;
        const std::string text(buffer.data(), got);
        raiseInfo(kInfoReceived, text);
        // The callback runs once for each complete reply and queues its final line with all its
        // lines. A false result means a line went past the reader's limit.
        const bool readable = replies_.feed(text, [this](const std::string& line, bool closedMultiLine) {
            queuedLines_.push_back({line, closedMultiLine, replies_.lastReplyLines()});
            replyStarted_ = lastActivity_; // what follows in this block begins the next reply
        });
        if (!readable) {
            endConnection(kErrReplyTooLong,
                          "a line went past " + std::to_string(ReplyReader::kMaxLineLength) + " bytes");
            return;
        }
    }
    if (control_.lastError() == sockerr::kWouldBlock)
        control_.clearError();
    handleQueuedLines();
}

// Lines are handled one at a time, in order; a handler that pumps the reactor (and so reads more lines)
// only queues them for this loop.
void TMFtp::handleQueuedLines() {
    // The flag stops a nested call from handling lines out of order. Lines read during a handler
    // are only queued, and the outer loop takes them next.
    if (handlingLines_)
        return;
    handlingLines_ = true;
    while (!queuedLines_.empty()) {
        QueuedReply reply = std::move(queuedLines_.front());
        queuedLines_.pop_front();
        if (reply.closedMultiLine)
            raiseInfo(kInfoMultiLineDone);
        const std::string& line = reply.finalLine;
        lastReply_ = line;
        lastReplyLines_ = std::move(reply.lines);
        // The handler is taken out before it runs, so it can install the next one. A reply that
        // arrives with no handler waiting is still recorded in lastReply_ and is otherwise
        // dropped.
        if (auto handler = std::exchange(replyHandler_, nullptr))
            handler(line);
    }
    handlingLines_ = false;
}

void TMFtp::checkInactivity() {
    const auto now = Clock::now();
    // Bytes that keep coming keep the connection active, but a reply must still complete in time.
    if (replies_.insideReply() && now - replyStarted_ >= ReplyTimeout) {
        endConnection(kErrReplyTimedOut, "it did not complete within " + durationText(ReplyTimeout));
        return;
    }
    if (transferTooSlow(now)) {
        failTransfer(kErrTransferTooSlow, "less than " + std::to_string(LowSpeedLimit) + " bytes/s for " +
                                              durationText(LowSpeedTime));
        return;
    }
    // The server failed the transfer but keeps its data connection open: its reply alone tells the outcome.
    if (transfer_.kind != TransferKind::None && transfer_.replyRefused && !transfer_.dataDone &&
        now - transfer_.refusedAt >= std::min<Clock::duration>(kDataEndAfterFailureReply, DataTimeout)) {
        closeDataSockets();
        transfer_.dataDone = true;
        completeTransferIfDone();
        return;
    }
    const bool waitingForData = transfer_.kind != TransferKind::None && !transfer_.dataDone;
    const bool waitingForReply = replyHandler_ != nullptr || !outgoing_.empty();
    // When nothing is awaited the clock is kept current, so idle time never counts toward a later
    // timeout.
    if (!waitingForData && !waitingForReply) {
        lastActivity_ = now;
        return;
    }
    const auto limit = waitingForData ? DataTimeout : ReplyTimeout;
    if (now - lastActivity_ < limit)
        return;
    if (waitingForData)
        endConnection(kErrDataConnection, "No data moved for " + std::to_string(limit.count()) + " ms");
    else if (transfer_.failure)
        endConnection(transfer_.failure->error, transfer_.failure->text);
    else
        endConnection(kErrTimedOut, "No reply from the server for " + std::to_string(limit.count()) + " ms");
}

// A data connection that moves data is measured in windows of LowSpeedTime: one whose average stays below
// LowSpeedLimit bytes a second fails the transfer. An upload is measured from when it may send.
bool TMFtp::transferTooSlow(Clock::time_point now) {
    const bool moving = transfer_.kind != TransferKind::None && transfer_.dataOpen && !transfer_.dataDone &&
                        (transfer_.kind != TransferKind::Store || transfer_.commandAccepted);
    // A pause in moving, or a zero limit or time, drops the window, so the next check while data
    // moves starts a fresh one.
    if (!moving || LowSpeedLimit <= 0 || LowSpeedTime.count() <= 0) {
        speedWindow_.reset();
        return false;
    }
    if (!speedWindow_) {
        speedWindow_ = SpeedWindow{now, transferredBytes_};
        return false;
    }
    const auto elapsed = now - speedWindow_->start;
    if (elapsed < LowSpeedTime)
        return false;
    const auto seconds = std::chrono::duration<double>(elapsed).count();
    const double moved = static_cast<double>(transferredBytes_ - speedWindow_->bytesAtStart);
    // For example, take LowSpeedLimit 100 and LowSpeedTime 10 s. A window opened at 5000 bytes and
    // checked 10.2 s later at 5800 has moved 800, below 100 × 10.2 = 1020, so the transfer fails.
    // Had enough moved, a new window would start here.
    if (moved < static_cast<double>(LowSpeedLimit) * seconds)
        return true;
    speedWindow_ = SpeedWindow{now, transferredBytes_};
    return false;
}

} // namespace velmora::ftp
