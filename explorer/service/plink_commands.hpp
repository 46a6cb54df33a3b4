#pragma once

#include "core/ini.hpp"
#include "platform/secret_store.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::explorer {

// How plink reaches the server. The password never goes on the command line: the child gets it
// in VELMORA_PASSWORD.
struct PlinkSettings {
    std::string host;
    int port = 0; // 0: the default
    std::string login;
    std::string password;
    bool useCompression = true;
    bool useKeyFile = false;
    std::string keyFile;
    // Host keys are accepted only as the user's settings say.
    bool acceptNewKeys = false;
    bool acceptDiffKeys = false;

    bool operator==(const PlinkSettings&) const = default;
};

// The settings in a section of an INI file of the caller. The password never goes into the file.
// Writing is all or nothing: a value that would not read back the same (a line break, a blank at
// either end, bytes that are not UTF-8, a port out of range) refuses the write with the reason and
// leaves `ini` as it was.
[[nodiscard]] std::string writePlinkSettings(core::IniFile& ini, std::string_view section,
                                             const PlinkSettings& settings);
// Missing values take their defaults: the loopback address, port 0 (22), login "root", compression on.
PlinkSettings readPlinkSettings(const core::IniFile& ini, std::string_view section);

// The same on a file, with the password in `secrets` (the desktop's keyring): kept there when the
// keyring takes it, else not kept at all. A new file is private (0600).
struct PlinkSettingsSaved {
    std::string error; // empty on success
    bool passwordKept = false;
};
PlinkSettingsSaved savePlinkSettings(const std::filesystem::path& file, std::string_view section,
                                     const PlinkSettings& settings, platform::SecretStore& secrets);
struct PlinkSettingsLoaded {
    PlinkSettings settings;
    std::string error; // empty on success; a missing file gives the defaults
};
PlinkSettingsLoaded loadPlinkSettings(const std::filesystem::path& file, std::string_view section,
                                      platform::SecretStore& secrets);

// plink's arguments for one remote command: always SSH-2, batch mode, the command as one word
// after the host.
std::vector<std::string> plinkBatchArguments(const PlinkSettings& settings, const std::string& remoteCommand);
// plink's arguments for an interactive session that reads commands from its input.
std::vector<std::string> plinkTunnelArguments(const PlinkSettings& settings);
// putty's arguments for a terminal on the server whose shell first runs `startCommand` (a command
// for the remote shell: every value in it quoted). The password travels in VELMORA_PASSWORD.
// Empty, with the reason in `error`, when the host cannot be given to putty.
std::vector<std::string> puttyArguments(const PlinkSettings& settings, const std::string& startCommand,
                                        std::string& error);
// The arguments as the log shows them: with "-pw ******" where a password is given.
std::string plinkDisplayText(const PlinkSettings& settings, const std::vector<std::string>& arguments);

// A remote command, or why it cannot be built. Every value in it is quoted for the shell; a path
// must be absolute and free of NUL, CR and LF.
struct RemoteCommand {
    std::string text;
    std::string error;
};

// The remote path of an object of `folder`: "/" and "" stand for the root ("/name"); a name that
// is a path already stays as it is.
std::string remotePathOf(const std::string& folder, const std::string& name);

// The command that makes `folder` the remote shell's current folder.
RemoteCommand changeFolderCommand(const std::string& folder);
RemoteCommand deleteCommand(const std::vector<std::string>& paths);
RemoteCommand renameCommand(const std::string& from, const std::string& to);
RemoteCommand moveCommand(const std::vector<std::string>& paths, const std::string& target);
RemoteCommand copyCommand(const std::vector<std::string>& paths, const std::string& target);
// `mode` empty: the server's default.
RemoteCommand makeFolderCommand(const std::string& path, const std::string& mode);
// Both changes are judged by their exit status: a failure of either fails the command.
struct PropertiesChange {
    std::string mode; // octal ("755", "0644") or symbolic ("u+x,go-w"); empty: unchanged
    std::string owner, group;
    bool recursiveMode = false;
    bool recursiveOwner = false;
};
RemoteCommand changePropertiesCommand(const std::vector<std::string>& paths, const PropertiesChange& change);

// The search of the remote search panel: "grep -s -n" over `folder`. Flags: 1 ignore case, 2 whole
// words, 4 whole lines, 8 recursive, 16 binary files as text, 32 the pattern follows -e (it may begin
// with "-"). The pattern is one quoted word either way: the remote shell expands nothing in it.
RemoteCommand grepCommand(const std::string& pattern, const std::string& folder, int flags);

// Whether a mode text is one chmod reads as a mode and never as an option (no leading "-").
bool isValidMode(const std::string& mode);

} // namespace velmora::explorer
