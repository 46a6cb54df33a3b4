#include "explorer/service/plink_commands.hpp"

#include "core/shell_quote.hpp"

#include <regex>

namespace velmora::explorer {

namespace {

std::string checkPath(const std::string& path) {
    if (path.empty() || !path.starts_with('/'))
        return "The remote path \"" + path + "\" is not absolute";
    if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return "A remote path cannot hold a line break or NUL";
    return {};
}

// The paths as shell words; the first path that cannot be used makes the error.
RemoteCommand quotedPaths(const std::vector<std::string>& paths) {
    RemoteCommand words;
    if (paths.empty())
        words.error = "No remote object given";
    for (const std::string& path : paths) {
        if (words.error = checkPath(path); !words.error.empty())
            return words;
        words.text += " " + core::shellQuote(path);
    }
    return words;
}

RemoteCommand withPaths(const std::string& command, const std::vector<std::string>& paths,
                        const std::string& suffix = {}) {
    RemoteCommand words = quotedPaths(paths);
    if (!words.error.empty())
        return words;
    return {command + words.text + suffix, {}};
}

bool isValidName(const std::string& name) {
    static const std::regex allowed("[A-Za-z0-9_][A-Za-z0-9_.-]*");
    return std::regex_match(name, allowed);
}

} // namespace

std::vector<std::string> plinkBatchArguments(const PlinkSettings& settings,
                                             const std::string& remoteCommand) {
    std::vector<std::string> arguments = {"-2"};
    if (settings.port != 0)
        arguments.insert(arguments.end(), {"-P", std::to_string(settings.port)});
    arguments.insert(arguments.end(), {"-l", settings.login});
    if (settings.useKeyFile)
        arguments.insert(arguments.end(), {"-i", settings.keyFile});
    if (settings.useCompression)
        arguments.push_back("-C");
    if (settings.acceptNewKeys)
        arguments.push_back("-acceptNewKey");
    if (settings.acceptDiffKeys)
        arguments.push_back("-acceptDiffKey");
    arguments.insert(arguments.end(), {"-batch", "--", settings.host, remoteCommand});
    return arguments;
}

std::vector<std::string> plinkTunnelArguments(const PlinkSettings& settings) {
    std::vector<std::string> arguments = {"-2"};
    if (settings.acceptNewKeys)
        arguments.push_back("-acceptNewKey");
    if (settings.acceptDiffKeys)
        arguments.push_back("-acceptDiffKey");
    if (settings.port != 0)
        arguments.insert(arguments.end(), {"-P", std::to_string(settings.port)});
    arguments.insert(arguments.end(), {"-l", settings.login});
    if (settings.useKeyFile)
        arguments.insert(arguments.end(), {"-i", settings.keyFile});
    arguments.insert(arguments.end(), {"-batch", "--", settings.host});
    return arguments;
}

std::string plinkDisplayText(const PlinkSettings& settings, const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (argument == "-batch" && !settings.useKeyFile && !settings.password.empty())
            text += "-pw ****** ";
        text += argument + " ";
    }
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string remotePathOf(const std::string& folder, const std::string& name) {
    if (name.starts_with('/'))
        return name;
    if (folder.empty() || folder == "/")
        return "/" + name;
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool isValidMode(const std::string& mode) {
    static const std::regex octal("[0-7]{3,4}");
    static const std::regex symbolic("([ugoa]+[-+=]|[+=])[rwxXst]*(,[ugoa]*[-+=][rwxXst]*)*");
    return std::regex_match(mode, octal) || std::regex_match(mode, symbolic);
}

RemoteCommand deleteCommand(const std::vector<std::string>& paths) {
    return withPaths("rm -rf", paths);
}

RemoteCommand renameCommand(const std::string& from, const std::string& to) {
    return withPaths("mv", {from, to});
}

RemoteCommand moveCommand(const std::vector<std::string>& paths, const std::string& target) {
    if (const std::string error = checkPath(target); !error.empty())
        return {{}, error};
    return withPaths("mv -f", paths, " " + core::shellQuote(target));
}

RemoteCommand copyCommand(const std::vector<std::string>& paths, const std::string& target) {
    if (const std::string error = checkPath(target); !error.empty())
        return {{}, error};
    return withPaths("cp -v -f", paths, " " + core::shellQuote(target));
}

RemoteCommand makeFolderCommand(const std::string& path, const std::string& mode) {
    if (!mode.empty() && !isValidMode(mode))
        return {{}, "\"" + mode + "\" is no permission mode"};
    return withPaths(mode.empty() ? "mkdir" : "mkdir -m " + mode, {path});
}

RemoteCommand grepCommand(const std::string& pattern, const std::string& folder, int flags) {
    if (pattern.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return {{}, "A search text cannot hold a line break or NUL"};
    std::string command = "grep -s -n";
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
    return withPaths(command, {folder});
}

RemoteCommand changePropertiesCommand(const std::vector<std::string>& paths, const PropertiesChange& change) {
    if (!change.mode.empty() && !isValidMode(change.mode))
        return {{}, "\"" + change.mode + "\" is no permission mode"};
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
        const std::string who = change.owner + (change.group.empty() ? "" : ":" + change.group);
        command += "; chown " + std::string(change.recursiveOwner ? "-R " : "") + "-v " + who + words.text +
                   " || r=1";
    }
    return {command + "; exit $r", {}};
}

} // namespace velmora::explorer
