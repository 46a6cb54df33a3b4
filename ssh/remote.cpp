/*
 * Wraps a libssh SFTP session in Remote. Each call holds a StallWatchdog::Watch while it runs and
 * returns a RemoteResult that carries either a value or an error text, with the watchdog's text
 * winning once it has fired. Server attributes become RemoteEntry values. A download keeps up to
 * 32 asynchronous reads in flight and writes each answer at its own offset. Transfers go through
 * the scp helpers when scp_ is set, and otherwise through an SftpUploader made on first upload.
 * connectSftp opens the session, then the SFTP channel, then builds the Remote, and hands back
 * whatever handles were opened even when a step fails.
 */
#include "ssh/remote.hpp"

#include "ssh/scp.hpp"
#include "ssh/session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora::ssh {

namespace {

// Each read asks for up to 64 KiB, and at most 32 reads are outstanding, so up to 2 MiB is
// requested ahead of what has been written.
constexpr std::uint32_t kChunk = 64 * 1024;
constexpr std::size_t kReadsInFlight = 32;

// Frees strings that libssh allocated, through its own free function.
struct CharFree {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

// pwrite at an explicit offset lets chunks land correctly in any order without using the file
// position; EINTR is retried, and a partial write continues from where it stopped, e.g. 40000 of
// 65536 bytes leaves 25536 at offset+40000.
bool writeAll(int fd, const char* data, std::size_t length, std::int64_t offset) {
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, data, length, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

} // namespace

// Joining "/" and "etc" gives "/etc" with no doubled slash; an empty folder returns the name
// unchanged.
std::string joinRemote(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool Remote::lost() const {
    return connectionLost(session_);
}

std::string Remote::sftpFailure() const {
    return watchdog_.fired() ? watchdog_.failureText() : sftpError(session_, sftp_);
}

// An empty text means success.
RemoteResult<> Remote::resultOf(std::string failure) const {
    if (failure.empty())
        return {};
    // A connection the watchdog ended fails with its own text, whatever the call saw of it.
    return {.error = watchdog_.fired() ? watchdog_.failureText() : std::move(failure)};
}

// The returned callable holds progress by reference, so it must not outlive the call it was made
// for; each reported chunk also counts as progress for the watchdog.
Remote::Progress Remote::watched(const Progress& progress) {
    return [this, &progress](std::int64_t bytes) {
        watchdog_.progressed();
        progress(bytes);
    };
}

// A missing name becomes empty, and list skips such entries; mtime64 is preferred when it is
// nonzero, and owner and group fall back to the numeric ids.
RemoteEntry Remote::entryOf(sftp_attributes attributes) const {
    RemoteEntry entry;
    entry.name = attributes->name != nullptr ? attributes->name : "";
    entry.mode = attributes->permissions;
    if ((entry.mode & S_IFMT) == 0) {
        // Servers of version 3 carry the type in the permissions; a missing type is a file.
        entry.mode |= attributes->type == SSH_FILEXFER_TYPE_DIRECTORY ? S_IFDIR
                      : attributes->type == SSH_FILEXFER_TYPE_SYMLINK ? S_IFLNK
                                                                      : S_IFREG;
    }
    entry.size = attributes->size;
    entry.modified =
        attributes->mtime64 != 0 ? static_cast<std::int64_t>(attributes->mtime64) : attributes->mtime;
    entry.owner = attributes->owner != nullptr ? attributes->owner : std::to_string(attributes->uid);
    entry.group = attributes->group != nullptr ? attributes->group : std::to_string(attributes->gid);
    return entry;
}

RemoteResult<std::string> Remote::canonical(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    // The libssh string is freed once it has been copied into the result.
    std::unique_ptr<char, CharFree> resolved(sftp_canonicalize_path(sftp_, path.c_str()));
    if (!resolved)
        return {.error = sftpFailure()};
    return {.value = resolved.get(), .error = {}};
}

RemoteResult<std::vector<RemoteEntry>> Remote::list(const std::string& folder) {
    const StallWatchdog::Watch watch(watchdog_);
    SftpDir dir(sftp_opendir(sftp_, folder.c_str()));
    if (!dir)
        return {.error = sftpFailure()};
    std::vector<RemoteEntry> entries;
    // sftp_readdir returns null both at the end and on error; sftp_dir_eof tells the two apart
    // afterwards.
    while (SftpAttributes attributes{sftp_readdir(sftp_, dir.get())}) {
        // Each entry counts as progress, so a long listing is not taken for a stall.
        watchdog_.progressed();
        RemoteEntry entry = entryOf(attributes.get());
        if (entry.name.empty() || entry.name == "." || entry.name == "..")
            continue;
        // A failed readlink leaves linkTarget empty without failing the listing.
        if (entry.isLink()) {
            std::unique_ptr<char, CharFree> target(
                sftp_readlink(sftp_, joinRemote(folder, entry.name).c_str()));
            if (target)
                entry.linkTarget = target.get();
        }
        entries.push_back(std::move(entry));
    }
    if (!sftp_dir_eof(dir.get()))
        return {.error = sftpFailure()};
    // Entries are sorted by the bytes of their names.
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry& a, const RemoteEntry& b) { return a.name < b.name; });
    return {.value = std::move(entries), .error = {}};
}

RemoteResult<RemoteEntry> Remote::lstat(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    // Unlike stat, lstat describes a link itself rather than its target.
    SftpAttributes attributes(sftp_lstat(sftp_, path.c_str()));
    if (!attributes)
        return {.error = sftpFailure()};
    return {.value = entryOf(attributes.get()), .error = {}};
}

RemoteResult<RemoteEntry> Remote::stat(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    SftpAttributes attributes(sftp_stat(sftp_, path.c_str()));
    if (!attributes)
        return {.error = sftpFailure()};
    return {.value = entryOf(attributes.get()), .error = {}};
}

RemoteResult<> Remote::makeFolder(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    if (sftp_mkdir(sftp_, path.c_str(), 0755) == SSH_OK)
        return {};
    // The text is taken before stat, because stat's own failure would replace libssh's error.
    const std::string why = sftpError(session_, sftp_);
    // Version 3 servers answer a folder that exists with a plain failure.
    if (const auto existing = stat(path); existing && existing->isDirectory())
        return {};
    return resultOf(why);
}

RemoteResult<> Remote::removeFile(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    if (sftp_unlink(sftp_, path.c_str()) != SSH_OK)
        return {.error = sftpFailure()};
    return {};
}

RemoteResult<> Remote::removeFolder(const std::string& path) {
    const StallWatchdog::Watch watch(watchdog_);
    if (sftp_rmdir(sftp_, path.c_str()) != SSH_OK)
        return {.error = sftpFailure()};
    return {};
}

RemoteResult<> Remote::setTimes(const std::string& path, std::int64_t modified) {
    const StallWatchdog::Watch watch(watchdog_);
    // Access and modification times are both set to modified, in whole seconds.
    const timeval times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
    if (sftp_utimes(sftp_, path.c_str(), times) != SSH_OK)
        return {.error = sftpFailure()};
    return {};
}

RemoteResult<> Remote::download(const std::string& path, std::int64_t size, int fd,
                                const Progress& progress) {
    const StallWatchdog::Watch watch(watchdog_);
    if (scp_)
        return resultOf(scpDownload(session_, path, fd, watched(progress)));
    SftpFile file(sftp_open(sftp_, path.c_str(), O_RDONLY, 0));
    if (!file)
        return resultOf(sftpError(session_, sftp_));
    // Part is a byte range of the file; Request pairs a libssh read id with the range it asked
    // for.
    struct Part {
        std::int64_t offset;
        std::uint32_t length;
    };
    struct Request {
        int id;
        Part part;
    };
    std::deque<Request> requests;
    // What short answers left out, asked for again before anything new.
    std::deque<Part> missing;
    std::vector<char> buffer(kChunk);
    std::int64_t next = 0;
    std::string failure;
    // The loop runs until a failure, or until every byte has been asked for and every answer taken
    // in; with size 150000 the parts start at 0, 65536 and 131072, the last 18928 bytes long.
    while (failure.empty() && (next < size || !missing.empty() || !requests.empty())) {
        // Gaps left by short answers are asked for before any new range.
        while (requests.size() < kReadsInFlight && (next < size || !missing.empty())) {
            const Part part =
                !missing.empty()
                    ? missing.front()
                    : Part{next, static_cast<std::uint32_t>(std::min<std::int64_t>(kChunk, size - next))};
            // libssh reads at the file's position, which it moves back after a short answer: every
            // request sets its own.
            if (sftp_seek64(file.get(), static_cast<std::uint64_t>(part.offset)) != 0) {
                failure = sftpError(session_, sftp_);
                break;
            }
            const int id = sftp_async_read_begin(file.get(), part.length);
            if (id < 0) {
                failure = sftpError(session_, sftp_);
                break;
            }
            requests.push_back({id, part});
            if (!missing.empty())
                missing.pop_front();
            else
                next += part.length;
        }
        // Nothing is outstanding and nothing is left to ask for.
        if (requests.empty())
            break;
        // Answers are taken in the order they were asked for.
        const Request request = requests.front();
        requests.pop_front();
        const int read = sftp_async_read(file.get(), buffer.data(), request.part.length,
                                         static_cast<uint32_t>(request.id));
        if (read < 0) {
            failure = sftpError(session_, sftp_);
            break;
        }
        // A zero-byte answer means end of file before size bytes.
        if (read == 0) {
            failure = "The file on the server became shorter than its " + std::to_string(size) +
                      " bytes while it was read";
            break;
        }
        if (!writeAll(fd, buffer.data(), static_cast<std::size_t>(read), request.part.offset)) {
            failure = std::string("Cannot write the local file: ") + std::strerror(errno);
            break;
        }
        watchdog_.progressed();
        // A request for 65536 bytes at 0 that returns 40000 queues {40000, 25536}.
        if (static_cast<std::uint32_t>(read) < request.part.length)
            missing.push_back(
                {request.part.offset + read, request.part.length - static_cast<std::uint32_t>(read)});
        // Progress counts bytes written, not bytes requested.
        progress(read);
    }
    // Answers still due must be taken in, or libssh keeps them. An end-of-file answer makes libssh
    // answer every later read of the file with nothing until the position is set again.
    for (const auto& request : requests) {
        // The results are ignored, since a failure has already ended the transfer.
        sftp_seek64(file.get(), static_cast<std::uint64_t>(request.part.offset));
        sftp_async_read(file.get(), buffer.data(), request.part.length, static_cast<uint32_t>(request.id));
    }
    return resultOf(failure);
}

RemoteResult<> Remote::upload(int fd, std::int64_t size, const std::string& path, const Progress& progress) {
    const StallWatchdog::Watch watch(watchdog_);
    if (scp_)
        return resultOf(scpUpload(session_, fd, size, path, watched(progress)));
    // One uploader is made on the first SFTP upload and reused for later ones.
    if (!uploader_)
        uploader_ = std::make_unique<SftpUploader>(session_);
    return resultOf(uploader_->upload(fd, path, watched(progress)));
}

SftpConnection connectSftp(const ConnectSettings& settings, const SessionEvents& events) {
    SftpConnection connection;
    auto opened = openSession(settings, events);
    // The session is handed over even on failure, so the caller owns whatever was opened.
    connection.session = std::move(opened.session);
    if (!opened.error.empty()) {
        connection.error = opened.error;
        return connection;
    }
    const std::chrono::seconds timeout(settings.timeoutSeconds);
    auto sftp = openSftp(connection.session.get(), timeout);
    connection.sftp = std::move(sftp.sftp);
    if (!sftp.error.empty()) {
        connection.error = sftp.error;
        return connection;
    }
    // The Remote borrows the raw handles that connection.session and connection.sftp still own, so
    // those must outlive it.
    connection.remote = std::make_unique<Remote>(connection.session.get(), connection.sftp.get(), timeout);
    return connection;
}

} // namespace velmora::ssh
