/*
 * Turns one RemoteEntry into a line of a Unix long listing. permissionText builds the ten-letter
 * mode text from the st_mode bits, and dateText chooses between the time of day and the year
 * relative to the caller's `now`. longListingLine joins these with a link count, owner, group and
 * size column. Because `now` is a parameter, all lines of one listing share one reference time.
 */
#include "ssh/listing.hpp"

#include <cstdio>
#include <sys/stat.h>

namespace velmora::ssh {

bool RemoteEntry::isDirectory() const {
    return S_ISDIR(mode);
}
bool RemoteEntry::isLink() const {
    return S_ISLNK(mode);
}
bool RemoteEntry::isRegular() const {
    return S_ISREG(mode);
}

namespace {

// Only the file-type bits under S_IFMT decide the letter. A regular file and any type not named
// here both show '-'.
char typeLetter(std::uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return 'd';
    case S_IFLNK:
        return 'l';
    case S_IFCHR:
        return 'c';
    case S_IFBLK:
        return 'b';
    case S_IFIFO:
        return 'p';
    case S_IFSOCK:
        return 's';
    default:
        return '-';
    }
}

std::string permissionText(std::uint32_t mode) {
    std::string text(10, '-');
    text[0] = typeLetter(mode);
    const char letters[] = "rwxrwxrwx";
    // Bit 0 tests 0400 (owner read), and each step shifts the mask one place right, so bit 8 tests
    // 0001 (others execute). Mode 0755 gives "rwxr-xr-x".
    for (int bit = 0; bit < 9; ++bit)
        if (mode & (0400u >> bit))
            text[1 + bit] = letters[bit];
    // The set-id and sticky bits replace the matching execute letter: lowercase when execute is
    // also set, uppercase when not. Mode 04644 gives "rwSr--r--", and 04755 gives "rwsr-xr-x".
    if (mode & S_ISUID)
        text[3] = text[3] == 'x' ? 's' : 'S';
    if (mode & S_ISGID)
        text[6] = text[6] == 'x' ? 's' : 'S';
    if (mode & S_ISVTX)
        text[9] = text[9] == 'x' ? 't' : 'T';
    return text;
}

std::string dateText(std::int64_t modified, std::time_t now) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t when = static_cast<std::time_t>(modified);
    std::tm local{};
    // A time that localtime_r cannot convert gets a fixed date text instead of zeroed tm fields.
    if (::localtime_r(&when, &local) == nullptr)
        return "Jan  1  1970";
    constexpr std::int64_t kHalfYear = 182LL * 24 * 3600;
    char text[32];
    // A time within the last 182 days, or up to an hour ahead to allow for clock skew, shows hours
    // and minutes. Anything else shows the year in their place, padded so the column keeps its
    // width.
    if (modified > now - kHalfYear && modified < now + 3600)
        std::snprintf(text, sizeof text, "%s %2d %02d:%02d", kMonths[local.tm_mon], local.tm_mday,
                      local.tm_hour, local.tm_min);
    else
        std::snprintf(text, sizeof text, "%s %2d  %4d", kMonths[local.tm_mon], local.tm_mday,
                      local.tm_year + 1900);
    return text;
}

} // namespace

std::string longListingLine(const RemoteEntry& entry, std::time_t now) {
    auto padded = [](const std::string& text) {
        // Names shorter than eight characters are padded to eight. Longer ones stay whole and push
        // the later columns right.
        return text.size() >= 8 ? text : text + std::string(8 - text.size(), ' ');
    };
    char numbers[64];
    // The link count is not taken from the server: folders show 2 and everything else shows 1.
    std::snprintf(numbers, sizeof numbers, " %3d ", entry.isDirectory() ? 2 : 1);
    char size[32];
    std::snprintf(size, sizeof size, " %12llu ", static_cast<unsigned long long>(entry.size));
    // An owner or group the server did not send shows as "0".
    std::string line = permissionText(entry.mode) + numbers +
                       padded(entry.owner.empty() ? "0" : entry.owner) + " " +
                       padded(entry.group.empty() ? "0" : entry.group) + size +
                       dateText(entry.modified, now) + " " + entry.name;
    if (entry.isLink() && !entry.linkTarget.empty())
        line += " -> " + entry.linkTarget;
    return line;
}

} // namespace velmora::ssh
