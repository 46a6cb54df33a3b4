#include "ftp/engine/local_files.hpp"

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
    return std::exchange(pendingCr_, false) ? std::string("\r") : std::string();
}

std::string LfToCrlf::convert(std::string_view block) {
    std::string out;
    out.reserve(block.size() + block.size() / 16 + 1);
    for (char c : block) {
        if (c == '\n' && !lastWasCr_)
            out += '\r';
        out += c;
        lastWasCr_ = c == '\r';
    }
    return out;
}

std::optional<DownloadFile> DownloadFile::create(const std::filesystem::path& target) {
    auto temporary = target;
    temporary += ".part-" + std::to_string(::getpid());
    platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd)
        return std::nullopt;
    return DownloadFile(target, temporary, std::move(fd));
}

std::optional<DownloadFile> DownloadFile::appendTo(const std::filesystem::path& target) {
    platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return DownloadFile(target, target, std::move(fd));
}

DownloadFile::~DownloadFile() {
    discard();
}

bool DownloadFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool DownloadFile::commit() {
    if (!fd_)
        return false;
    fd_.reset();
    if (written_ == target_)
        return true;
    if (::rename(written_.c_str(), target_.c_str()) != 0) {
        ::unlink(written_.c_str());
        return false;
    }
    return true;
}

void DownloadFile::discard() {
    if (!fd_)
        return;
    fd_.reset();
    if (written_ != target_)
        ::unlink(written_.c_str());
}

std::optional<UploadFile> UploadFile::open(const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return UploadFile(std::move(fd));
}

std::int64_t UploadFile::size() const {
    struct stat info {};
    return ::fstat(fd_.get(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

bool UploadFile::seek(std::int64_t offset) {
    return ::lseek(fd_.get(), offset, SEEK_SET) == offset;
}

std::optional<std::size_t> UploadFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return std::nullopt;
    }
}

std::optional<std::int64_t> localFileSize(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace velmora::ftp
