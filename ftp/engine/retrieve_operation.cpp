/*
 * Downloads a remote file and decides whether to resume it when the local file already exists.
 * GetFile() checks the names and sets the transfer type. With no local file it starts a fresh
 * download; otherwise it asks OnFtpNeedInfo, and "Resume" leads through SIZE to an appending
 * restart, to nothing to do, or to a fresh download. Each path ends in openDataConnection() with
 * sendTransferCommand(), or in finishing or failing the operation, and that is what lets
 * waitUntilDone() return.
 */
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"

namespace velmora::ftp {

// RETR, with the resume decision when the local file exists:
// Resume -> SIZE -> (REST + RETR appending to the local file | nothing to do | a fresh download);
// Overwrite or no answer -> a fresh download into a temporary file renamed over the target at the end.

void TMFtp::GetFile(const std::string& remoteName, const std::string& localName) {
    // When claim() refuses, nothing else runs, not even waitUntilDone().
    if (!claim(kOpDownload))
        return;
    // Reset so that no offset or file of an earlier transfer carries over.
    transfer_ = Transfer{};
    transfer_.kind = TransferKind::Retrieve;
    transfer_.remoteName = remoteName;
    transfer_.localName = localName;
    transfer_.ascii = TransferMode == TMFtpTransferType::AsciiTransfer;
    if (remoteName.empty())
        failOperation(kErrNoRemoteName, remoteName);
    else if (localName.empty())
        failOperation(kErrOpenFile, localName);
    else if (checkArgument(remoteName)) {
        // An empty optional means there is no local file; an existing empty file has size 0 and
        // still goes through the resume decision.
        const auto localSize = localFileSize(localName);
        transfer_.localSize = localSize.value_or(0);
        setTransferType(transfer_.ascii ? 'A' : 'I', [this, exists = localSize.has_value()] {
            if (exists)
                decideDownloadResume();
            else
                startFreshDownload();
        });
    }
    waitUntilDone();
}

void TMFtp::decideDownloadResume() {
    std::string answer;
    if (OnFtpNeedInfo)
        OnFtpNeedInfo(*this, FtpNeed::Resume, answer);
    // No answer, whether there is no handler or it left the text empty, counts as Overwrite.
    if (answer == "Overwrite" || answer.empty()) {
        startFreshDownload();
        return;
    }
    // Any other answer abandons the download without an error.
    if (answer != "Resume") {
        abandonTransfer();
        finishOperation();
        return;
    }
    if (!canResume_) {
        raiseInfo(kInfoCannotResume);
        abandonTransfer();
        finishOperation();
        return;
    }
    if (!sizeSupported_) {
        // A server already known not to support SIZE is treated as if it had refused it.
        downloadSizeReceived("500");
        return;
    }
    sendCommand("SIZE " + transfer_.remoteName,
                [this](const std::string& reply) { downloadSizeReceived(reply); });
}

void TMFtp::downloadSizeReceived(const std::string& reply) {
    // A 50x reply marks SIZE as unsupported and re-enters with a made-up 213 reply that carries
    // the local size.
    if (reply.rfind("50", 0) == 0) {
        sizeSupported_ = false;
        downloadSizeReceived("213 " + std::to_string(transfer_.localSize));
        return;
    }
    // Any other failure, or an empty reply, falls back to a full download.
    if (reply.empty() || reply[0] != '2') {
        startFreshDownload();
        return;
    }
    const std::int64_t remoteSize = sizeInSizeReply(reply);
    const std::int64_t localSize = transfer_.localSize;
    // An empty local file, or a remote file shorter than the local one, cannot be resumed: local
    // 500 bytes against remote 400 overwrites.
    if (localSize == 0 || remoteSize < localSize) {
        raiseInfo(kInfoCannotResume, "I don't know how to resume this file, I will overwrite it");
        startFreshDownload();
        return;
    }
    if (remoteSize == localSize) {
        raiseInfo(kInfoNothingToDo);
        abandonTransfer();
        finishOperation();
        return;
    }
    // The remote file is longer, e.g. local 500 against remote 800, so the download restarts at
    // byte 500.
    startResumedDownload();
}

void TMFtp::startFreshDownload() {
    transfer_.download = DownloadFile::create(transfer_.localName);
    if (!transfer_.download) {
        failOperation(kErrOpenFile, transfer_.localName);
        return;
    }
    transfer_.command = "RETR " + transfer_.remoteName;
    openDataConnection([this] { sendTransferCommand(); });
}

void TMFtp::startResumedDownload() {
    // appendTo keeps the bytes already on disk; restartAt carries the local size as the offset to
    // restart from.
    transfer_.download = DownloadFile::appendTo(transfer_.localName);
    if (!transfer_.download) {
        failOperation(kErrOpenFile, transfer_.localName);
        return;
    }
    transfer_.restartAt = transfer_.localSize;
    transfer_.command = "RETR " + transfer_.remoteName;
    openDataConnection([this] { sendTransferCommand(); });
}

bool TMFtp::acceptDownloadBlock(std::string_view block) {
    if (!transfer_.download)
        return false;
    // In ASCII mode each block goes through toDisk's conversion before it is written; with no open
    // file the block is refused.
    if (transfer_.ascii)
        return transfer_.download->write(transfer_.toDisk.convert(block));
    return transfer_.download->write(block);
}

} // namespace velmora::ftp
