#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"
#include "ftp/engine/socket_errors.hpp"

#include <array>

namespace velmora::ftp {

// The steps every transfer shares: TYPE, PASV or PORT, the optional REST, the command, then the data
// connection and the final reply in either order. The transfer ends when both are done.

namespace {
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr int kBlocksPerWakeUp = 16; // then let the reactor serve the control connection too
} // namespace

void TMFtp::setTransferType(char letter, std::function<void()> next) {
    const std::string wanted(1, letter);
    if (lastType_ == wanted) {
        next();
        return;
    }
    sendCommand("TYPE " + wanted, [this, wanted, next = std::move(next)](const std::string& reply) {
        if (reply.empty() || reply[0] != '2') {
            failOperation(kErrUnexpectedReply, reply);
            return;
        }
        lastType_ = wanted;
        next();
    });
}

// Passive: EPSV on an IPv6 connection and wherever FEAT offers it, PASV on IPv4 otherwise and after a refused
// EPSV. Active: EPRT on IPv6, PORT on IPv4. The data connection always goes to the control connection's peer.
void TMFtp::openDataConnection(std::function<void()> next) {
    closeDataSockets();
    const bool ipv6 = control_.isIPv6();
    if (Passive) {
        if (ipv6 || (features_.epsv && !epsvRefused_))
            sendExtendedPassive(std::move(next), ipv6);
        else
            sendPassive(std::move(next));
        return;
    }
    const std::string localAddress = control_.localAddress();
    if (!listener_.listen(localAddress, 0)) {
        failOperation(kErrDataConnection, mapSocketError(listener_.lastError()).addinfo);
        return;
    }
    const std::string command = ipv6 ? "EPRT " + extendedPortArgument(localAddress, listener_.localPort())
                                     : "PORT " + portArgument(localAddress, listener_.localPort());
    sendCommand(command, [this, next = std::move(next)](const std::string& reply) {
        if (reply.empty() || reply[0] != '2') {
            failOperation(kErrUnexpectedReply, reply);
            return;
        }
        next();
    });
}

void TMFtp::sendExtendedPassive(std::function<void()> next, bool ipv6) {
    sendCommand("EPSV", [this, ipv6, next = std::move(next)](const std::string& reply) mutable {
        const auto port = reply.empty() || reply[0] != '2' ? std::nullopt : parseExtendedPassiveReply(reply);
        if (port) {
            connectData(*port);
            next();
            return;
        }
        // An IPv4 server that offers EPSV but cannot give it still has PASV; an IPv6 one has nothing else.
        if (ipv6) {
            failOperation(kErrUnexpectedReply, reply);
            return;
        }
        epsvRefused_ = true;
        sendPassive(std::move(next));
    });
}

void TMFtp::sendPassive(std::function<void()> next) {
    sendCommand("PASV", [this, next = std::move(next)](const std::string& reply) {
        const auto target = reply.empty() || reply[0] != '2' ? std::nullopt : parsePassiveReply(reply);
        if (!target) {
            failOperation(kErrUnexpectedReply, reply);
            return;
        }
        connectData(target->port);
        next();
    });
}

// The announced address of a PASV reply is ignored: a server must not make us connect elsewhere.
void TMFtp::connectData(std::uint16_t port) {
    data_.setServer(control_.peerAddress());
    data_.port = port;
    data_.timeOutSeconds = TimeOut;
    data_.connect();
}

// A protected data connection is open once TLS is up on it, resuming the control connection's session (as
// servers such as vsftpd require: the same client on both).
void TMFtp::dataConnectionReady() {
    if (!protectData_) {
        dataOpened();
        return;
    }
    const TlsSession session = control_.tlsSession();
    data_.startTls(*tlsContext_, tlsPeerName_, session.get());
}

void TMFtp::dataTlsDone(int error) {
    if (error != 0) {
        failTransfer(kErrDataConnection, data_.tlsErrorText());
        return;
    }
    dataSessionReused_ = data_.tlsSessionReused();
    dataOpened();
}

void TMFtp::sendTransferCommand() {
    auto sendCommandItself = [this] {
        if (!sendCommand(transfer_.command,
                         [this](const std::string& reply) { transferReplyReceived(reply); }))
            return;
        if (transfer_.kind == TransferKind::List)
            raiseInfo(kInfoListSent);
    };
    if (transfer_.restartAt < 0) {
        sendCommandItself();
        return;
    }
    sendCommand("REST " + std::to_string(transfer_.restartAt),
                [this, sendCommandItself](const std::string& reply) {
                    if (!reply.empty() && reply[0] == '3') {
                        sendCommandItself();
                        return;
                    }
                    closeDataSockets();
                    failOperation(kErrResumeFailed, transfer_.kind == TransferKind::Retrieve
                                                        ? "Failed to resume downloading file"
                                                        : "Failed to resume uploading file");
                });
}

void TMFtp::dataOpened() {
    transfer_.dataOpen = true;
    transferredBytes_ = 0;
    speedWindow_.reset();
    lastActivity_ = Clock::now();
    if (transfer_.kind == TransferKind::Store) {
        raiseInfo(kInfoTransferSize, std::to_string(transfer_.localSize));
        startSendingWhenReady();
    }
}

// An upload sends only once the data connection is open and the server has taken STOR: data sent on a
// connection the server has not yet tied to the command may be dropped.
void TMFtp::startSendingWhenReady() {
    if (transfer_.kind == TransferKind::Store && transfer_.dataOpen && transfer_.commandAccepted)
        data_.setWantWrite(true);
}

void TMFtp::transferReplyReceived(const std::string& reply) {
    const char kind = reply.empty() ? '?' : reply[0];
    if (kind == '1') {
        if (transfer_.kind == TransferKind::Retrieve)
            if (auto size = sizeInOpeningReply(reply))
                raiseInfo(kInfoTransferSize, *size);
        transfer_.commandAccepted = true;
        startSendingWhenReady();
        expectReply([this](const std::string& next) { transferReplyReceived(next); });
        return;
    }
    transfer_.replyDone = true;
    if (kind != '2') {
        transfer_.replyRefused = true;
        transfer_.refusedAt = Clock::now();
        // A transfer that failed after it began (426 after 150) ends on the server's side of the data
        // connection too: wait a little for that end (checkInactivity bounds the wait) to learn whether it
        // was a reset.
        if (!transfer_.commandAccepted || !transfer_.dataOpen || transfer_.dataDone) {
            closeDataSockets();
            transfer_.dataDone = true;
        }
    }
    completeTransferIfDone();
}

void TMFtp::readData() {
    std::array<char, kReadBlock> buffer;
    for (int block = 0; block < kBlocksPerWakeUp && data_.isConnected(); ++block) {
        const std::size_t got = data_.receive(buffer.data(), buffer.size());
        if (got == 0)
            break;
        transferredBytes_ += static_cast<std::int64_t>(got);
        lastActivity_ = Clock::now();
        const std::string_view bytes(buffer.data(), got);
        if (transfer_.kind == TransferKind::List) {
            if (!transfer_.splitter.feed(bytes, [this](std::string_view line) { handleListingLine(line); })) {
                failListingLineTooLong();
                return;
            }
            continue;
        }
        if (!acceptDownloadBlock(bytes)) {
            failTransfer(kErrWriteFile, transfer_.localName);
            return;
        }
        raiseInfo(kInfoProgress);
    }
    if (data_.lastError() == sockerr::kWouldBlock)
        data_.clearError();
}

void TMFtp::dataClosed() {
    if (transfer_.kind == TransferKind::None)
        return;
    const int socketError = data_.lastError();
    if (mapSocketError(socketError).ftpError != 0 && socketError != sockerr::kWouldBlock) {
        failTransfer(kErrDataConnection, mapSocketError(socketError).addinfo);
        return;
    }
    if (transfer_.kind == TransferKind::List) {
        if (!transfer_.splitter.finish([this](std::string_view line) { handleListingLine(line); })) {
            failListingLineTooLong();
            return;
        }
        raiseInfo(kInfoListingClosed);
    }
    if (transfer_.kind == TransferKind::Retrieve && transfer_.download &&
        !transfer_.download->write(transfer_.toDisk.finish())) {
        failTransfer(kErrWriteFile, transfer_.localName);
        return;
    }
    closeDataSockets();
    raiseInfo(kInfoTransferDone);
    transfer_.dataDone = true;
    completeTransferIfDone();
}

// A local or data-side failure: stop moving data now, but wait for the server's final reply so that it
// cannot be taken as the answer to the next command.
void TMFtp::failTransfer(int error, const std::string& addinfo) {
    if (!transfer_.failure)
        transfer_.failure = FtpResult{false, error, addinfo};
    closeDataSockets();
    transfer_.download.reset();
    transfer_.upload.reset();
    transfer_.dataDone = true;
    if (transfer_.replyDone || !replyHandler_)
        transfer_.replyDone = true;
    completeTransferIfDone();
}

// The listing ends with an error; the connection stays usable once the server's final reply has come.
void TMFtp::failListingLineTooLong() {
    failTransfer(kErrListingLineTooLong,
                 "a line went past " + std::to_string(ListingLineSplitter::kMaxLineLength) + " bytes");
}

void TMFtp::completeTransferIfDone() {
    if (!transfer_.dataDone || !transfer_.replyDone || transfer_.kind == TransferKind::None)
        return;
    // A local failure is what the user must hear about; a data connection that broke because the server
    // refused the command is the refusal. Once the server had taken the command, a broken data connection is
    // what went wrong, and the server's final reply only reports it.
    const bool localFailure = transfer_.failure && transfer_.failure->error != kErrDataConnection;
    if (localFailure || (transfer_.failure && (!transfer_.replyRefused || transfer_.commandAccepted)))
        raiseError(transfer_.failure->error, transfer_.failure->text);
    else if (transfer_.replyRefused)
        raiseError(kErrPermissionDenied, kAddinfoDenied);
    else if (transfer_.kind == TransferKind::Retrieve &&
             (!transfer_.download || !transfer_.download->commit()))
        raiseError(kErrWriteFile, transfer_.localName);
    abandonTransfer();
    finishOperation();
}

void TMFtp::closeDataSockets() {
    data_.closeQuietly();
    listener_.closeQuietly();
}

void TMFtp::abandonTransfer() {
    closeDataSockets();
    transfer_.download.reset(); // a download not committed leaves the local file as it was
    transfer_.upload.reset();
    transfer_.kind = TransferKind::None;
}

} // namespace velmora::ftp
