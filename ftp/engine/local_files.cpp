/*
 * Handles the local file side of FTP transfers: line-ending conversion for ASCII mode, and POSIX
 * descriptor wrappers for downloads and uploads. Both converters keep state across calls, so one
 * instance must see a transfer's blocks in order, and CrlfToLf needs finish() after the last
 * block. DownloadFile writes either through a replacement file for a fresh download or through an
 * append descriptor for a resumed one, and commit or discard ends it. UploadFile opens only
 * regular files, which are then read, optionally after a seek to the resume offset.
 */
#include "ftp/engine/local_files.hpp"

#include "core/write_all.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ftp {

std::string CrlfToLf::convert(std::string_view block) {
    std::string out;
    out.reserve(block.size() + 1);
    for (char c : block) {
        // A held CR is emitted only once the next character shows it was not the start of a CRLF.
        // For example, the blocks "a\r" and then "\nb" give "a" and then "\nb".
        if (pendingCr_) {
            pendingCr_ = false;
            if (c != '\n')
                out += '\r';
        }
        if (c == '\r')
            pendingCr_ = true;
        else
            out += c;
    }
    return out;
}

std::string CrlfToLf::finish() {
    // A CR still held after the last block has no LF after it, so it is written out as itself.
    return std::exchange(pendingCr_, false) ? std::string("\r") : std::string();
}

std::string LfToCrlf::convert(std::string_view block) {
    std::string out;
    out.reserve(block.size() + block.size() / 16 + 1);
    for (char c : block) {
        // lastWasCr_ carries over between calls, so a CRLF split across blocks as "\r" | "\n" is
        // not doubled into "\r\r\n".
        if (c == '\n' && !lastWasCr_)
            out += '\r';
        out += c;
        lastWasCr_ = c == '\r';
    }
    return out;
}

std::optional<DownloadFile> DownloadFile::create(const std::filesystem::path& target) {
    auto created = core::ReplacementFile::create(target);
    if (!created.file)
        return std::nullopt;
    return DownloadFile(std::move(*created.file));
}

std::optional<DownloadFile> DownloadFile::appendTo(const std::filesystem::path& target) {
    // O_APPEND places every write at the current end, after the partial copy. O_NOFOLLOW refuses a
    // symbolic link as the last path component. Without O_CREAT, a missing target fails and
    // nothing is returned.
    platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return DownloadFile(std::move(fd));
}

bool DownloadFile::write(std::string_view bytes) {
    if (replacement_)
        return replacement_->write(bytes);
    return appended_ && core::writeAll(appended_.get(), bytes);
}

bool DownloadFile::commit() {
    // The replacement is moved out before its commit, so a second commit falls through to the
    // appended_ branch and returns false. An empty result from the replacement's commit means
    // success.
    if (replacement_)
        return std::exchange(replacement_, std::nullopt)->commit().empty();
    if (!appended_)
        return false;
    // The descriptor is released and closed here so that an error from close becomes the result.
    return ::close(std::exchange(appended_, platform::UniqueFd()).release()) == 0;
}

void DownloadFile::discard() {
    replacement_.reset();
    appended_.reset();
}

std::optional<UploadFile> UploadFile::open(const std::filesystem::path& path) {
    // Opening a FIFO or a device must not wait; on a regular file O_NONBLOCK changes nothing.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    // A FIFO, a device or a directory gives nothing, so size(), seek() and read() only ever work
    // on a regular file.
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return UploadFile(std::move(fd));
}

std::int64_t UploadFile::size() const {
    struct stat info {};
    // A failed fstat reports size 0.
    return ::fstat(fd_.get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

bool UploadFile::seek(std::int64_t offset) {
    // lseek returns the resulting offset, so success means it landed exactly on the requested one.
    return ::lseek(fd_.get(), offset, SEEK_SET) == offset;
}

std::optional<std::size_t> UploadFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        // A read interrupted by a signal is retried; any other error gives nothing.
        if (errno != EINTR)
            return std::nullopt;
    }
}

std::optional<std::int64_t> localFileSize(const std::filesystem::path& path) {
    struct stat info {};
    // A missing path or anything that is not a regular file, including a directory, gives nothing.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace velmora::ftp
