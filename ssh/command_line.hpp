#pragma once

#include "client/name_filter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ssh {

// Which of the four programs this run is: chosen by the name the program was started under.
enum class Role { Pscp, Psftp, Plink, Putty };

// "pscp", "psftp", "plink" or "putty" as the last element of `invokedAs` (letter case and a
// ".exe" ending ignored); anything else runs as pscp.
Role roleOf(std::string_view invokedAs);

enum class Job { None, Listing, Download, Upload, Remove };

// Everything the command line says about one run. Options are exact and case-sensitive; an
// option that takes a value consumes the argument after it; the last occurrence counts.
struct Options {
    std::int32_t window = 0;
    std::int32_t clientId = 0;
    bool verbose = false;
    bool fast = false;
    bool batch = false;
    bool compression = false;
    bool scp = false;
    bool preserveTime = false;
    bool recursive = false;
    bool acceptNewKey = false;
    bool acceptDiffKey = false;
    bool protocol1 = false;
    bool terminal = false;        // -t
    bool continueOnError = false; // -be
    bool help = false;            // -help: the usage, and nothing else
    int syncLevel = 0;
    int serverType = 0;
    client::FilterKind filter = client::FilterKind::None;
    Job job = Job::None;

    std::string host;
    std::string user;
    std::uint16_t port = 22;
    std::string remoteDir;
    std::string localDir;
    std::string keyFile;
    std::string batchFile; // -b
    std::string listFile;  // -listfile
    std::optional<std::string> password;

    // Arguments that are no option, in order (plink: host and command; psftp: "host:path").
    std::vector<std::string> freeArguments;
    // Problems with the arguments, in the order found; the run ends with the first.
    std::vector<std::string> errors;
};

// `arguments` come without the program name. Plink and putty stop reading options at the first
// free argument: the rest is the remote command. The password is -pw, else the first line of
// -pwfile, else `environmentPassword`.
Options parseOptions(Role role, const std::vector<std::string>& arguments,
                     std::optional<std::string> environmentPassword);

// What -help prints for the role: its command line and every option it takes.
std::string usageText(Role role);

// One pair of surrounding double quotes removed, as the explorer puts them around values.
std::string unquoted(std::string_view text);

// "user@host" split into its parts; no "@" leaves the user empty.
std::pair<std::string, std::string> splitUserHost(std::string_view text);

// Whether the text is an IPv6 address ("::1", without brackets).
bool isIpv6Address(std::string_view text);

// The host a host text names: an IPv6 address may stand in brackets ("[::1]"), which are no part of
// it. Any other text is the host as it is.
std::string bareHost(std::string_view text);

// psftp's "[user@]host[:folder]". An IPv6 address stands in brackets ("[::1]:/srv"), or alone
// without them ("::1"); an address followed by a folder without brackets is refused, since the
// colon that ends the address cannot be told from those inside it.
struct Destination {
    std::string user;
    std::string host;
    std::string folder;
    std::string error; // set when the text names no host
};
Destination parseDestination(std::string_view text);

} // namespace velmora::ssh
