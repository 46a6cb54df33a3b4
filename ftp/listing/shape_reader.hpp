#pragma once

#include "ftp/listing/file_info.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ftp {

// Readers that find the columns of a listing line by their shape instead of by their position,
// for the lines that real servers send and the fixed column rules misread: a missing link count,
// owner or group; an owner or group holding blanks; a group run into the size; dates as
// "2005-04-08 11:22" or "09-26 2000"; NetPresenz lines; sizes with commas or units; the type
// letters of devices, pipes and sockets.

// Whether an entry read by the fixed column rules has a decimal size and a "Mon dd hh:mm|yyyy" date:
// when it has not, the columns were miscounted.
bool hasUnixSizeAndDate(const MFtpFileInfo& entry);

// A Unix-style line: the date is found by its shape and the size is the column before it. The
// date text is "Mon dd hh:mm" or "Mon dd yyyy" as the fixed rules give it; the size is decimal
// bytes. Empty when the line holds no recognisable date or no size, or when its name is empty.
std::optional<MFtpFileInfo> readUnixLineByShape(std::string_view line);

// A DOS-style line as Windows and other DOS servers print it: "10/16/2018  10:25 PM  <DIR>  Desktop",
// "04-08-14  03:09PM  1,234 readme.txt", "2002-09-02  19:06  9,730 a file". With `withDetails` the
// date ("10/16/2018 10:25 PM"), fixed attributes and owner and group are set as for IIS lines;
// without, only the name, size and folder flag.
std::optional<MFtpFileInfo> readDosLineByShape(std::string_view line, bool withDetails);

// The columns of a VMS line after its name, in whatever order the server puts them: the size in
// bytes (blocks of 512 bytes as "3", "3/4" used of allocated, or with a unit as "2KB") and the
// date with its time ("12-MAR-1999 10:00:00"). Empty when no such date or no size is there.
struct VmsColumns {
    std::string size;
    std::string dateAndTime;
};
std::optional<VmsColumns> readVmsColumnsByShape(std::string_view columns);

} // namespace velmora::ftp
