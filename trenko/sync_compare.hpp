#pragma once

#include "ftp/listing/file_info.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::trenko {

// A date as synchronisation compares it: month, day, hour and minute on the fixed year 2000, as a
// day number; 0 for a missing file or a combination that is no valid date.
double comparableDate(int month, int day, int hour, int minute);

struct LocalFacts {
    std::int64_t size = 0; // a text file counts without its CR LF pairs
    double date = 0;
};

// A missing file has size 0 and date 0.
LocalFacts localFacts(const std::filesystem::path& file);

// The date of a listing's "Mon dd hh:mm" or "Mon dd yyyy" text, or of the exact UTC "mm/dd/yyyy hh:mm" of
// an MLSD listing.
double remoteDate(std::string_view dateText);

struct Comparison {
    bool equal = false;
    std::string details;
};

// With `withDates` both dates and sizes must be equal, else the sizes alone.
Comparison compareWithEntry(const LocalFacts& local, const ftp::MFtpFileInfo& remote, bool withDates);

// Whether a file is transferred at synchronisation level 0 to 3.
bool shouldTransfer(int level, bool found, bool equal);

} // namespace velmora::trenko
