#pragma once

#include "ftp/listing/file_info.hpp"
#include "ftp/listing/list_parser.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::explorer {

inline constexpr std::string_view kUnknownDate = "1/1/80 12:00";

// The date of a listing entry as the explorer shows it, "d.mm.yyyy hh:mm". Reads the Unix form
// ("Jan 05 12:30", "Jan  5 2005": a time means this year, or the year before when the date would
// lie more than a day after `localNow`, a core day number of wall-clock time) and the form the
// listing parser gives for other styles ("3/12/1999 10:00 AM", "03/12/1999 10:00"). Anything it
// cannot read gives "1/1/80 12:00".
std::string listingDateText(std::string_view text, double localNow);

// The record of one FTP or SSH listing line: the parser's attributes, name, size, link, owner
// and group, and the date as above; the other slots stay empty.
std::optional<ftp::MFtpFileInfo> ftpListingRecord(ftp::ListingParser& parser, int serverType,
                                                  std::string_view line, double localNow);

// The record of one WebDAV listing line (the mode and its quoted fields); nothing for a line of 16
// fields or fewer, an empty name, or a mode that is neither "d" nor "-".
std::optional<ftp::MFtpFileInfo> davListingRecord(std::string_view line);

// Where a record goes: ListedDirectories for attributes beginning with "d".
inline bool isDirectoryRecord(const ftp::MFtpFileInfo& record) {
    return record.Attributes().starts_with('d');
}

} // namespace velmora::explorer
