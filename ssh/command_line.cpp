/*
 * Parses the command line of the four programs (pscp, psftp, plink, putty) into Options, writes
 * their usage texts and splits [user@]HOST[:FOLDER] destinations. parseOptions scans the arguments
 * against the plink or the pscp switch table, applies flags and values in the order given,
 * unquotes the free arguments that stood among the switches and then settles the password.
 * Problems are collected in options.errors instead of stopping the parse, so one call reports all
 * of them.
 */
#include "ssh/command_line.hpp"

#include "client/switch_tables.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <fstream>

namespace velmora::ssh {

namespace {

// A signed 32-bit decimal; anything else gives 0.
std::int32_t signed32(std::string_view text) {
    // Text that is not a whole number in range becomes 0.
    return core::wholeNumber<std::int32_t>(text).value_or(0);
}

// The first line of a password file; only its first kilobytes are read (a device or a huge
// file is no password file).
std::optional<std::string> firstLineOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // At most 4096 bytes are read, and the string is then shrunk to what was actually read. An
    // empty file gives nothing and is reported as unreadable; a file without "\n" gives all it
    // read.
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || start.empty())
        return std::nullopt;
    std::string line = start.substr(0, start.find('\n'));
    // A CRLF ending is removed as well, so "secret\r\nmore" gives "secret".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Flags not listed fall through without effect. -1 and -2, -t and -T, the two filters and the four
// jobs each set one shared field, so the later flag of a pair wins.
void applyFlag(Options& options, std::string_view flag) {
    if (flag == "-v")
        options.verbose = true;
    else if (flag == "-fast")
        options.fast = true;
    else if (flag == "-batch")
        options.batch = true;
    else if (flag == "-C")
        options.compression = true;
    else if (flag == "-scp")
        options.scp = true;
    else if (flag == "-pr")
        options.preserveTime = true;
    else if (flag == "-acceptNewKey")
        options.acceptNewKey = true;
    else if (flag == "-acceptDiffKey")
        options.acceptDiffKey = true;
    else if (flag == "-1")
        options.protocol1 = true;
    else if (flag == "-2")
        options.protocol1 = false;
    else if (flag == "-t")
        options.terminal = true;
    else if (flag == "-T")
        options.terminal = false;
    else if (flag == "-ls")
        options.job = Job::Listing;
    else if (flag == "-dnl")
        options.job = Job::Download;
    else if (flag == "-upl")
        options.job = Job::Upload;
    else if (flag == "-remove")
        options.job = Job::Remove;
    else if (flag == "-r")
        options.recursive = true;
    else if (flag == "-useignore")
        options.filter = client::FilterKind::Ignore;
    else if (flag == "-useallow")
        options.filter = client::FilterKind::Allow;
    else if (flag == "-be")
        options.continueOnError = true;
    else if (flag == "-help")
        options.help = true;
    // -a, -x, -A, -X, -N, -q: no agent, no X11 and no forwarding are what we do anyway.
}

void applyValue(Options& options, std::string_view option, const std::string& value,
                std::optional<std::string>& passwordFile) {
    // -gui, -id and -type go through signed32, so a value that is not a number becomes 0.
    if (option == "-gui")
        options.window = signed32(value);
    else if (option == "-id")
        options.clientId = signed32(value);
    else if (option == "-pw")
        options.password = value;
    else if (option == "-pwfile")
        passwordFile = value;
    else if (option == "-i")
        options.keyFile = value;
    else if (option == "-l")
        options.user = value;
    else if (option == "-host")
        options.host = value;
    else if (option == "-rdir")
        options.remoteDir = value;
    else if (option == "-ldir")
        options.localDir = value;
    else if (option == "-b")
        options.batchFile = value;
    else if (option == "-listfile")
        options.listFile = value;
    else if (option == "-type")
        options.serverType = signed32(value);
    else if (option == "-s") {
        // A level outside 0..3 falls back to 0, so "-s 5" gives 0.
        const int level = signed32(value);
        options.syncLevel = level >= 0 && level <= 3 ? level : 0;
    } else if (option == "-P") {
        // Text that is not a number gives 0 and is reported like any port outside 1..65535, for
        // example "Invalid port: abc"; the earlier port stays.
        const int port = signed32(value);
        if (port <= 0 || port > 65535)
            options.errors.push_back("Invalid port: " + value);
        else
            options.port = static_cast<std::uint16_t>(port);
    }
}

// Part of every role's usage, while kWindowOptions is added only for pscp and psftp.
constexpr std::string_view kLoginOptions =
    "Connection:\n"
    "  -P PORT         the server's port (22)\n"
    "  -l USER         the user name (the local user's by default)\n"
    "  -pw PASSWORD    the password (other local users can see it: prefer\n"
    "                  -pwfile or the environment variable VELMORA_PASSWORD)\n"
    "  -pwfile FILE    the password from the first line of FILE\n"
    "  -i KEYFILE      log in with this private key (a PuTTY key through puttygen)\n"
    "  -C              compress the connection\n"
    "  -acceptNewKey   accept and store a host key not known yet\n"
    "  -acceptDiffKey  accept and store a host key that has changed\n"
    "  -2              SSH protocol 2 (the only one)\n";

constexpr std::string_view kWindowOptions = "Reporting:\n"
                                            "  -gui HANDLE     send the messages to this window\n"
                                            "  -id ID          the client ID sent with the messages\n"
                                            "  -batch          with -gui, print no errors on the console\n"
                                            "  -v, -fast       accepted, without effect\n";

constexpr std::string_view kHelpOption = "  -help           print this help and exit\n";

} // namespace

// Builds the usage text of one role; every role's text ends with the -help line.
std::string usageText(Role role) {
    std::string text;
    switch (role) {
    case Role::Pscp:
        text = "Usage: pscp [connection] [reporting] JOB -host HOST\n"
               "One job over SFTP (file contents over SCP with -scp).\n";
        text += kLoginOptions;
        text += "  -host HOST      the server: a name or an address (IPv6: ::1 or [::1])\n"
                "  -scp            file contents over SCP\n";
        text += kWindowOptions;
        text += "Jobs:\n"
                "  -ls             list the folder -rdir\n"
                "  -dnl            download the objects of the list file into -ldir\n"
                "  -upl            upload the objects of the list file into -rdir\n"
                "  -remove         write the files and folders below the objects of the list file\n"
                "                  into files.txt and dirs.txt beside the program\n"
                "  -rdir DIR       the remote folder (the login folder by default)\n"
                "  -ldir DIR       the local folder of a download (relative: to the current folder)\n"
                "  -listfile FILE  the objects, one a line (file.lst beside the program by default)\n"
                "  -r              into folders too\n"
                "  -s LEVEL        synchronise: 0 always, 1 missing or different, 2 missing, 3 different\n"
                "  -pr             keep the modification times\n"
                "  -useignore      leave out the names that download.ignore or upload.ignore match\n"
                "  -useallow       only the names that download.allow or upload.allow match\n"
                "  -type N         accepted, without effect\n";
        break;
    case Role::Psftp:
        text = "Usage: psftp [connection] [reporting] [-be] [user@]HOST[:FOLDER] -b FILE\n"
               "Runs a batch file of cd, del (rm), rmdir and quit lines over SFTP. An IPv6 address\n"
               "stands in brackets when a folder follows it: [::1]:/srv.\n";
        text += kLoginOptions;
        text += "  -host HOST      the server, when no [user@]HOST[:FOLDER] is given\n";
        text += kWindowOptions;
        text += "Batch:\n"
                "  -b FILE         the batch file\n"
                "  -be             go on after a failed command; after a failed cd, relative names\n"
                "                  are refused until a cd succeeds\n";
        break;
    case Role::Plink:
        text = "Usage: plink [connection] [-t | -T] [user@]HOST [COMMAND ...]\n"
               "Runs COMMAND on the server; without one, a session whose input is the shell's.\n"
               "HOST is a name or an address (IPv6: ::1 or [::1]).\n"
               "Everything after HOST is the command.\n";
        text += kLoginOptions;
        text += "  -host HOST      the server, when no HOST argument is given\n"
                "  -t              a remote terminal, when the input is a terminal\n"
                "  -T              no remote terminal\n"
                "  -batch          accepted: plink never asks anything\n"
                "  -a, -x, -A, -X, -N, -q  accepted: no forwarding of any kind\n";
        break;
    case Role::Putty:
        text = "Usage: putty [connection] [user@]HOST[^COMMAND]\n"
               "Opens a terminal window with a plink session, COMMAND run first.\n";
        text += kLoginOptions;
        break;
    }
    text += kHelpOption;
    return text;
}

// Takes the name after the last "/", lowercases it and removes a trailing ".exe" only when
// something comes before it; "/usr/bin/PLINK.EXE" gives Plink. Any name not recognised counts as
// pscp.
Role roleOf(std::string_view invokedAs) {
    const auto slash = invokedAs.find_last_of('/');
    std::string name(slash == std::string_view::npos ? invokedAs : invokedAs.substr(slash + 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.size() > 4 && name.ends_with(".exe"))
        name.resize(name.size() - 4);
    if (name == "psftp")
        return Role::Psftp;
    if (name == "plink")
        return Role::Plink;
    if (name == "putty")
        return Role::Putty;
    return Role::Pscp;
}

// Only one pair of quotes is removed, and only when the text both starts and ends with one; a lone
// '"' stays as it is.
std::string unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

// Splits at the last "@", so "a@b@host" gives user "a@b" and host "host"; without an "@" the user
// is empty.
std::pair<std::string, std::string> splitUserHost(std::string_view text) {
    const auto at = text.rfind('@');
    if (at == std::string_view::npos)
        return {std::string(), std::string(text)};
    return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

bool isIpv6Address(std::string_view text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// The brackets are removed only when what they hold is an IPv6 address; "[name]" stays as it is.
std::string bareHost(std::string_view text) {
    if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
        isIpv6Address(text.substr(1, text.size() - 2)))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

// For example, in "user@[::1]:/srv" the host starts at "[" (index 5) and the "@" at index 4 ends
// the user; the brackets then hold "::1" and ":/srv" gives the folder "/srv". In "host:/a@b" no
// "@" comes before the ":", so there is no user and the folder is "/a@b".
Destination parseDestination(std::string_view text) {
    Destination destination;
    // The user ends at the last "@" before the host: an "@" in the folder belongs to the folder.
    const auto hostStart = text.find_first_of(":[");
    const auto at = text.substr(0, hostStart).rfind('@');
    if (at != std::string_view::npos) {
        destination.user = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // When no "]" is found, inside and after are empty and the check below reports the error.
        const std::string_view inside = text.substr(1, close == std::string_view::npos ? 0 : close - 1);
        const std::string_view after = close == std::string_view::npos ? "" : text.substr(close + 1);
        if (close == std::string_view::npos || !isIpv6Address(inside) ||
            (!after.empty() && after.front() != ':')) {
            destination.error =
                "Invalid host: " + std::string(text) + " (an IPv6 address in brackets: [::1])";
            return destination;
        }
        destination.host = std::string(inside);
        if (!after.empty())
            destination.folder = std::string(after.substr(1));
        return destination;
    }
    // An unbracketed address with no folder, such as "::1", is taken whole as the host.
    if (isIpv6Address(text)) {
        destination.host = std::string(text);
        return destination;
    }
    // No host name holds a colon: an address before any of them means an IPv6 address and a folder.
    for (auto colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        if (isIpv6Address(text.substr(0, colon))) {
            destination.error = "Put the IPv6 address in brackets when a folder follows it: [" +
                                std::string(text.substr(0, colon)) + "]" + std::string(text.substr(colon));
            return destination;
        }
    }
    // Otherwise the first colon separates host and folder; "host" alone leaves the folder empty.
    const auto colon = text.find(':');
    destination.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos)
        destination.folder = std::string(text.substr(colon + 1));
    return destination;
}

Options parseOptions(Role role, const std::vector<std::string>& arguments,
                     std::optional<std::string> environmentPassword) {
    Options options;
    std::optional<std::string> passwordFile;
    // plink and putty read everything after the host as a command, so they use the plink switch
    // table.
    const bool commandAfterHost = role == Role::Plink || role == Role::Putty;
    const client::ScannedLine line =
        client::scanSwitches(commandAfterHost ? client::plinkSwitches() : client::pscpSwitches(), arguments);
    // The scanner's errors come first, and later checks append theirs.
    options.errors = line.errors;
    // In the order given: of two opposite flags, or two values of one switch, the later wins.
    for (const client::ScannedSwitch& given : line.switches) {
        if (given.value)
            applyValue(options, given.name, unquoted(*given.value), passwordFile);
        else
            applyFlag(options, given.name);
    }
    // Only the free arguments found among the switches are unquoted; the ones after them are kept
    // exactly as given.
    for (std::size_t i = 0; i < line.freeArguments.size(); ++i)
        options.freeArguments.push_back(i < line.freeArgumentsAmongSwitches ? unquoted(line.freeArguments[i])
                                                                            : line.freeArguments[i]);
    // The precedence is -pw, then -pwfile, then the environment. A password file that cannot be
    // read records an error, and the environment password is still used after it.
    if (!options.password && passwordFile) {
        options.password = firstLineOf(*passwordFile);
        if (!options.password)
            options.errors.push_back("Cannot read the password file " + *passwordFile);
    }
    if (!options.password)
        options.password = std::move(environmentPassword);
    // -1 only records an error; the parse still returns the rest of the options.
    if (options.protocol1)
        options.errors.push_back("SSH protocol 1 is obsolete and not supported; use SSH protocol 2");
    return options;
}

} // namespace velmora::ssh
