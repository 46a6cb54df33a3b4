#pragma once

#include "ftp/listing/file_info.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ftp {

// One line of an MLSD listing or the entry line of an MLST reply (RFC 3659): facts, each "name=value;",
// then one blank and the name exactly as the server sent it, blanks at either end included.
struct MlsdFacts {
    std::string type; // lower case: "file", "dir", "cdir", "pdir", "os.unix=slink:/x" ...
    std::optional<std::uint64_t> size;
    // The "modify" fact: UTC year, month, day, hour, minute, second.
    struct Time {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    std::optional<Time> modified;
    std::string unixMode; // octal digits, as "0644"
    std::string owner;
    std::string group;
    std::string linkTarget; // of "OS.unix=slink:target"
    std::string name;
};

// The facts of `line`, or empty when the line is not shaped as MLSD: the facts part must hold a "type"
// fact and nothing but "name=value;" facts, and the name must not be empty.
std::optional<MlsdFacts> readMlsdLine(std::string_view line);

// The directory entry of an MLSD line: exact type, size in bytes ("0" for a folder without "sizd"), the
// UTC modification time as "mm/dd/yyyy hh:mm", attributes from "unix.mode" ("drwxr-xr-x"), owner and group.
// The folder itself and its parent ("cdir", "pdir") are no entries.
std::optional<MFtpFileInfo> entryOfMlsdLine(std::string_view line);

// The facts as a console user knows a listing line, with the full UTC date and time:
// "-rw-r--r-- 1 owner group 1234 Jan  5 2020 12:30 name".
std::string consoleLineOf(const MlsdFacts& facts);

} // namespace velmora::ftp
