/*
 * Turns the pluvik argument list into a CommandLine. The shared switch scanner first splits named
 * switches from free arguments. parseCommandLine then reads flags, numbers and texts from that
 * scan. The job and the help topic are each chosen by the first match in a fixed table order.
 * Path-like values are stripped of surrounding quotes, while port, user, password and a few others
 * are kept exactly as given.
 */
#include "pluvik/command_line.hpp"

#include "client/switch_tables.hpp"
#include "core/text.hpp"
#include "protocol/channel.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace velmora::pluvik {

namespace {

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

} // namespace

// Strips one pair of surrounding double quotes only when the text is longer than two characters.
// `"a"` gives a, while `""` and a lone `"` are returned unchanged.
std::string dequoted(std::string_view text) {
    if (text.size() > 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

// Empty gives "/". One trailing slash is dropped and a leading slash added if missing, so "a/b/"
// gives "/a/b" and "/" gives "/" again.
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

// noArguments reflects the raw list, so it is false even when every argument is something the
// scanner does not treat as a switch.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    line.noArguments = arguments.empty();
    const client::ScannedLine scan = client::scanSwitches(client::pluvikSwitches(), arguments);
    line.namesGiven = scan.namesGiven;
    line.names = scan.names;
    line.freeArguments = scan.freeArguments;
    // Captures the scan by reference; it is used only inside this function.
    const auto dequotedValue = [&scan](std::string_view name) {
        std::optional<std::string> text = scan.value(name);
        if (text)
            *text = dequoted(*text);
        return text;
    };

    line.help = scan.has("-help");
    // The topic follows table order, not argument order, so free arguments "version all" give
    // "all".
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
    // Only the exact text "0" sets level zero. Any other text that reads as zero leaves
    // verboseLevel at its default.
    if (const auto level = scan.value("-v")) {
        const std::string text = core::trimmed(*level);
        if (text == "0" || protocol::readSigned32(text) != 0)
            line.verboseLevel = protocol::readSigned32(text);
    }
    // -useignore wins when both filter switches are given.
    if (scan.has("-useignore"))
        line.filter = FilterKind::Ignore;
    else if (scan.has("-useallow"))
        line.filter = FilterKind::Allow;
    // A missing switch is read as empty text.
    line.clientId = protocol::readSigned32(core::trimmed(scan.value("-id").value_or("")));
    line.window = protocol::readSigned32(core::trimmed(scan.value("-gui").value_or("")));

    line.host = dequotedValue("-host");
    line.port = scan.value("-P");
    line.user = scan.value("-l");
    line.password = scan.value("-pw");
    line.remoteDir = dequotedValue("-rdir");
    line.loadFile = scan.value("-load");
    line.listFile = scan.value("-listfile");
    line.caFile = dequotedValue("-cafile");

    // The first option in kJobOptions decides, so -dnl together with -ls gives a Listing job. The
    // values of -b, -checkout and -search are read separately below.
    for (const auto& [option, job] : kJobOptions)
        if (scan.has(option)) {
            line.job = job;
            break;
        }
    line.localDir = dequotedValue("-ldir");
    line.oldName = dequotedValue("-oldname");
    line.newName = dequotedValue("-newname");
    line.lockText = dequotedValue("-chmod");
    line.target = dequotedValue("-target");
    line.batchFile = scan.value("-b");
    line.checkoutVersion = scan.value("-checkout");
    line.configPath = dequotedValue("-config-path");
    line.entryRevision = scan.value("-entry-revision");
    line.searchMask = scan.value("-search");
    return line;
}

} // namespace velmora::pluvik
