#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// A file written beside its target and put in the target's place only when it is complete.
//
// The temporary file has a short random name in the target's folder and is created with
// O_EXCL and O_NOFOLLOW, so another user who can write the folder cannot plant a link that
// our write would follow, and a long target name still leaves room for it. On commit it is
// synced, given the mode of the file it replaces (or the usual mode under the umask for a new
// file) and renamed over the target; otherwise it is removed, also when the object goes away
// and when the process ends on SIGINT, SIGTERM or SIGHUP (see removeTemporariesOnSignal).
class ReplacementFile {
public:
    struct Created;
    // `newFileMode` is the mode when there is no file to replace yet (settings files are private);
    // without one, the usual mode under the umask.
    static Created create(const std::filesystem::path& target,
                          std::optional<unsigned> newFileMode = std::nullopt);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Writes all of `bytes` at the current position; false (errno set) on a failure.
    bool write(std::string_view bytes);
    // Sets the modification time that the target will carry.
    void keepModificationTime(std::int64_t secondsSinceEpoch) { modified_ = secondsSinceEpoch; }
    // Puts the file in the target's place; returns the error text, empty on success. The
    // temporary file is gone either way.
    [[nodiscard]] std::string commit();
    // Removes the temporary file; nothing happens to the target.
    void discard();

private:
    ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd, int slot,
                    std::optional<unsigned> newFileMode);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int slot_ = -1; // in the table that a signal handler clears
    std::optional<std::int64_t> modified_;
    std::optional<unsigned> newFileMode_;
};

struct ReplacementFile::Created {
    std::optional<ReplacementFile> file;
    std::string error; // set when there is no file
};

// Puts `bytes` in place of the file at `target` as one step (see ReplacementFile); returns the error
// text, empty on success.
[[nodiscard]] std::string replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                                              std::optional<unsigned> newFileMode = std::nullopt);

// Removes every temporary file still being written. Only async-signal-safe calls: the stop
// handlers of the programs call it before they end the job.
void removeTemporariesOnSignal();

} // namespace velmora::core
