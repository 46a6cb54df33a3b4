#include "ftp/listing/list_parser.hpp"

#include "core/dates.hpp"
#include "ftp/listing/mlsd_facts.hpp"
#include "ftp/listing/shape_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <ctime>

namespace velmora::ftp {

namespace {

constexpr std::string_view kUnreadableDate = "1/1/80 12:00";
constexpr std::size_t kDosNameColumn = 39; // with a two-digit year
constexpr std::size_t kShortDosDate = 8;   // "03-15-99"

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Blanks and control characters at both ends removed.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

template <typename Number = int> std::optional<Number> readNumber(std::string_view digits) {
    Number value = 0;
    if (!allDigits(digits))
        return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The columns of a line: runs of blanks count as one blank, and a column counts only when a
// blank follows it, so the last column of a line reads as empty. Only the first columns are
// kept: no style looks further than column 7.
class Columns {
public:
    explicit Columns(std::string_view line) {
        std::size_t pos = 0;
        for (std::string_view& column : columns_) {
            const std::size_t blank = line.find(' ', pos);
            if (blank == std::string_view::npos)
                break;
            column = line.substr(pos, blank - pos);
            pos = line.find_first_not_of(' ', blank);
            if (pos == std::string_view::npos)
                break;
        }
    }

    std::string_view operator[](std::size_t index) const {
        return index < columns_.size() ? columns_[index] : std::string_view();
    }

private:
    std::array<std::string_view, 8> columns_{};
};

// --- month dates -------------------------------------------------------------------------

// From the first letters of a month name; 0 when they are none. Upper-case names
// ("JAN") count like "Jan".
int monthFromLetters(std::string_view text) {
    const auto letter = [&](std::size_t index) {
        return index < text.size() ? lowerAscii(text[index]) : '\0';
    };
    switch (letter(0)) {
    case 'a':
        return letter(1) == 'p' ? 4 : 8;
    case 'd':
        return 12;
    case 'f':
        return 2;
    case 'j':
        if (letter(1) == 'a')
            return 1;
        return letter(2) == 'n' ? 6 : 7;
    case 'm':
        return letter(2) == 'r' ? 3 : 5;
    case 'n':
        return 11;
    case 'o':
        return 10;
    case 's':
        return 9;
    default:
        return 0;
    }
}

struct TwelveHourTime {
    std::string text;
    std::optional<int> hour; // 0..23 as read, when the time was "hh:mm"
    std::optional<int> minute;
};

// "hh:mm" becomes "h:mm AM" (hours up to 12) or "h:mm PM" (hour - 12); any other length keeps
// its text and gets " AM". Empty when the hour of "hh:mm" is not a number.
std::optional<TwelveHourTime> twelveHourTime(std::string_view time) {
    TwelveHourTime result;
    if (time.size() != 5) {
        result.text = std::string(time) + " AM";
        return result;
    }
    const std::optional<int> hour = readNumber(time.substr(0, 2));
    if (!hour)
        return std::nullopt;
    if (*hour < 13)
        result.text = std::string(time) + " AM";
    else
        result.text = std::to_string(*hour - 12) + std::string(time.substr(2)) + " PM";
    if (result.text.front() == '0')
        result.text.erase(0, 1);
    result.hour = hour;
    if (time[2] == ':')
        result.minute = readNumber(time.substr(3, 2));
    return result;
}

// "hh:mm" or "h:mm" at the start of a time ("10:00:00") in 12-hour form; "12:00 AM" without one.
std::string twelveHourTimeOfClock(std::string_view time) {
    const std::size_t colon = time.find(':');
    if ((colon != 1 && colon != 2) || time.size() < colon + 3 || !allDigits(time.substr(0, colon)) ||
        !allDigits(time.substr(colon + 1, 2)))
        return "12:00 AM";
    const std::string hoursAndMinutes = (colon == 1 ? "0" : "") + std::string(time.substr(0, colon + 3));
    return twelveHourTime(hoursAndMinutes)->text;
}

// Dates that carry their year, "12-MAR-1999" (VMS) and "1999-03-12", followed by an optional
// time, as "3/12/1999 10:00 AM"; empty for any other text.
std::optional<std::string> convertDateWithYear(std::string_view text) {
    const std::size_t blank = text.find(' ');
    const std::string_view date = text.substr(0, blank);
    const std::string_view time =
        blank == std::string_view::npos ? std::string_view() : trimmed(text.substr(blank));
    std::optional<int> day;
    int month = 0;
    std::string_view year;
    const std::size_t firstDash = date.find('-');
    if (firstDash == 4 && date.size() == 10 && date[7] == '-') {
        year = date.substr(0, 4);
        month = readNumber(date.substr(5, 2)).value_or(0);
        day = readNumber(date.substr(8, 2));
    } else if ((firstDash == 1 || firstDash == 2) && date.size() == firstDash + 9 &&
               date[firstDash + 4] == '-') {
        day = readNumber(date.substr(0, firstDash));
        month = core::monthFromName(date.substr(firstDash + 1, 3));
        year = date.substr(firstDash + 5);
    }
    if (!day || *day < 1 || *day > 31 || month < 1 || month > 12 || !allDigits(year))
        return std::nullopt;
    const std::string dayText = (*day < 10 ? "0" : "") + std::to_string(*day);
    return std::to_string(month) + "/" + dayText + "/" + std::string(year) + " " +
           twelveHourTimeOfClock(time);
}

int yearOf(double localNow) {
    const std::optional<core::DateTimeParts> parts = core::decodeDayNumber(localNow);
    return parts ? parts->year : 1980;
}

// --- DOS-style lines ---------------------------------------------------------------------

// "03-15-99" or "03-15-1999"; "/" and "." also separate.
bool looksLikeDosDate(std::string_view date) {
    const auto separator = [](char c) {
        return c == '-' || c == '/' || c == '.';
    };
    return (date.size() == 8 || date.size() == 10) && allDigits(date.substr(0, 2)) && separator(date[2]) &&
           allDigits(date.substr(3, 2)) && separator(date[5]) && allDigits(date.substr(6));
}

// "10:30AM", "10:30pm" or "22:30".
bool looksLikeDosTime(std::string_view time) {
    if (time.size() != 5 && time.size() != 7)
        return false;
    if (!allDigits(time.substr(0, 2)) || time[2] != ':' || !allDigits(time.substr(3, 2)))
        return false;
    if (time.size() == 5)
        return true;
    const char half = lowerAscii(time[5]);
    return (half == 'a' || half == 'p') && lowerAscii(time[6]) == 'm';
}

struct DosLine {
    std::string_view date;
    std::string_view time;
    std::string_view size; // "0" for a directory
    std::string_view name;
    bool isDirectory = false;
};

// A line "date  time  <DIR>|size  name". The name starts in its fixed column (40th
// character, two later with a four-digit year) when the columns are aligned, so names may
// begin with blanks; otherwise after the blanks that follow the size.
std::optional<DosLine> readDosLine(std::string_view line) {
    const Columns columns(line);
    DosLine dos;
    dos.date = columns[0];
    dos.time = columns[1];
    dos.size = columns[2];
    dos.isDirectory = dos.size == "<DIR>";
    if (!looksLikeDosDate(dos.date) || !looksLikeDosTime(dos.time) ||
        !(dos.isDirectory || allDigits(dos.size)))
        return std::nullopt;
    if (dos.isDirectory)
        dos.size = "0";

    const auto sizeEnd = static_cast<std::size_t>(columns[2].data() + columns[2].size() - line.data());
    const std::size_t nameColumn = kDosNameColumn + dos.date.size() - kShortDosDate;
    const bool aligned = sizeEnd < nameColumn && line.size() > nameColumn &&
                         line.find_first_not_of(' ', sizeEnd) >= nameColumn;
    if (aligned) {
        dos.name = line.substr(nameColumn);
    } else {
        const std::size_t nameStart = line.find_first_not_of(' ', sizeEnd);
        if (nameStart == std::string_view::npos)
            return std::nullopt;
        dos.name = line.substr(nameStart);
    }
    if (trimmed(dos.name).empty())
        return std::nullopt;
    return dos;
}

std::optional<MFtpFileInfo> parseIisDosLine(std::string_view line) {
    const std::optional<DosLine> dos = readDosLine(line);
    if (!dos)
        return std::nullopt;
    MFtpFileInfo entry;
    std::string date(dos->date);
    date[2] = '/';
    date[5] = '/';
    date += ' ';
    date += dos->time.substr(0, 5);
    if (dos->time.size() > 5) {
        date += ' ';
        date += dos->time.substr(5);
    }
    entry.Date() = std::move(date);
    entry.Size() = dos->size;
    entry.Name() = dos->name;
    entry.IsDirectory = dos->isDirectory;
    entry.Attributes() = dos->isDirectory ? "drwxrwxrwx" : "-rwxrwxrwx";
    entry.Owner() = "owner";
    entry.Group() = "group";
    return entry;
}

std::optional<MFtpFileInfo> parsePlainDosLine(std::string_view line) {
    const std::optional<DosLine> dos = readDosLine(line);
    if (!dos)
        return readDosLineByShape(line, false);
    MFtpFileInfo entry;
    entry.Size() = dos->size;
    entry.Name() = dos->name;
    entry.IsDirectory = dos->isDirectory;
    return entry;
}

// --- the other styles --------------------------------------------------------------------

std::optional<MFtpFileInfo> parseEplf(std::string_view line) {
    MFtpFileInfo entry;
    entry.Size() = "0";
    entry.Date() = kUnreadableDate;
    std::string_view body = line.substr(1);
    std::string_view name;
    std::string_view facts;
    const std::size_t tab = body.find('\t');
    if (tab != std::string_view::npos) {
        facts = body.substr(0, tab);
        name = body.substr(tab + 1);
    } else {
        const std::size_t lastComma = body.rfind(',');
        facts = lastComma == std::string_view::npos ? std::string_view() : body.substr(0, lastComma);
        name = trimmed(lastComma == std::string_view::npos ? body : body.substr(lastComma + 1));
    }
    while (!facts.empty()) {
        const std::size_t comma = facts.find(',');
        const std::string_view fact = facts.substr(0, comma);
        facts = comma == std::string_view::npos ? std::string_view() : facts.substr(comma + 1);
        if (fact.empty())
            continue;
        const std::string_view value = fact.substr(1);
        switch (fact.front()) {
        case '/':
            entry.IsDirectory = true;
            break;
        case 'r':
            entry.IsDirectory = false;
            break;
        case 's':
            if (allDigits(value))
                entry.Size() = value;
            break;
        case 'm': {
            std::int64_t seconds = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            const std::optional<double> day = error == std::errc() && end == value.data() + value.size()
                                                  ? core::dayNumberFromUnixSeconds(seconds)
                                                  : std::nullopt;
            const std::string date = day ? core::formatDayNumber(*day, "mm/dd/yyyy hh:mm") : std::string();
            entry.Date() = date.empty() ? std::string(kUnreadableDate) : date;
            break;
        }
        case 'i':
            entry.Link() = value;
            break;
        default:
            break;
        }
    }
    if (trimmed(name).empty())
        return std::nullopt;
    entry.Name() = name;
    return entry;
}

std::optional<MFtpFileInfo> parseVm(std::string_view line, double localNow) {
    const Columns columns(line);
    if (columns[0].empty() || columns[1].empty())
        return std::nullopt;
    MFtpFileInfo entry;
    entry.Name() = std::string(columns[0]) + "." + std::string(columns[1]);
    // Record length, records, blocks: the size is the records at their length (exact for fixed-length
    // records, the most a file of variable-length records holds), never the record length alone.
    const auto recordLength = readNumber<std::uint32_t>(columns[3]);
    const auto records = readNumber<std::uint32_t>(columns[4]);
    entry.Size() = recordLength && records ? std::to_string(std::uint64_t{*recordLength} * *records)
                                           : std::string(columns[3]);
    entry.Date() = convertMonthDate(std::string(columns[6]) + " " + std::string(columns[7]), localNow);
    return entry;
}

std::optional<MFtpFileInfo> parseVmVps(std::string_view line, double localNow) {
    for (const std::string_view summary : {"=", "totals:", " rf trks", "track limit"})
        if (contains(line, summary))
            return std::nullopt;
    const Columns columns(line);
    if (columns[1].empty())
        return std::nullopt;
    MFtpFileInfo entry;
    entry.Name() = "." + std::string(columns[1]);
    entry.Size() = columns[2];
    entry.Date() = convertMonthDate(std::string(columns[7]) + " " + std::string(columns[6]), localNow);
    return entry;
}

// A link that points at something named like a file is taken for a file, else for a folder.
bool linkTargetLooksLikeDirectory(std::string_view link) {
    std::string lower(link);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    for (const std::string_view fileHint : {".gz", ".exe", ".txt", ".tar", "copying", "readme", ".diff"})
        if (contains(lower, fileHint))
            return false;
    return true;
}

// The size column of a Unix line; empty when the line is no entry.
std::optional<std::size_t> unixSizeColumn(TMFtpServerType serverType, const Columns& columns,
                                          bool isDirectory) {
    switch (serverType) {
    case TMFtpServerType::ftpstNetTerm:
        return 2;
    case TMFtpServerType::ftpstNetware:
        return 3;
    case TMFtpServerType::ftpstNetPresenz:
        return isDirectory ? 2 : 3;
    default:
        break;
    }
    if (columns[1].empty())
        return std::nullopt;
    // Access-control and extended-attribute marks ("drwxr-xr-x+", "-rw-r--r--@") do not make
    // the column wider than ten.
    const std::string_view attributes = columns[0];
    std::size_t attributesLength = attributes.size();
    if (attributesLength == 11 && contains("+.@", attributes.substr(10, 1)))
        attributesLength = 10;
    return columns[1].front() == '[' || attributesLength > 10 ? 3 : 4;
}

bool hasFixedSizeColumn(TMFtpServerType serverType) {
    return serverType == TMFtpServerType::ftpstNetTerm || serverType == TMFtpServerType::ftpstNetware ||
           serverType == TMFtpServerType::ftpstNetPresenz;
}

std::optional<MFtpFileInfo> parseUnixByColumns(TMFtpServerType serverType, std::string_view line);

// The fixed column rules first, so that every line they read well reads as it always did; a line they
// miss or misread (no size or no date where they looked) is read again by the shape of its columns,
// unless the user chose a style whose columns are fixed.
std::optional<MFtpFileInfo> parseUnix(TMFtpServerType serverType, std::string_view line) {
    if (isDigit(line.front()))
        return parsePlainDosLine(line);
    std::optional<MFtpFileInfo> byColumns = parseUnixByColumns(serverType, line);
    if (hasFixedSizeColumn(serverType) || (byColumns && hasUnixSizeAndDate(*byColumns)))
        return byColumns;
    if (std::optional<MFtpFileInfo> byShape = readUnixLineByShape(line))
        return byShape;
    return byColumns;
}

std::optional<MFtpFileInfo> parseUnixByColumns(TMFtpServerType serverType, std::string_view line) {
    bool isDirectory = false;
    switch (line.front()) {
    case '-':
    case 'f':
        break;
    case 'd':
    case 'l':
        isDirectory = true;
        break;
    default:
        return std::nullopt;
    }
    const bool isLink = line.front() == 'l';
    const Columns columns(line);
    const std::optional<std::size_t> sizeColumn = unixSizeColumn(serverType, columns, isDirectory);
    if (!sizeColumn)
        return std::nullopt;
    const std::size_t n = *sizeColumn;

    // The name follows the date: skip the columns before the date's last one together with
    // their blanks, then the date's last column.
    std::string_view rest = line;
    const std::size_t arrow = line.find("->");
    if (isLink && arrow != std::string_view::npos) {
        rest = line.substr(0, arrow);
        if (rest.ends_with(' '))
            rest.remove_suffix(1); // the blank before the arrow separates, it is not the name's
    }
    std::size_t pos = 0;
    for (std::size_t skipped = 0; skipped < n + 3 && pos != std::string_view::npos; ++skipped) {
        pos = rest.find(' ', pos);
        if (pos != std::string_view::npos)
            pos = std::min(rest.find_first_not_of(' ', pos), rest.size());
    }
    if (pos != std::string_view::npos)
        pos = rest.find(' ', pos);
    // One blank separates the date from the name; blanks of the name's own at either end are kept.
    const std::string_view name = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    if (trimmed(name).empty())
        return std::nullopt;

    MFtpFileInfo entry;
    entry.Name() = name;
    entry.IsDirectory = isDirectory;
    entry.Attributes() = columns[0];
    entry.Owner() = columns[2];
    entry.Group() = columns[3];
    entry.Size() = columns[n];
    entry.Date() =
        std::string(columns[n + 1]) + " " + std::string(columns[n + 2]) + " " + std::string(columns[n + 3]);
    if (isLink) {
        entry.IsLink = true;
        if (arrow != std::string_view::npos) {
            entry.Link() = line.substr(arrow);
            entry.IsDirectory = linkTargetLooksLikeDirectory(entry.Link());
        }
    }
    return entry;
}

bool isVmsType(TMFtpServerType serverType) {
    return serverType == TMFtpServerType::ftpstVmsMultinet || serverType == TMFtpServerType::ftpstVmsUcx;
}

double currentLocalDayNumber() {
    const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr));
    return core::localDayNumberFromUnixSeconds(seconds).value_or(core::unixEpochDayNumber);
}

} // namespace

std::string convertMonthDate(std::string_view text, double localNow) {
    if (std::optional<std::string> withYear = convertDateWithYear(text))
        return std::move(*withYear);

    const int month = monthFromLetters(text);
    std::string_view rest = text;
    const std::size_t blank = rest.find(' ');
    if (blank != std::string_view::npos)
        rest.remove_prefix(blank + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view day = trimmed(rest.substr(0, 2));
    rest.remove_prefix(std::min<std::size_t>(rest.size() > 2 && rest[2] == ' ' ? 3 : 2, rest.size()));

    std::string year;
    std::string time;
    if (contains(rest, ":")) {
        const std::optional<TwelveHourTime> twelveHour = twelveHourTime(trimmed(rest));
        if (!twelveHour)
            return std::string(kUnreadableDate);
        time = twelveHour->text;
        int yearNumber = yearOf(localNow);
        const std::optional<int> dayNumber = readNumber(day);
        if (month != 0 && dayNumber && twelveHour->hour && twelveHour->minute) {
            // Listings give no year for recent dates; a date ahead of now (a day of slack for
            // time zones) is from last year.
            const std::optional<double> listed =
                core::encodeDayNumber(yearNumber, month, *dayNumber, *twelveHour->hour, *twelveHour->minute);
            if (listed && *listed > localNow + 1.0)
                --yearNumber;
        }
        year = std::to_string(yearNumber);
    } else {
        year = trimmed(rest);
        time = "12:00 AM";
    }
    const std::string monthText = month == 0 ? std::string() : std::to_string(month);
    return monthText + "/" + std::string(day) + "/" + year + " " + time;
}

ListingParser::ListingParser() : ListingParser(currentLocalDayNumber()) {}

ListingParser::ListingParser(double localNow) : localNow_(localNow) {}

std::optional<MFtpFileInfo> ListingParser::ParseListLine(TMFtpServerType serverType, std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.empty() || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;

    if (line.front() == '+')
        return parseEplf(line);
    // MLSD lines are known by their shape, whatever the server type: facts first, then the name.
    if (readMlsdLine(line))
        return entryOfMlsdLine(line);
    if (isVmsType(serverType))
        return parseVms(line);
    switch (serverType) {
    case TMFtpServerType::ftpstVM:
        return parseVm(line, localNow_);
    case TMFtpServerType::ftpstVMVPS:
        return parseVmVps(line, localNow_);
    case TMFtpServerType::ftpstIIS:
        // DOS-style lines begin with their date; "-r--r--r--" is a Unix line.
        if (isDigit(line.front())) {
            if (line.size() > 2 && line[2] == '-')
                if (auto entry = parseIisDosLine(line))
                    return entry;
            return readDosLineByShape(line, true);
        }
        return parseUnix(serverType, line);
    default:
        return parseUnix(serverType, line);
    }
}

std::optional<MFtpFileInfo> ListingParser::parseVms(std::string_view line) {
    // A long VMS name fills its own line and its columns follow on the next one.
    std::string joined;
    if (!heldVmsName_.empty()) {
        joined = std::move(heldVmsName_) + " " + std::string(line);
        heldVmsName_.clear();
        line = joined;
    }
    const std::string_view text = trimmed(line);
    const std::size_t nameEnd = text.find(' ');
    const std::string_view nameAndVersion = text.substr(0, nameEnd);
    const std::size_t semicolon = nameAndVersion.find(';');
    if (semicolon == std::string_view::npos)
        return std::nullopt;
    if (nameEnd == std::string_view::npos) {
        heldVmsName_ = text;
        return std::nullopt;
    }

    MFtpFileInfo entry;
    std::string_view name = nameAndVersion.substr(0, semicolon);
    constexpr std::string_view directoryEnding = ".DIR";
    if (name.ends_with(directoryEnding)) {
        name.remove_suffix(directoryEnding.size());
        entry.IsDirectory = true;
    }
    if (name.empty())
        return std::nullopt;
    entry.Name() = name;
    if (const std::optional<VmsColumns> found = readVmsColumnsByShape(text.substr(nameEnd))) {
        entry.Size() = found->size;
        entry.Date() = convertMonthDate(found->dateAndTime, localNow_);
        return entry;
    }
    const Columns columns(text);
    entry.Size() = columns[1];
    entry.Date() = convertMonthDate(std::string(columns[2]) + " " + std::string(columns[3]), localNow_);
    return entry;
}

} // namespace velmora::ftp
