#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace velmora::ssh {

// One directory entry as the server describes it.
struct RemoteEntry {
    std::string name;
    std::uint32_t mode = 0; // type and permission bits as in st_mode
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970
    std::string owner;
    std::string group;
    std::string linkTarget; // for a symbolic link, when known

    bool isDirectory() const;
    bool isLink() const;
    bool isRegular() const;
};

// "drwxr-xr-x   1 owner    group        4096 Jan  5 12:30 name" in the long listing style of a
// Unix server: the time of day within half a year of `now`, else the year. A link shows
// "name -> target". Dates are local time.
std::string longListingLine(const RemoteEntry& entry, std::time_t now);

} // namespace velmora::ssh
