#include "ftp/engine/ftp.hpp"
#include "ftp/listing/mlsd_facts.hpp"

namespace velmora::ftp {

// LIST of the current remote directory into FileEntries, DirectoryEntries and AllEntries.

void TMFtp::ListDirectory() {
    if (!claim(kOpListing))
        return;
    workingFiles_.Clear();
    workingDirectories_.Clear();
    if (checkArgument(FileMask))
        startListing();
    waitUntilDone();
}

void TMFtp::startListing() {
    transfer_ = Transfer{};
    transfer_.kind = TransferKind::List;
    // MLSD takes a path, not a mask: a listing with a mask stays with LIST.
    listingByMlsd_ = UseMlsd && features_.mlst && FileMask.empty();
    transfer_.command = listingByMlsd_ ? "MLSD" : FileMask.empty() ? "LIST" : "LIST " + FileMask;
    transfer_.parser = std::make_unique<ListingParser>();
    setTransferType('A', [this] { openDataConnection([this] { sendTransferCommand(); }); });
}

void TMFtp::handleListingLine(std::string_view line) {
    raiseInfo(kInfoProgress, std::string(line));
    auto entry = transfer_.parser->ParseListLine(ServerType, line);
    if (!entry)
        return;
    if (!entry->IsDirectory) {
        workingFiles_.Add(std::move(*entry));
        raiseInfo(kInfoEntryAccepted, "File");
        return;
    }
    if (entry->Name() == "." || entry->Name() == "..")
        return;
    workingDirectories_.Add(std::move(*entry));
    raiseInfo(kInfoEntryAccepted, "Folder");
}

void TMFtp::FindObject(const std::string& path) {
    if (!claim(kOpFindObject))
        return;
    foundObject_.reset();
    if (!features_.mlst) {
        finishOperation();
    } else if (checkArgument(path)) {
        // "250-" opens the reply, the entry follows on a line of its own after one blank, "250 " ends it.
        sendCommand("MLST " + path, [this](const std::string& reply) {
            if (!reply.empty() && reply[0] == '2')
                for (const std::string& line : lastReplyLines_)
                    if (line.starts_with(' ') && !foundObject_)
                        foundObject_ = entryOfMlsdLine(std::string_view(line).substr(1));
            finishOperation();
        });
    }
    waitUntilDone();
}

int TMFtp::FindFile(const std::string& name) const {
    const auto index = fileEntries_.IndexOfName(name);
    return index ? static_cast<int>(*index) : -1;
}

int TMFtp::FindDirectory(const std::string& name) const {
    const auto index = directoryEntries_.IndexOfName(name);
    return index ? static_cast<int>(*index) : -1;
}

} // namespace velmora::ftp
