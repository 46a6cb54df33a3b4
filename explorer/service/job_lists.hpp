#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::explorer {

enum class FilterDirection { Download, Upload };

// Takes the objects a transfer filter keeps out of `objects` (remote names for a download, local
// paths for an upload). `filter` 1 uses the ignore list, 2 the allow list, both files of the
// clients folder (a missing file is an empty list); other values change nothing. A download
// tests only names without "/", an upload only existing files (by their file name); folders pass.
void applyTransferFilter(FilterDirection direction, std::uint8_t filter,
                         const std::filesystem::path& clientsFolder, std::vector<std::string>& objects);

// The psftp script that removes what pscp listed before a recursive removal: folders deepest
// first, each emptied of its files and then removed; files outside every listed folder are
// removed from their own folder. Every name stands so that psftp reads exactly it back.
struct DeletionScript {
    std::vector<std::string> lines;
    int fileCount = 0;
};
DeletionScript buildDeletionScript(const std::vector<std::string>& directories,
                                   const std::vector<std::string>& files);

// A name or path as one argument of a psftp script line.
std::string scriptArgument(const std::string& name);

// Counting an upload: every file below a folder (folders whose names begin with "." are not
// entered, links are never followed) and each file given.
struct UploadCount {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};
UploadCount countUpload(const std::vector<std::string>& localObjects);

} // namespace velmora::explorer
