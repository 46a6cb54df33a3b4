#pragma once

#include "client/name_filter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pluvik {

enum class JobKind {
    None,
    Listing,        // -ls
    Download,       // -dnl
    Upload,         // -upl
    Delete,         // -del (obsolete)
    Remove,         // -remove
    Batch,          // -b FILE
    MakeCollection, // -mkcol NAME
    GetList,        // -getlist (obsolete)
    Rename,         // -rename
    Chmod,          // -chmod STR
    Move,           // -move
    Checkout,       // -checkout VERSION
    Search,         // -search [MASK]
    Copy,           // -copy
};

using client::FilterKind;

// Everything the command line says about one run. Options are exact and case-sensitive (after
// surrounding blanks are removed), the first occurrence counts, and an option that takes a value
// consumes the argument after it, so a value that looks like an option never acts as one.
// Arguments after the first "<" are object names, never options.
struct CommandLine {
    bool noArguments = false;

    bool help = false;
    std::string helpTopic; // "" when none of the known topics was given
    bool version = false;

    bool batch = false;
    bool console = false;
    std::optional<int> verboseLevel; // -v LEVEL when it is a number
    bool list = false;               // -list: list.txt
    FilterKind filter = FilterKind::None;

    std::int32_t window = 0;
    std::int32_t clientId = 0;

    std::optional<std::string> host;
    std::optional<std::string> port; // the text of -P; checked when the run uses it
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> remoteDir;
    std::optional<std::string> loadFile;
    std::optional<std::string> listFile; // -listfile PATH
    std::optional<std::string> caFile;   // -cafile FILE: the certificate authorities for HTTPS

    JobKind job = JobKind::None;
    std::optional<std::string> localDir;        // -ldir
    std::optional<std::string> oldName;         // -oldname
    std::optional<std::string> newName;         // -newname
    std::optional<std::string> lockText;        // -chmod
    std::optional<std::string> target;          // -target
    std::optional<std::string> batchFile;       // -b
    std::optional<std::string> checkoutVersion; // -checkout
    std::optional<std::string> configPath;      // -config-path
    std::optional<std::string> entryRevision;
    std::optional<std::string> searchMask;

    bool namesGiven = false; // a "<" was on the command line
    std::vector<std::string> names;

    // Arguments that are neither options nor their values, before any "<".
    std::vector<std::string> freeArguments;
    std::optional<std::string> lastFreeArgument() const;
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// One pair of surrounding double quotes removed from a text longer than 2 characters.
std::string dequoted(std::string_view text);

// The remote directory as a run keeps it: "/" when empty, else with a leading "/" and without
// one trailing "/".
std::string normalisedRemoteDir(std::string_view directory);

} // namespace velmora::pluvik
