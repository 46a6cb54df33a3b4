#include "trenko/command_line.hpp"

#include "client/switch_tables.hpp"
#include "core/text.hpp"
#include "ftp/listing/server_type.hpp"
#include "protocol/channel.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace velmora::trenko {

namespace {

// Job options in the order they are tested; the first one present selects the job.
constexpr std::array<std::pair<const char*, JobKind>, 14> kJobOptions = {{
    {"-ls", JobKind::Listing},
    {"-dnl", JobKind::Download},
    {"-upl", JobKind::Upload},
    {"-del", JobKind::Delete},
    {"-remove", JobKind::Remove},
    {"-b", JobKind::Batch},
    {"-mkcol", JobKind::MakeDirectory},
    {"-getlist", JobKind::GetList},
    {"-rename", JobKind::Rename},
    {"-chmod", JobKind::ChangeMode},
    {"-move", JobKind::Move},
    {"-search", JobKind::Search},
    {"-feat", JobKind::Features},
    {"-hlp", JobKind::ServerHelp},
}};

bool startsWithFtpScheme(std::string_view text) {
    constexpr std::string_view scheme = "ftp://";
    if (text.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i])
            return false;
    return true;
}

// A decimal value, or `fallback` when the option is absent, has no value or the value is no number.
std::int32_t numberOr(const client::ScannedLine& scan, std::string_view option, std::int32_t fallback) {
    const auto value = scan.value(option);
    if (!value)
        return fallback;
    const std::string text = core::trimmed(*value, core::kBlanks);
    // A 0 result from any text but "0" counts as no number. For example, "-P abc" reads as 0 and
    // falls back to 21, while "-P 0" returns 0 and the port check later turns it into 21.
    if (text != "0" && protocol::readSigned32(text) == 0)
        return fallback;
    return protocol::readSigned32(text);
}

std::optional<std::string> unquotedValue(const client::ScannedLine& scan, std::string_view option) {
    auto value = scan.value(option);
    if (value)
        *value = unquoted(*value);
    return value;
}

} // namespace

// A text must be longer than 2 characters, so "\"\"" and a lone "\"" come back unchanged, while
// "\"a\"" becomes "a".
std::string unquoted(std::string_view text) {
    if (text.size() > 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

std::string cleanHost(std::string_view host) {
    if (startsWithFtpScheme(host))
        host.remove_prefix(6);
    if (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    return std::string(host);
}

std::string CommandLine::lastArgument() const {
    return freeArguments.empty() ? std::string() : freeArguments.back();
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             std::optional<std::string> environmentPassword) {
    CommandLine line;
    for (const auto& argument : arguments)
        if (!argument.empty())
            line.arguments.push_back(argument);
    // This is judged after empty arguments are dropped, so a list made only of empty strings also
    // counts as no arguments.
    line.noArguments = line.arguments.empty();
    const client::ScannedLine scan = client::scanSwitches(client::trenkoSwitches(), line.arguments);

    line.preserveTime = scan.has("-pr");
    line.fast = scan.has("-fast");
    line.verbose = scan.has("-v");
    line.showVersion = scan.has("-V");
    line.showHelp = scan.has("-help");
    line.clientId = numberOr(scan, "-id", 0);
    line.window = numberOr(scan, "-gui", 0);
    const int type = numberOr(scan, "-type", 0);
    // An ordinal that serverTypeFromOrdinal does not know falls back to 0, as does a -s level
    // outside 0..3 below.
    line.serverType = ftp::serverTypeFromOrdinal(type) ? type : 0;
    const int level = numberOr(scan, "-s", 0);
    line.syncLevel = level >= 0 && level <= 3 ? level : 0;
    if (const auto user = scan.value("-l")) {
        line.user = *user;
        line.userFromOption = true;
    }
    const int port = numberOr(scan, "-P", 21);
    // The range is checked before the cast, so 70000 becomes 21 instead of wrapping to a different
    // 16-bit port.
    line.port = static_cast<std::uint16_t>(port >= 1 && port <= 65535 ? port : 21);
    // -pw beats the environment password; with neither, the password stays empty.
    if (const auto password = scan.value("-pw"))
        line.password = *password;
    else if (environmentPassword)
        line.password = *environmentPassword;
    line.batch = scan.has("-batch");
    line.recursive = scan.has("-r");

    // Each argument is copied, so the edits below never touch the scan.
    for (std::string argument : scan.freeArguments) {
        // A "user@" prefix is split off only when -l was absent, and the last such argument sets
        // the user. The host part is cut to 255 characters.
        if (const auto at = argument.find('@'); at != std::string::npos && !line.userFromOption) {
            line.user = argument.substr(0, at);
            argument = argument.substr(at + 1, 255);
        }
        // Blanks are trimmed only after the split, so blanks before "@" stay in the user name.
        argument = core::trimmed(argument, core::kBlanks);
        if (startsWithFtpScheme(argument))
            argument.erase(0, 6);
        // The colon must be at index 2 or later: "ab:x" counts, "a:x" does not. The index is taken
        // before the push, so it is this argument's position, and a later match overwrites it.
        if (const auto colon = argument.find(':'); colon != std::string::npos && colon >= 2)
            line.addressArgument = line.freeArguments.size();
        line.freeArguments.push_back(std::move(argument));
    }

    if (const auto host = unquotedValue(scan, "-host"))
        line.host = cleanHost(*host);
    if (const auto path = unquotedValue(scan, "-rdir"))
        line.remotePath = *path;
    line.listMode = scan.has("-list");

    if (scan.has("-ascii"))
        line.transferOverride = TransferOverride::Ascii;
    else if (scan.has("-binary"))
        line.transferOverride = TransferOverride::Binary;
    if (scan.has("-useignore"))
        line.filterKind = FilterKind::Ignore;
    else if (scan.has("-useallow"))
        line.filterKind = FilterKind::Allow;

    // When several job options are given, the earliest in the table wins: "-dnl -ls" selects
    // Listing.
    for (const auto& [option, job] : kJobOptions)
        if (scan.has(option)) {
            line.job = job;
            break;
        }
    line.localFolder = unquotedValue(scan, "-ldir");
    // -b both selects the Batch job and names its file. Like -listfile and -tls, its value keeps
    // any quotes.
    line.batchFile = scan.value("-b");
    line.oldName = unquotedValue(scan, "-oldname");
    line.newName = unquotedValue(scan, "-newname");
    line.modeText = unquotedValue(scan, "-chmod");
    line.moveTarget = unquotedValue(scan, "-target");
    line.listFile = scan.value("-listfile");
    line.tlsMode = scan.value("-tls");
    line.caFile = unquotedValue(scan, "-cafile");
    return line;
}

// The match is exact and case-sensitive, so "Never" gives nullopt.
std::optional<ftp::TlsMode> tlsModeNamed(std::string_view name) {
    if (name == "never")
        return ftp::TlsMode::Never;
    if (name == "offered")
        return ftp::TlsMode::WhenOffered;
    if (name == "required")
        return ftp::TlsMode::Required;
    return std::nullopt;
}

} // namespace velmora::trenko
