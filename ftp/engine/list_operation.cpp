#include "ftp/engine/ftp.hpp"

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

int TMFtp::FindFile(const std::string& name) const {
    const auto index = fileEntries_.IndexOfName(name);
    return index ? static_cast<int>(*index) : -1;
}

int TMFtp::FindDirectory(const std::string& name) const {
    const auto index = directoryEntries_.IndexOfName(name);
    return index ? static_cast<int>(*index) : -1;
}

} // namespace velmora::ftp
