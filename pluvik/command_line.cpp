#include "pluvik/command_line.hpp"

#include "protocol/channel.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace velmora::pluvik {

namespace {

// Options that take the argument after them as their value.
constexpr std::array<std::string_view, 22> kValueOptions = {
    "-host",     "-P",      "-l",        "-pw",          "-rdir",           "-load",  "-id",     "-gui",
    "-v",        "-s",      "-ldir",     "-oldname",     "-newname",        "-chmod", "-target", "-b",
    "-checkout", "-search", "-listfile", "-config-path", "-entry-revision", "-cafile"};

constexpr std::array<std::string_view, 21> kFlagOptions = {
    "-console",   "-batch",    "-debug", "-r",       "-pr",     "-fast", "-list",
    "-useignore", "-useallow", "-help",  "-V",       "-ls",     "-dnl",  "-upl",
    "-del",       "-remove",   "-mkcol", "-getlist", "-rename", "-move", "-copy"};

// Job options in the order they are tested; the first one present decides the job.
constexpr std::array<std::pair<std::string_view, JobKind>, 14> kJobOptions = {{
    {"-ls", JobKind::Listing},
    {"-dnl", JobKind::Download},
    {"-upl", JobKind::Upload},
    {"-del", JobKind::Delete},
    {"-remove", JobKind::Remove},
    {"-b", JobKind::Batch},
    {"-mkcol", JobKind::MakeCollection},
    {"-getlist", JobKind::GetList},
    {"-rename", JobKind::Rename},
    {"-chmod", JobKind::Chmod},
    {"-move", JobKind::Move},
    {"-checkout", JobKind::Checkout},
    {"-search", JobKind::Search},
    {"-copy", JobKind::Copy},
}};

// Help topics in the order they are looked for.
constexpr std::array<std::string_view, 9> kHelpTopics = {"all",   "batch",  "format", "lock",   "commands",
                                                         "proxy", "iproxy", "rproxy", "version"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool isFlag(std::string_view text) {
    return contains(kFlagOptions, text);
}

// For each option found, the value of its first occurrence (empty when it had none).
struct Scan {
    std::map<std::string, std::optional<std::string>, std::less<>> values;

    bool has(std::string_view option) const { return values.find(option) != values.end(); }
    std::optional<std::string> value(std::string_view option) const {
        const auto found = values.find(option);
        return found == values.end() ? std::nullopt : found->second;
    }
    std::optional<std::string> dequotedValue(std::string_view option) const {
        auto text = value(option);
        if (text)
            *text = dequoted(*text);
        return text;
    }
};

} // namespace

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string dequoted(std::string_view text) {
    if (text.size() > 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::string normalisedRemoteDir(std::string_view directory) {
    std::string result(directory);
    if (result.empty())
        return "/";
    if (result.back() == '/')
        result.pop_back();
    if (result.empty() || result.front() != '/')
        result.insert(result.begin(), '/');
    return result;
}

std::optional<std::string> CommandLine::lastFreeArgument() const {
    if (freeArguments.empty())
        return std::nullopt;
    return freeArguments.back();
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.noArguments = arguments.empty();
    Scan scan;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string option = trimmed(arguments[i]);
        if (option == "<") {
            line.namesGiven = true;
            line.names.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        if (contains(kValueOptions, option)) {
            std::optional<std::string> value;
            if (i + 1 < arguments.size())
                value = arguments[++i];
            scan.values.try_emplace(option, std::move(value));
        } else if (isFlag(option)) {
            scan.values.try_emplace(option, std::nullopt);
        } else {
            line.freeArguments.push_back(arguments[i]);
        }
    }

    line.help = scan.has("-help");
    for (const std::string_view topic : kHelpTopics)
        if (std::find(line.freeArguments.begin(), line.freeArguments.end(), topic) !=
            line.freeArguments.end()) {
            line.helpTopic = topic;
            break;
        }
    line.version = scan.has("-V");
    line.batch = scan.has("-batch");
    line.console = scan.has("-console");
    line.list = scan.has("-list");
    if (const auto level = scan.value("-v")) {
        const std::string text = trimmed(*level);
        if (text == "0" || protocol::readSigned32(text) != 0)
            line.verboseLevel = protocol::readSigned32(text);
    }
    if (scan.has("-useignore"))
        line.filter = FilterKind::Ignore;
    else if (scan.has("-useallow"))
        line.filter = FilterKind::Allow;
    line.clientId = protocol::readSigned32(trimmed(scan.value("-id").value_or("")));
    line.window = protocol::readSigned32(trimmed(scan.value("-gui").value_or("")));

    line.host = scan.dequotedValue("-host");
    line.port = scan.value("-P");
    line.user = scan.value("-l");
    line.password = scan.value("-pw");
    line.remoteDir = scan.dequotedValue("-rdir");
    line.loadFile = scan.value("-load");
    line.listFile = scan.value("-listfile");
    line.caFile = scan.dequotedValue("-cafile");

    for (const auto& [option, job] : kJobOptions)
        if (scan.has(option)) {
            line.job = job;
            break;
        }
    line.localDir = scan.dequotedValue("-ldir");
    line.oldName = scan.dequotedValue("-oldname");
    line.newName = scan.dequotedValue("-newname");
    line.lockText = scan.dequotedValue("-chmod");
    line.target = scan.dequotedValue("-target");
    line.batchFile = scan.value("-b");
    line.checkoutVersion = scan.value("-checkout");
    line.configPath = scan.dequotedValue("-config-path");
    line.entryRevision = scan.value("-entry-revision");
    line.searchMask = scan.value("-search");
    return line;
}

} // namespace velmora::pluvik
