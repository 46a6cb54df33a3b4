#pragma once

#include "client/name_filter.hpp"
#include "ftp/engine/tls.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::trenko {

enum class JobKind {
    Listing,       // -ls
    Download,      // -dnl
    Upload,        // -upl
    Delete,        // -del
    Remove,        // -remove
    Batch,         // -b
    MakeDirectory, // -mkcol
    GetList,       // -getlist: a removal of the objects named on the command line
    Rename,        // -rename
    ChangeMode,    // -chmod
    Move,          // -move
    Search,        // -search
    Features,      // -feat
    ServerHelp,    // -hlp
    LegacyCopy,    // no job option
};

enum class TransferOverride : std::uint8_t { None = 0, Ascii = 1, Binary = 2 };
using client::FilterKind;

// Everything the command line says about one run. Options are exact and case-sensitive, the
// first occurrence counts, and an option that takes a value consumes the argument after it.
struct CommandLine {
    std::vector<std::string> arguments; // as given, empty ones dropped
    bool noArguments = false;

    std::int32_t window = 0;
    std::int32_t clientId = 0;
    bool batch = false;
    bool fast = false;
    bool verbose = false;
    bool showVersion = false;
    bool showHelp = false;
    bool recursive = false;
    bool preserveTime = false;
    bool listMode = false;
    int serverType = 0;
    int syncLevel = 0;
    TransferOverride transferOverride = TransferOverride::None;
    FilterKind filterKind = FilterKind::None;

    std::string host;
    std::string remotePath;
    std::string user = "anonymous";
    bool userFromOption = false;
    std::string password;
    std::uint16_t port = 21;

    JobKind job = JobKind::LegacyCopy;
    std::optional<std::string> localFolder; // -ldir
    std::optional<std::string> batchFile;   // -b
    std::optional<std::string> oldName;     // -oldname
    std::optional<std::string> newName;     // -newname
    std::optional<std::string> modeText;    // -chmod
    std::optional<std::string> moveTarget;  // -target
    std::optional<std::string> listFile;    // -listfile
    std::optional<std::string> tlsMode;     // -tls: never, offered or required
    std::optional<std::string> caFile;      // -cafile: certificate authorities for TLS

    // Arguments that are neither options nor option values, after the "user@" and "ftp://"
    // clean-up, in order; the address argument is the last of them with ":" at its third
    // character or later.
    std::vector<std::string> freeArguments;
    std::optional<std::size_t> addressArgument;

    // The last argument when it is a free one, else empty.
    std::string lastArgument() const;
};

// `arguments` are the program's arguments without the program name; `environmentPassword`
// is used when -pw is absent.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             std::optional<std::string> environmentPassword);

// One pair of surrounding double quotes removed from a text longer than 2 characters.
std::string unquoted(std::string_view text);

// "ftp://" at the start (any letter case) and then one trailing "/" removed.
std::string cleanHost(std::string_view host);

// The mode a -tls word names: never, offered or required.
std::optional<ftp::TlsMode> tlsModeNamed(std::string_view name);

} // namespace velmora::trenko
