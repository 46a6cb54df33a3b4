#pragma once

#include <filesystem>
#include <string>

// The user's folders, after the XDG base directory rules. Every function reads the environment
// when it is called, so a changed $HOME or $XDG_* takes effect at once.
namespace velmora::platform {

struct FolderResult {
    std::filesystem::path path;
    std::string error; // empty on success

    bool ok() const { return error.empty(); }
};

// $HOME when it is an absolute path, else the home folder of the user database.
std::filesystem::path homeDir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome();

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of ours with mode 0700; else
// /tmp/velmora-<uid>, which must be ours with mode 0700 (see ensureOwnPrivateFolder).
FolderResult runtimeDir();

// The suite's own folder for sockets and other run-time files: runtimeDir()/velmora, or the
// fallback folder itself (which already carries the suite's name). Created with mode 0700.
FolderResult suiteRuntimeDir();

// Creates `folder` with mode 0700 if it is missing (parents as needed, also 0700) and checks that
// it is a real folder, not a symbolic link, owned by the effective user; group and other
// permission bits of a folder we own are cleared.
FolderResult ensurePrivateFolder(const std::filesystem::path& folder);

// Creates `folder` (mode 0700; its parent must exist) or takes the one there when it is a real
// folder, not a link, owned by the effective user with mode 0700. Anything else is refused: in a
// shared folder such as /tmp, another user may have made it first or may have put things inside.
FolderResult ensureOwnPrivateFolder(const std::filesystem::path& folder);

// Creates each missing folder of the path with mode 0700; folders that exist are left as they are.
FolderResult createMissingFolders(const std::filesystem::path& folder);

// The suite's data folder dataHome()/Brastel/Velmora and the folders inside it.
std::filesystem::path dataFolder();
std::filesystem::path clientsFolder(); // bin: links to the client programs and their working files
std::filesystem::path cacheFolder();   // bin/cache
std::filesystem::path tempFolder();    // temp: default download folder

// Creates the data folder (mode 0700) and the folders inside it where missing. Returns the
// data folder, or the error text of the first folder that could not be made.
FolderResult ensureDataFolders();

// configHome()/velmora/registry.db
std::filesystem::path registryPath();

// The folder of a program as it was invoked (not resolved through links), where the clients find
// their working files: the folder part of argv[0], or the PATH entry that holds a program of that
// name, else the folder of the running executable.
std::filesystem::path programFolderOf(const std::string& invokedAs);

} // namespace velmora::platform
