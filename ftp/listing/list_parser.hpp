#pragma once

#include "ftp/listing/file_info.hpp"
#include "ftp/listing/server_type.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ftp {

// The date text of the VMS and VM styles: "month/day/year time", the time in the 12-hour form
// that the explorer shows (hours 0 to 12 with " AM", one leading zero dropped; 13 to 23 as
// 1 to 11 with " PM"). From "Jan 05 12:30" (month name, day, time or year), "12-MAR-1999
// 10:00:00" (VMS) or "1999-03-12 10:00:00": "1/05/2005 12:30 AM", "3/12/1999 10:00 AM".
// A month name with a time but no year takes the year of `localNow` (wall-clock time as a
// core day number), or the year before when the date would lie more than a day after
// `localNow`. A time whose hour is not a number gives "1/1/80 12:00". Other texts are cut up
// by the same steps into a text without a meaningful month; dates are only shown and sorted.
std::string convertMonthDate(std::string_view text, double localNow);

// Reads the lines of one LIST reply into entries. It keeps the state of one listing stream
// (a VMS name that wrapped onto the next line), so use one parser per listing and feed it the
// lines in order. Every call starts from an empty entry: nothing carries over between lines.
//
// Styles, by server type and line:
// - EPLF (any type, the line begins with "+"): facts separated by commas, the name after a TAB
//   (or, without a TAB, after the last comma, trimmed). Size from "s", date from "m" as
//   "mm/dd/yyyy hh:mm" (default "1/1/80 12:00"), Link holds the "i" identifier, "/" marks a
//   directory.
// - VMS (ftpstVmsMultinet, ftpstVmsUcx): "NAME.EXT;1  size  date time ..."; a name ending in
//   ".DIR" is a directory without that ending. A line holding only a name is kept and joined
//   with the next line.
// - VM (ftpstVM) and VM/VPS (ftpstVMVPS): files only, name from the first columns.
// - IIS (ftpstIIS): DOS-style lines "03-15-99  10:30AM  <DIR>  name" with date, fixed
//   attributes "drwxrwxrwx" / "-rwxrwxrwx" and owner and group "owner" / "group"; Unix lines
//   as below.
// - Every other type: Unix lines ("-", "f", "d" or "l" first) with Attributes, Owner, Group,
//   Size and Date as found ("Jan 01 12:00", "Jan 01 2005"), and DOS-style lines that give only
//   name, size and the directory flag.
// A link line ("l" first) sets IsLink and Link ("-> target"); IsDirectory then guesses from
// the target (a target that looks like a file, such as "*.tar.gz" or "readme", is a file).
class ListingParser {
public:
    // Dates are judged against the local wall-clock time when the parser is made.
    ListingParser();
    // Dates are judged against `localNow`, a core day number of wall-clock time.
    explicit ListingParser(double localNow);

    // The entry on `line` (without its line end), or empty when the line is no entry: a
    // header, a total, a blank line, a reply text, a VMS name kept for the next line, or a
    // line whose name would be empty. A line holding CR, LF or NUL (other than CR or LF at its
    // end) is no entry either. Never accepts an empty name.
    std::optional<MFtpFileInfo> ParseListLine(TMFtpServerType serverType, std::string_view line);

private:
    std::optional<MFtpFileInfo> parseVms(std::string_view line);

    double localNow_;
    std::string heldVmsName_;
};

} // namespace velmora::ftp
