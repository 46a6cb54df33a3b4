#include "core/replace_file.hpp"

#include "core/write_all.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora::core {

namespace {

// The paths of the temporary files being written, where a signal handler can reach them
// without taking a lock or allocating. A slot is Free, Filling (a thread copies a path in)
// or Ready (the handler may remove that path).
enum SlotState : int { Free, Filling, Ready };
struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX]{};
};
std::array<Slot, 16> pendingTemporaries;

int claimSlot(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX)
        return -1;
    for (std::size_t i = 0; i < pendingTemporaries.size(); ++i) {
        int expected = Free;
        if (pendingTemporaries[i].state.compare_exchange_strong(expected, Filling)) {
            std::memcpy(pendingTemporaries[i].path, text.c_str(), text.size() + 1);
            pendingTemporaries[i].state.store(Ready);
            return static_cast<int>(i);
        }
    }
    return -1; // more files at once than slots: this one is only removed on the normal paths
}

void releaseSlot(int slot) {
    if (slot >= 0)
        pendingTemporaries[static_cast<std::size_t>(slot)].state.store(Free);
}

std::string systemError(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

std::string randomName() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[10];
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t result = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        got += static_cast<std::size_t>(result);
    }
    std::string name = ".vlm-";
    for (std::size_t i = 0; i < sizeof(bytes); ++i)
        name += kLetters[(got == sizeof(bytes) ? bytes[i] : static_cast<unsigned char>(::random())) %
                         (sizeof(kLetters) - 1)];
    return name + ".part";
}

// The process's umask, read without changing it (umask() is process-wide and racy to probe).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

// The mode the finished file gets: that of the regular file it replaces, else the usual mode of
// a new file.
mode_t finalMode(const std::filesystem::path& target, std::optional<unsigned> newFileMode) {
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    return newFileMode ? static_cast<mode_t>(*newFileMode & 07777) : 0666 & ~currentUmask();
}

} // namespace

ReplacementFile::Created ReplacementFile::create(const std::filesystem::path& target,
                                                 std::optional<unsigned> newFileMode) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temporary = folder / randomName();
        // Private while it is written: the final mode is set only when the contents are complete.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const int slot = claimSlot(temporary);
            return {ReplacementFile(target, std::move(temporary), fd, slot, newFileMode), {}};
        }
        if (errno != EEXIST)
            return {std::nullopt, systemError("cannot create a file in", folder, errno)};
    }
    return {std::nullopt, systemError("cannot create a file in", folder, EEXIST)};
}

ReplacementFile::ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd,
                                 int slot, std::optional<unsigned> newFileMode)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), slot_(slot),
      newFileMode_(newFileMode) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)), slot_(std::exchange(other.slot_, -1)), modified_(other.modified_),
      newFileMode_(other.newFileMode_) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        fd_ = std::exchange(other.fd_, -1);
        slot_ = std::exchange(other.slot_, -1);
        modified_ = other.modified_;
        newFileMode_ = other.newFileMode_;
    }
    return *this;
}

ReplacementFile::~ReplacementFile() {
    discard();
}

bool ReplacementFile::write(std::string_view bytes) {
    return fd_ >= 0 && writeAll(fd_, bytes);
}

std::string ReplacementFile::commit() {
    if (fd_ < 0)
        return "the file " + target_.string() + " was already closed";
    std::string error;
    if (::fchmod(fd_, finalMode(target_, newFileMode_)) != 0)
        error = systemError("cannot set the mode of", temporary_, errno);
    if (error.empty() && modified_) {
        const timespec times[2] = {{*modified_, 0}, {*modified_, 0}};
        ::futimens(fd_, times); // a file system without times keeps the file all the same
    }
    if (error.empty() && ::fdatasync(fd_) != 0 && errno != EINVAL)
        error = systemError("cannot write", temporary_, errno);
    if (::close(std::exchange(fd_, -1)) != 0 && error.empty())
        error = systemError("cannot write", temporary_, errno);
    if (error.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        error = systemError("cannot replace", target_, errno);
    if (error.empty()) {
        // The rename itself is made durable; the new file is in place either way.
        const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    if (!error.empty())
        ::unlink(temporary_.c_str());
    releaseSlot(std::exchange(slot_, -1));
    return error;
}

void ReplacementFile::discard() {
    if (fd_ < 0)
        return;
    ::close(std::exchange(fd_, -1));
    ::unlink(temporary_.c_str());
    releaseSlot(std::exchange(slot_, -1));
}

std::string replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                                std::optional<unsigned> newFileMode) {
    auto created = ReplacementFile::create(target, newFileMode);
    if (!created.file)
        return created.error;
    if (!created.file->write(bytes))
        return systemError("cannot write", created.file->temporaryPath(), errno);
    return created.file->commit();
}

void removeTemporariesOnSignal() {
    for (Slot& slot : pendingTemporaries) {
        if (slot.state.load() == Ready)
            ::unlink(slot.path);
    }
}

} // namespace velmora::core
