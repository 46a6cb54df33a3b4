#pragma once

#include "core/replace_file.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ftp {

// ASCII transfers carry CRLF on the wire and LF on disk. Both converters keep what a block boundary cuts.
class CrlfToLf {
public:
    std::string convert(std::string_view block);
    std::string finish(); // a CR left at the very end stays a CR

private:
    bool pendingCr_ = false;
};

class LfToCrlf {
public:
    std::string convert(std::string_view block); // a bare LF becomes CRLF; a CRLF already there stays

private:
    bool lastWasCr_ = false;
};

// The local side of a download. A fresh download goes to a temporary file beside the target that takes the
// target's place only when it succeeded, so a failed download never destroys a local file. A resumed download
// appends to the target itself: its prefix is already the user's partial copy.
class DownloadFile {
public:
    static std::optional<DownloadFile> create(const std::filesystem::path& target);
    static std::optional<DownloadFile> appendTo(const std::filesystem::path& target);

    bool write(std::string_view bytes);
    bool commit();  // false when the data could not be kept
    void discard(); // the target stays as it was (a resumed download keeps what it appended)

private:
    explicit DownloadFile(core::ReplacementFile replacement) : replacement_(std::move(replacement)) {}
    explicit DownloadFile(platform::UniqueFd appended) : appended_(std::move(appended)) {}

    std::optional<core::ReplacementFile> replacement_; // a fresh download
    platform::UniqueFd appended_;                      // a resumed one
};

// The local side of an upload.
class UploadFile {
public:
    static std::optional<UploadFile> open(const std::filesystem::path& path);
    std::int64_t size() const;
    bool seek(std::int64_t offset);
    // Bytes read; 0 at the end; nothing on a read error.
    std::optional<std::size_t> read(char* buffer, std::size_t size);

private:
    explicit UploadFile(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

// The size of a local regular file, nothing when there is none.
std::optional<std::int64_t> localFileSize(const std::filesystem::path& path);

} // namespace velmora::ftp
