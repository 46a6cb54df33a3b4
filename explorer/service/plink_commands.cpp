/*
 * Builds the shell commands that the explorer sends to a server through plink, the plink and putty
 * argument lists, and the storage of plink settings. Each command builder checks its values first
 * and quotes every path with core::shellQuote. When something cannot be used, the builder returns
 * a RemoteCommand whose error is set instead of its text. Batch runs, tunnels and terminals share
 * loginArguments, so they reach the server with the same login options. Settings go to an INI
 * section through a copy that replaces the caller's file only when every value was written, while
 * the password goes only to the SecretStore under a key built from the file path and the section.
 */
#include "explorer/service/plink_commands.hpp"

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <regex>

namespace velmora::explorer {

namespace {

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kDefaultLogin = "root";

// Returns the reason a path cannot go into a command, or an empty string when it can.
std::string checkPath(const std::string& path) {
    if (path.empty() || !path.starts_with('/'))
        return "The remote path \"" + path + "\" is not absolute";
    // The view is built with an explicit length of 3, since the leading NUL would otherwise end
    // the character set before it starts.
    if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return "A remote path cannot hold a line break or NUL";
    return {};
}

// The paths as shell words; the first path that cannot be used makes the error.
RemoteCommand quotedPaths(const std::vector<std::string>& paths) {
    RemoteCommand words;
    // The loop below then does nothing, so this error is what comes back.
    if (paths.empty())
        words.error = "No remote object given";
    for (const std::string& path : paths) {
        // Each path overwrites error: an empty result lets the loop go on, while the first failure
        // returns at once.
        if (words.error = checkPath(path); !words.error.empty())
            return words;
        // Each path adds its own leading blank, so the text can follow a command name directly.
        words.text += " " + core::shellQuote(path);
    }
    return words;
}

RemoteCommand withPaths(const std::string& command, const std::vector<std::string>& paths,
                        const std::string& suffix = {}) {
    RemoteCommand words = quotedPaths(paths);
    if (!words.error.empty())
        return words;
    // For "mv -f" with paths {"/a", "/b"} and a target suffix, the text is "mv -f", the two quoted
    // paths and the quoted target, each separated by one blank.
    return {command + words.text + suffix, {}};
}

// Why a value cannot go into the INI file as it is, or nothing when it reads back the same.
std::string iniValueError(const char* what, const std::string& value) {
    const std::string prefix = std::string("The ") + what + " cannot be kept in the settings file: ";
    if (value.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return prefix + "it holds a line break or NUL";
    // An empty value passes; only a blank or a tab at either end is refused.
    if (!value.empty() &&
        (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t'))
        return prefix + "it begins or ends with a blank";
    // One value of another encoding would make the whole file read as Latin-1.
    if (!core::isValidUtf8(value))
        return prefix + "it is not UTF-8 text";
    return {};
}

// Where the password of a section is kept in the keyring; section names compare without case.
platform::SecretKey plinkSecretKey(const std::filesystem::path& file, std::string_view section) {
    // Only ASCII A to Z are lowered, so "Server" and "server" share one entry, while other bytes
    // compare as they are.
    std::string entry(section);
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // The absolute, lexically normalized path makes "./a.ini" and "a.ini" from the same working
    // folder name the same keyring entry.
    return {"plink", std::filesystem::absolute(file).lexically_normal().string(), entry};
}

// How plink and putty reach the server: always SSH-2; host keys accepted only as the settings say.
std::vector<std::string> loginArguments(const PlinkSettings& settings, bool compression) {
    // Options come in a fixed order: with port 2222 and login "root", the list starts "-2", "-P",
    // "2222", "-l", "root".
    std::vector<std::string> arguments = {"-2"};
    // Port 0 leaves out -P, so plink uses its own default port.
    if (settings.port != 0)
        arguments.insert(arguments.end(), {"-P", std::to_string(settings.port)});
    arguments.insert(arguments.end(), {"-l", settings.login});
    if (settings.useKeyFile)
        arguments.insert(arguments.end(), {"-i", settings.keyFile});
    if (compression)
        arguments.push_back("-C");
    if (settings.acceptNewKeys)
        arguments.push_back("-acceptNewKey");
    if (settings.acceptDiffKeys)
        arguments.push_back("-acceptDiffKey");
    return arguments;
}

bool isValidName(const std::string& name) {
    // The first character can be neither "-" nor ".", so chown never reads the name as an option.
    static const std::regex allowed("[A-Za-z0-9_][A-Za-z0-9_.-]*");
    return std::regex_match(name, allowed);
}

} // namespace

std::vector<std::string> plinkBatchArguments(const PlinkSettings& settings,
                                             const std::string& remoteCommand) {
    std::vector<std::string> arguments = loginArguments(settings, settings.useCompression);
    // "--" ends the options, so the host and the command follow as plain words even when they
    // begin with "-", and the whole command stays one argument.
    arguments.insert(arguments.end(), {"-batch", "--", settings.host, remoteCommand});
    return arguments;
}

std::vector<std::string> plinkTunnelArguments(const PlinkSettings& settings) {
    // Compression is left off here, whatever the settings say.
    std::vector<std::string> arguments = loginArguments(settings, false);
    arguments.insert(arguments.end(), {"-batch", "--", settings.host});
    return arguments;
}

std::vector<std::string> puttyArguments(const PlinkSettings& settings, const std::string& startCommand,
                                        std::string& error) {
    // putty reads "host^command": a "^" or "@" in the host would move where it splits.
    if (!core::isSafeHostName(settings.host) || settings.host.find_first_of("^@") != std::string::npos) {
        error = "\"" + settings.host + "\" is no host name a terminal can be opened on";
        return {};
    }
    // A NUL cannot travel inside a process argument.
    if (startCommand.find('\0') != std::string::npos) {
        error = "A command for the terminal cannot hold NUL";
        return {};
    }
    std::vector<std::string> arguments = loginArguments(settings, settings.useCompression);
    arguments.insert(arguments.end(),
                     {"--", startCommand.empty() ? settings.host : settings.host + "^" + startCommand});
    return arguments;
}

std::string plinkDisplayText(const PlinkSettings& settings, const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        // The marker goes right before "-batch", and only when a password travels in the
        // environment; the password itself never appears in the text.
        if (argument == "-batch" && !settings.useKeyFile && !settings.password.empty())
            text += "-pw ****** ";
        text += argument + " ";
    }
    // Drops the blank left after the last argument; an empty list gives "".
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string remotePathOf(const std::string& folder, const std::string& name) {
    // A name that is already absolute, such as "/etc", is returned whatever the folder is.
    if (name.starts_with('/'))
        return name;
    if (folder.empty() || folder == "/")
        return "/" + name;
    // ("/home", "a") and ("/home/", "a") both give "/home/a".
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool isValidMode(const std::string& mode) {
    // "755" and "0644" match, while "75" and "8" do not.
    static const std::regex octal("[0-7]{3,4}");
    // Each clause is who letters, an operator and permission letters, as in "u+x,go-w"; the first
    // clause may leave out the who letters only with "+" or "=", so no accepted mode begins with
    // "-".
    static const std::regex symbolic("([ugoa]+[-+=]|[+=])[rwxXst]*(,[ugoa]*[-+=][rwxXst]*)*");
    return std::regex_match(mode, octal) || std::regex_match(mode, symbolic);
}

RemoteCommand changeFolderCommand(const std::string& folder) {
    return withPaths("cd", {folder});
}

RemoteCommand deleteCommand(const std::vector<std::string>& paths) {
    // -rf removes folders together with their contents, without prompting.
    return withPaths("rm -rf", paths);
}

RemoteCommand renameCommand(const std::string& from, const std::string& to) {
    // Both the old path and the new path must pass checkPath.
    return withPaths("mv", {from, to});
}

RemoteCommand moveCommand(const std::vector<std::string>& paths, const std::string& target) {
    // The target goes in as the suffix, outside quotedPaths, so it has to be checked here.
    if (const std::string error = checkPath(target); !error.empty())
        return {{}, error};
    return withPaths("mv -f", paths, " " + core::shellQuote(target));
}

RemoteCommand copyCommand(const std::vector<std::string>& paths, const std::string& target) {
    if (const std::string error = checkPath(target); !error.empty())
        return {{}, error};
    // -v makes cp print each file it copies.
    return withPaths("cp -v -f", paths, " " + core::shellQuote(target));
}

RemoteCommand makeFolderCommand(const std::string& path, const std::string& mode) {
    // The mode goes into the command unquoted, so only a mode that isValidMode accepts is used.
    if (!mode.empty() && !isValidMode(mode))
        return {{}, "\"" + mode + "\" is no permission mode"};
    return withPaths(mode.empty() ? "mkdir" : "mkdir -m " + mode, {path});
}

RemoteCommand grepCommand(const std::string& pattern, const std::string& folder, int flags) {
    if (pattern.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return {{}, "A search text cannot hold a line break or NUL"};
    std::string command = "grep -s -n";
    // Flag 32 puts "-e" before the pattern; without it, the quoted pattern follows the command
    // name directly.
    command += (flags & 32) ? " -e " + core::shellQuote(pattern) : " " + core::shellQuote(pattern);
    if (flags & 8)
        command += " -r";
    if (flags & 16)
        command += " -a";
    if (flags & 1)
        command += " -i";
    if (flags & 2)
        command += " -w";
    if (flags & 4)
        command += " -x";
    // Without -e, a pattern that begins with "-" would be read as an option.
    if (!(flags & 32) && pattern.starts_with('-'))
        return {{}, "A search text that begins with \"-\" needs the -e form"};
    // The folder is checked and quoted like any path and comes last.
    return withPaths(command, {folder});
}

RemoteCommand changePropertiesCommand(const std::vector<std::string>& paths, const PropertiesChange& change) {
    if (!change.mode.empty() && !isValidMode(change.mode))
        return {{}, "\"" + change.mode + "\" is no permission mode"};
    // Both names are checked in one loop over their addresses, and the first bad one is named in
    // the error.
    for (const std::string* name : {&change.owner, &change.group})
        if (!name->empty() && !isValidName(*name))
            return {{}, "\"" + *name + "\" is no user or group name"};
    const RemoteCommand words = quotedPaths(paths);
    if (!words.error.empty())
        return words;
    // Each change's failure is kept: the command fails when either fails.
    std::string command = "r=0";
    if (!change.mode.empty())
        command += "; chmod " + std::string(change.recursiveMode ? "-R " : "") + "-v " + change.mode +
                   words.text + " || r=1";
    if (!change.owner.empty() || !change.group.empty()) {
        // With only a group, who becomes ":web", which changes just the group.
        const std::string who = change.owner + (change.group.empty() ? "" : ":" + change.group);
        command += "; chown " + std::string(change.recursiveOwner ? "-R " : "") + "-v " + who + words.text +
                   " || r=1";
    }
    return {command + "; exit $r", {}};
}

std::string writePlinkSettings(core::IniFile& ini, std::string_view section, const PlinkSettings& settings) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"server address", &settings.host}, {"login", &settings.login}, {"key file", &settings.keyFile}};
    for (const auto& [what, value] : texts)
        if (std::string error = iniValueError(what, *value); !error.empty())
            return error;
    if (settings.port < 0 || settings.port > 65535)
        return "The port " + std::to_string(settings.port) + " is not a number from 0 to 65535";
    // All writes go to a copy, so a failing write leaves the caller's ini untouched.
    core::IniFile written = ini;
    const bool allWritten = written.writeString(section, "ServerAddr", settings.host) &&
                            written.writeInteger(section, "ServerPort", settings.port) &&
                            written.writeString(section, "Login", settings.login) &&
                            written.writeBool(section, "UseCompression", settings.useCompression) &&
                            written.writeBool(section, "UseKeyFile", settings.useKeyFile) &&
                            written.writeString(section, "KeyFile", settings.keyFile) &&
                            written.writeBool(section, "AcceptNewKeys", settings.acceptNewKeys) &&
                            written.writeBool(section, "AcceptDiffKeys", settings.acceptDiffKeys);
    if (!allWritten)
        return "The section name \"" + std::string(section) + "\" cannot be used in the settings file";
    // A password that an older file held goes with this write.
    written.deleteKey(section, "Password");
    // Only a complete write replaces the caller's file.
    ini = std::move(written);
    return {};
}

PlinkSettings readPlinkSettings(const core::IniFile& ini, std::string_view section) {
    PlinkSettings settings;
    settings.host = ini.readString(section, "ServerAddr", kDefaultHost);
    const std::int64_t port = ini.readInteger(section, "ServerPort", 0);
    // A stored port outside 0..65535 reads as 0.
    settings.port = port >= 0 && port <= 65535 ? static_cast<int>(port) : 0;
    settings.login = ini.readString(section, "Login", kDefaultLogin);
    settings.useCompression = ini.readBool(section, "UseCompression", true);
    settings.useKeyFile = ini.readBool(section, "UseKeyFile", false);
    settings.keyFile = ini.readString(section, "KeyFile", "");
    settings.acceptNewKeys = ini.readBool(section, "AcceptNewKeys", false);
    settings.acceptDiffKeys = ini.readBool(section, "AcceptDiffKeys", false);
    return settings;
}

PlinkSettingsSaved savePlinkSettings(const std::filesystem::path& file, std::string_view section,
                                     const PlinkSettings& settings, platform::SecretStore& secrets) {
    PlinkSettingsSaved saved;
    // The existing file is read first, so its other sections and keys survive the write.
    core::IniLoadResult loaded = core::IniFile::load(file);
    if (!loaded.ok()) {
        saved.error = loaded.error;
        return saved;
    }
    if (saved.error = writePlinkSettings(loaded.ini, section, settings); !saved.error.empty())
        return saved;
    // The file is saved before the keyring is touched, so a failed save leaves the keyring as it
    // was.
    if (const core::IniSaveResult written = loaded.ini.save(file); !written.ok()) {
        saved.error = written.error;
        return saved;
    }
    const platform::SecretKey key = plinkSecretKey(file, section);
    // With a key file or no password, any password kept earlier for this section is cleared.
    if (settings.useKeyFile || settings.password.empty()) {
        secrets.clear(key);
        return saved;
    }
    // passwordKept reports whether the store took the password; the save counts as a success
    // either way.
    saved.passwordKept = secrets.store(key, "Ondrix Velmora: plink " + settings.login + "@" + settings.host,
                                       settings.password);
    return saved;
}

PlinkSettingsLoaded loadPlinkSettings(const std::filesystem::path& file, std::string_view section,
                                      platform::SecretStore& secrets) {
    PlinkSettingsLoaded loaded;
    const core::IniLoadResult read = core::IniFile::load(file);
    if (!read.ok()) {
        loaded.error = read.error;
        return loaded;
    }
    loaded.settings = readPlinkSettings(read.ini, section);
    // With a key file no password is looked up, and a missing entry gives an empty password.
    if (!loaded.settings.useKeyFile)
        loaded.settings.password = secrets.lookup(plinkSecretKey(file, section)).value_or("");
    return loaded;
}

} // namespace velmora::explorer
