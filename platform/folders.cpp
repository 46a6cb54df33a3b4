/*
 * Works out the user's base folders from the environment and the user database, derives the
 * suite's data, configuration and run-time paths from them, and creates folders with owner-only
 * permissions. Paths are first normalised by withoutTrailingSeparator. makeFolders then creates
 * every missing level, while openOwnFolder creates only the last level and checks it through its
 * open descriptor. The run-time functions use $XDG_RUNTIME_DIR when isUsableRuntimeDir accepts it,
 * and otherwise a per-user folder in /tmp. Every function reads the environment again when called,
 * and failures come back as text in FolderResult.
 */
#include "platform/folders.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Gives texts such as "cannot create folder /a/b: Permission denied". Callers pass the errno they
// saved right after the failing call, before anything else could change it.
std::string systemError(const std::string& what, const fs::path& path, int error) {
    return what + " " + path.string() + ": " + std::strerror(error);
}

// An environment variable that holds an absolute path; relative values are ignored, as the
// XDG rules ask.
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// The path without a trailing separator, so that parent_path() names the folder above.
fs::path withoutTrailingSeparator(fs::path path) {
    // For "/a/./b/" normalising gives "/a/b/", whose filename is empty, so the parent step turns
    // it into "/a/b". "/" itself is kept, because it equals its root path.
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

// Creates each missing folder of `folder` with `mode`; folders that exist are left as they are.
std::string makeFolders(const fs::path& folder, mode_t mode) {
    fs::path prefix;
    // Iterating a path yields the root first and then each name, so for "/a/b" prefix grows to
    // "/", "/a" and "/a/b", and the levels are made top-down.
    for (const fs::path& part : withoutTrailingSeparator(folder)) {
        prefix /= part;
        if (part.empty() || prefix == prefix.root_path())
            continue;
        if (::mkdir(prefix.c_str(), mode) == 0)
            continue;
        const int error = errno;
        struct stat status {};
        // EEXIST alone does not prove a folder, since a file may hold the name. stat follows
        // links, so a link to a folder is accepted as one.
        if (error == EEXIST && ::stat(prefix.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return prefix.string() + " exists and is not a folder";
            continue;
        }
        return systemError("cannot create folder", prefix, error);
    }
    return {};
}

// Accepts only a folder (links followed) owned by the effective user whose permission bits are
// exactly 0700. A mode of 0750 or 0711 makes it unusable, and the fallback is taken.
bool isUsableRuntimeDir(const fs::path& folder) {
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 0777) == 0700;
}

fs::path fallbackRuntimeDir() {
    // For effective uid 1000 the name ends in -1000, so each user of a shared /tmp gets a folder
    // name of their own.
    return fs::path("/tmp") / ("velmora-" + std::to_string(::geteuid()));
}

} // namespace

fs::path homeDir() {
    if (auto home = absoluteFromEnvironment("HOME"))
        return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 but leaves found null when the user has no entry. A relative home from
    // the database is refused, just as a relative $HOME is.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    // No home anywhere: "/" makes folder creation fail with a clear error instead of writing
    // into the current folder.
    return "/";
}

fs::path dataHome() {
    if (auto folder = absoluteFromEnvironment("XDG_DATA_HOME"))
        return *folder;
    return homeDir() / ".local" / "share";
}

fs::path configHome() {
    if (auto folder = absoluteFromEnvironment("XDG_CONFIG_HOME"))
        return *folder;
    return homeDir() / ".config";
}

namespace {

// Makes the folder (mode 0700) unless it is there, then opens it without following a link and checks
// that it is ours. Opening and checking the open folder leaves no gap in which the folder could be
// swapped for a link to someone else's. The error is empty when `fd` and `status` are good.
struct OwnFolder {
    UniqueFd fd;
    struct stat status {};
    std::string error;
};

OwnFolder openOwnFolder(const fs::path& path) {
    OwnFolder folder;
    // An existing name gives EEXIST and goes on to the checks below. mkdir does not follow a final
    // link, so a link there is caught by the open that follows.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        folder.error = systemError("cannot create folder", path, errno);
        return folder;
    }
    // O_NOFOLLOW makes the open fail with ELOOP on a final link, and O_DIRECTORY makes it fail
    // with ENOTDIR on a non-folder. These two errno values choose the message below.
    folder.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.fd) {
        folder.error = errno == ELOOP || errno == ENOTDIR
                           ? path.string() + " is a symbolic link or not a folder"
                           : systemError("cannot open folder", path, errno);
        return folder;
    }
    if (::fstat(folder.fd.get(), &folder.status) != 0)
        folder.error = systemError("cannot examine folder", path, errno);
    else if (folder.status.st_uid != ::geteuid())
        folder.error = path.string() + " belongs to another user";
    return folder;
}

} // namespace

FolderResult ensurePrivateFolder(const fs::path& folder) {
    const fs::path path = withoutTrailingSeparator(folder);
    // Parents are made by makeFolders, which follows links and does not check their owner; only
    // the last level gets the ownership check. A bare relative name such as "x" has no parent and
    // skips this step.
    if (path.has_parent_path()) {
        if (std::string error = makeFolders(path.parent_path(), 0700); !error.empty())
            return {path, error};
    }
    const OwnFolder own = openOwnFolder(path);
    if (!own.error.empty())
        return {path, own.error};
    // Only the group and other bits are cleared: 0755 becomes 0700, while 0500 has none of them
    // set and is kept as it is.
    if ((own.status.st_mode & 077) != 0 && ::fchmod(own.fd.get(), 0700) != 0)
        return {path, systemError("cannot make folder private", path, errno)};
    return {path, {}};
}

FolderResult createMissingFolders(const fs::path& folder) {
    return {withoutTrailingSeparator(folder), makeFolders(folder, 0700)};
}

FolderResult ensureOwnPrivateFolder(const fs::path& folder) {
    const fs::path path = withoutTrailingSeparator(folder);
    // No parent is made here, so a missing parent makes the mkdir in openOwnFolder fail with
    // ENOENT.
    const OwnFolder own = openOwnFolder(path);
    if (!own.error.empty())
        return {path, own.error};
    if ((own.status.st_mode & 0777) != 0700) {
        char mode[8];
        // Eight bytes hold four octal digits and the terminating NUL. Masking with 07777 keeps the
        // setuid, setgid and sticky bits in the text.
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(own.status.st_mode & 07777));
        return {path, path.string() + " is not private (mode " + mode + ", expected 0700)"};
    }
    return {path, {}};
}

FolderResult runtimeDir() {
    if (auto folder = absoluteFromEnvironment("XDG_RUNTIME_DIR"); folder && isUsableRuntimeDir(*folder))
        return {*folder, {}};
    return ensureOwnPrivateFolder(fallbackRuntimeDir());
}

FolderResult suiteRuntimeDir() {
    // Inside a usable XDG folder a subfolder is made and tightened by ensurePrivateFolder. The
    // /tmp fallback is returned itself, with no subfolder.
    if (auto folder = absoluteFromEnvironment("XDG_RUNTIME_DIR"); folder && isUsableRuntimeDir(*folder))
        return ensurePrivateFolder(*folder / "velmora");
    return ensureOwnPrivateFolder(fallbackRuntimeDir());
}

fs::path dataFolder() {
    return dataHome() / "Brastel" / "Velmora";
}

fs::path clientsFolder() {
    return dataFolder() / "bin";
}

fs::path cacheFolder() {
    return clientsFolder() / "cache";
}

fs::path tempFolder() {
    return dataFolder() / "temp";
}

FolderResult ensureDataFolders() {
    const fs::path data = dataFolder();
    for (const fs::path& folder : {data, clientsFolder(), cacheFolder(), tempFolder()}) {
        if (std::string error = makeFolders(folder, 0700); !error.empty())
            return {data, error};
    }
    return {data, {}};
}

fs::path registryPath() {
    return configHome() / "velmora" / "registry.db";
}

fs::path programFolderOf(const std::string& invokedAs) {
    // A "/" means argv[0] was a path. fs::absolute joins a relative one to the current folder
    // without resolving links, so "./bin/tool" gives <cwd>/./bin.
    if (invokedAs.find('/') != std::string::npos)
        return fs::absolute(fs::path(invokedAs).parent_path());
    if (const char* path = std::getenv("PATH")) {
        std::string_view folders = path;
        // With PATH "/usr/bin::/opt/x" the folders tried are "/usr/bin", "" (skipped) and
        // "/opt/x". The first that holds an executable of that name wins.
        while (!folders.empty()) {
            const auto colon = folders.find(':');
            const fs::path folder(std::string(folders.substr(0, colon)));
            if (!folder.empty() && ::access((folder / invokedAs).c_str(), X_OK) == 0)
                return fs::absolute(folder);
            folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        }
    }
    std::error_code ignored;
    return fs::read_symlink("/proc/self/exe", ignored).parent_path();
}

} // namespace velmora::platform
