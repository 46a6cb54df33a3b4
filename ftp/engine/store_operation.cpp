/*
 * Uploads a local file with STOR, optionally restarting at the size the server already holds.
 * PutFile claims the upload operation, resets the shared transfer_ state, opens the file and sets
 * the transfer type. decideUploadResume may then ask SIZE and the caller's choice. startUpload
 * seeks the file and opens the data connection before STOR is sent. sendUploadData pushes the file
 * in blocks and resumes on writable notifications until the file ends. PutFile waits in
 * waitUntilDone while this chain runs.
 */
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp.hpp"
#include "ftp/engine/socket_errors.hpp"

namespace velmora::ftp {

// STOR, resumed with REST when the server has part of the file and the caller answers "Resume".

namespace {
// At most 16 reads of 64 KiB, so one call of sendUploadData reads at most 1 MiB of the file before
// giving other events their turn.
constexpr std::size_t kSendBlock = 64 * 1024;
constexpr int kBlocksPerWakeUp = 16;
} // namespace

void TMFtp::PutFile(const std::string& localName, const std::string& remoteName) {
    if (!claim(kOpUpload))
        return;
    transfer_ = Transfer{};
    transfer_.kind = TransferKind::Store;
    transfer_.remoteName = remoteName;
    transfer_.localName = localName;
    transfer_.ascii = TransferMode == TMFtpTransferType::AsciiTransfer;
    // Failures do not return early: control still reaches waitUntilDone below.
    if (remoteName.empty())
        failOperation(kErrNoRemoteName, remoteName);
    else if (localName.empty())
        failOperation(kErrOpenFile, localName);
    else if (checkArgument(remoteName)) {
        transfer_.upload = UploadFile::open(localName);
        if (!transfer_.upload)
            failOperation(kErrOpenFile, localName);
        else {
            transfer_.localSize = transfer_.upload->size();
            // decideUploadResume runs as the continuation of the type command, so the resume
            // decision comes only after the type is set.
            setTransferType(transfer_.ascii ? 'A' : 'I', [this] { decideUploadResume(); });
        }
    }
    waitUntilDone();
}

void TMFtp::decideUploadResume() {
    // Without resume allowed or a working SIZE command, the upload starts from the beginning, and
    // -1 means no restart.
    if (!canResume_ || !sizeSupported_) {
        startUpload(-1);
        return;
    }
    sendCommand("SIZE " + transfer_.remoteName, [this](const std::string& reply) {
        // A 50x reply such as 502 marks SIZE unsupported so later uploads skip it; this upload
        // then gets remoteSize 0 and starts over.
        if (reply.rfind("50", 0) == 0)
            sizeSupported_ = false;
        // Only a 2xx reply gives a size; any other reply, a 550 among them, counts as 0.
        const std::int64_t remoteSize = !reply.empty() && reply[0] == '2' ? sizeInSizeReply(reply) : 0;
        if (remoteSize == 0) {
            startUpload(-1);
            return;
        }
        std::string answer;
        if (OnFtpNeedInfo)
            OnFtpNeedInfo(*this, FtpNeed::Resume, answer);
        // With no handler or an empty answer the file is overwritten. Any answer other than
        // Overwrite, Resume or empty abandons the transfer and ends the operation.
        if (answer == "Overwrite" || answer.empty())
            startUpload(-1);
        else if (answer == "Resume")
            startUpload(remoteSize);
        else {
            abandonTransfer();
            finishOperation();
        }
    });
}

void TMFtp::startUpload(std::int64_t resumeAt) {
    // When resuming at a server size of 4096, the local file is positioned at byte 4096, so the
    // data sent continues from there.
    if (resumeAt > 0 && !transfer_.upload->seek(resumeAt)) {
        failOperation(kErrReadFile, transfer_.localName);
        return;
    }
    transfer_.restartAt = resumeAt;
    transfer_.command = "STOR " + transfer_.remoteName;
    // STOR is sent only once the data connection is open.
    openDataConnection([this] { sendTransferCommand(); });
}

void TMFtp::sendUploadData() {
    auto& t = transfer_;
    for (int block = 0; block < kBlocksPerWakeUp; ++block) {
        // A new block is read only after the previous one is fully sent; unsentFrom marks how far
        // a partly accepted block has got.
        if (t.unsentFrom == t.unsent.size()) {
            t.readBuffer.resize(kSendBlock);
            const auto got =
                t.upload ? t.upload->read(t.readBuffer.data(), t.readBuffer.size()) : std::nullopt;
            if (!got) {
                failTransfer(kErrReadFile, t.localName);
                return;
            }
            if (*got == 0) {
                // Everything is sent: closing the data connection tells the server the file is complete.
                closeDataSockets();
                t.upload.reset();
                raiseInfo(kInfoTransferDone);
                t.dataDone = true;
                completeTransferIfDone();
                return;
            }
            t.readBuffer.resize(*got);
            // In ASCII mode toWire converts the block, so unsent can differ in length from what
            // was read; binary mode swaps the buffers instead of copying.
            if (t.ascii)
                t.unsent = t.toWire.convert(t.readBuffer);
            else
                t.unsent.swap(t.readBuffer);
            t.unsentFrom = 0;
        }
        const std::size_t sent = data_.send(t.unsent.data() + t.unsentFrom, t.unsent.size() - t.unsentFrom);
        if (sent == 0) {
            if (data_.lastError() == sockerr::kWouldBlock) {
                data_.clearError();
                return; // the next writable notification goes on
            }
            failTransfer(kErrDataConnection, mapSocketError(data_.lastError()).addinfo);
            return;
        }
        // Progress counts the bytes actually sent, after ASCII conversion, not bytes of the local
        // file.
        transferredBytes_ += static_cast<std::int64_t>(sent);
        lastActivity_ = Clock::now();
        t.unsentFrom += sent;
        raiseInfo(kInfoProgress);
    }
}

} // namespace velmora::ftp
