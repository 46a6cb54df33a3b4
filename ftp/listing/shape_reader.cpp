/*
 * Recognizes Unix-style, DOS-style and VMS listing lines by the shape of their blank-separated
 * columns rather than by fixed positions. tokensOf cuts a line into columns that remember their
 * offset, so a name can later be cut from the original line with its own blanks, and small
 * recognizers for dates, times, sizes and rights decide what each column is. readUnixLineByShape
 * anchors on the first date preceded by a size, readDosLineByShape reads date, time, size or
 * "<DIR>" and name in that order, and readVmsColumnsByShape picks date and size out of the columns
 * after a VMS name.
 */
#include "ftp/listing/shape_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::ftp {

namespace {

struct Token {
    std::string_view text;
    std::size_t begin = 0; // in the line
    std::size_t end() const { return begin + text.size(); }
};

// Every blank-separated column with its place in the line.
std::vector<Token> tokensOf(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(' ', pos);
        if (begin == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', begin);
        if (end == std::string_view::npos)
            end = line.size();
        tokens.push_back({line.substr(begin, end - begin), begin});
        pos = end;
    }
    return tokens;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1 to 12 for a month name of three letters in any letter case ("Jan", "JAN"); 0 otherwise.
int monthOfName(std::string_view text) {
    if (text.size() != 3)
        return 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < 3; ++k)
            same = same && lowerAscii(text[k]) == lowerAscii(kMonths[i][k]);
        if (same)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<int> numberOf(std::string_view digits) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// One or two digits with a value from 1 to 31, as "5" or "05"; the month is not consulted.
bool isDay(std::string_view text) {
    const auto day = allDigits(text) && text.size() <= 2 ? numberOf(text) : std::nullopt;
    return day && *day >= 1 && *day <= 31;
}

bool isYear(std::string_view text) {
    return text.size() == 4 && allDigits(text);
}

// "9:05", "12:30" or "12:30:45".
bool isClockTime(std::string_view text) {
    // Only the shape is checked, not the ranges: "99:99" passes, "123:00" does not, as the hour
    // has at most two digits.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || !allDigits(text.substr(0, colon)))
        return false;
    const std::string_view rest = text.substr(colon + 1);
    return (rest.size() == 2 && allDigits(rest)) ||
           (rest.size() == 5 && allDigits(rest.substr(0, 2)) && rest[2] == ':' && allDigits(rest.substr(3)));
}

// "2005-04-08": year, month and day.
std::optional<std::array<int, 3>> isoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto year = isYear(text.substr(0, 4)) ? numberOf(text.substr(0, 4)) : std::nullopt;
    const auto month = allDigits(text.substr(5, 2)) ? numberOf(text.substr(5, 2)) : std::nullopt;
    const auto day = allDigits(text.substr(8, 2)) ? numberOf(text.substr(8, 2)) : std::nullopt;
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    return std::array<int, 3>{*year, *month, *day};
}

std::string twoDigits(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// "Mon dd yyyy", the form the fixed rules give a date with a year.
std::string monthDayYear(int month, int day, std::string_view year) {
    return std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " + twoDigits(day) + " " +
           std::string(year);
}

struct FoundDate {
    std::size_t first = 0; // token index
    std::size_t count = 0; // tokens it takes
    std::string text;
};

// The date that starts at token `index`, if one does.
std::optional<FoundDate> dateAt(const std::vector<Token>& tokens, std::size_t index) {
    // Past the end of the line at() yields an empty column, on which every recognizer fails, so a
    // date near the line end needs no bounds checks of its own.
    const auto at = [&](std::size_t k) {
        return index + k < tokens.size() ? tokens[index + k].text : std::string_view();
    };
    // A month-name date is kept as written, three columns long, as "JAN 5 2005".
    if (monthOfName(at(0)) != 0 && isDay(at(1)) && (isClockTime(at(2)) || isYear(at(2))))
        return FoundDate{index, 3, std::string(at(0)) + " " + std::string(at(1)) + " " + std::string(at(2))};
    // The ISO form takes its time column too, but only month, day and year are kept: "2005-04-08
    // 10:00" gives "Apr 08 2005".
    if (const auto iso = isoDate(at(0)); iso && isClockTime(at(1)))
        return FoundDate{index, 2, monthDayYear((*iso)[1], (*iso)[2], at(0).substr(0, 4))};
    // "09-26 2000": month and day, then the year.
    const std::string_view monthDay = at(0);
    // "09-26 2000" gives "Sep 26 2000"; a first part above 12 is no month, and then no date starts
    // at this column.
    if (monthDay.size() == 5 && monthDay[2] == '-' && allDigits(monthDay.substr(0, 2)) &&
        isDay(monthDay.substr(3)) && isYear(at(1))) {
        const int month = *numberOf(monthDay.substr(0, 2));
        if (month >= 1 && month <= 12)
            return FoundDate{index, 2, monthDayYear(month, *numberOf(monthDay.substr(3)), at(1))};
    }
    return std::nullopt;
}

// Digits as the decimal text of their number: no leading zeros, and nothing beyond what 64 bits hold.
std::optional<std::string> decimalOf(std::string_view digits) {
    // Leading zeros are dropped, "00123" giving "123"; all zeros give "0" and an empty text
    // nothing. Nineteen digits always fit in 64 bits, so only longer numbers are refused.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos)
        return digits.empty() ? std::nullopt : std::optional<std::string>("0");
    digits.remove_prefix(first);
    if (digits.size() > 19)
        return std::nullopt;
    return std::string(digits);
}

// A size column as decimal bytes: "1234", "1,234", "33.5k", "2KB", "1.2M"; empty for any other text.
std::optional<std::string> bytesOf(std::string_view text) {
    std::string digits;
    std::size_t pos = 0;
    // Commas are skipped, not checked for grouping, so "1,2,34" reads as 1234; only a doubled
    // comma makes a plain number invalid.
    for (; pos < text.size() && (isDigit(text[pos]) || text[pos] == ','); ++pos)
        if (text[pos] != ',')
            digits += text[pos];
    if (digits.empty())
        return std::nullopt;
    if (pos == text.size())
        return text.find(",,") == std::string_view::npos ? decimalOf(digits) : std::nullopt;
    std::string_view rest = text.substr(pos);
    std::string fraction;
    // A fraction counts only with a unit after it, the units being powers of 1024 in any letter
    // case: "33.5k" gives 34304 and "1.2M" gives 1258291 after rounding, while "1.5" alone has no
    // unit and is no size.
    if (rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && isDigit(rest.front())) {
            fraction += rest.front();
            rest.remove_prefix(1);
        }
    }
    std::string unit;
    for (char c : rest)
        unit += lowerAscii(c);
    double scale = 0;
    if (unit == "b")
        scale = 1;
    else if (unit == "k" || unit == "kb")
        scale = 1024.0;
    else if (unit == "m" || unit == "mb")
        scale = 1024.0 * 1024;
    else if (unit == "g" || unit == "gb")
        scale = 1024.0 * 1024 * 1024;
    if (scale == 0 || digits.size() > 12)
        return std::nullopt;
    const double value = std::stod(digits + (fraction.empty() ? "" : "." + fraction)) * scale;
    if (!(value < 9.0e18)) // beyond what a size can be, and what converts without overflow
        return std::nullopt;
    return std::to_string(static_cast<std::uint64_t>(std::llround(value)));
}

// The permission column: a type letter and nine rights (an ACL or attribute mark may follow).
std::optional<bool> isDirectoryByType(std::string_view attributes) {
    // Ten to twelve characters, as "drwxr-xr-x" or "-rw-r--r--+"; characters after the nine rights
    // are not checked.
    if (attributes.size() < 10 || attributes.size() > 12)
        return std::nullopt;
    for (char c : attributes.substr(1, 9))
        if (std::string_view("rwxsStTlL-").find(c) == std::string_view::npos)
            return std::nullopt;
    switch (attributes.front()) {
    // A link counts as a directory until readUnixLineByShape has looked at its target.
    case 'd':
    case 'l':
        return true;
    case '-':
    case 'f':
    case 'a': // an append-only file of Plan 9
    case 'b':
    case 'c':
    case 'p':
    case 's':
        return false;
    default:
        return std::nullopt;
    }
}

// A case-insensitive search for file-like fragments anywhere in the target: "pub/README" or
// "x.tar.gz" is a file, any other target a directory.
bool linkTargetLooksLikeDirectory(std::string_view link) {
    std::string lower;
    for (char c : link)
        lower += lowerAscii(c);
    for (const std::string_view fileHint : {".gz", ".exe", ".txt", ".tar", "copying", "readme", ".diff"})
        if (lower.find(fileHint) != std::string::npos)
            return false;
    return true;
}

} // namespace

bool hasUnixSizeAndDate(const MFtpFileInfo& entry) {
    // Holds only for an all-digit Size and a Date of exactly three columns in the month-name form,
    // as "Jan 05 12:30".
    const std::vector<Token> date = tokensOf(entry.Date());
    return allDigits(entry.Size()) && date.size() == 3 && dateAt(date, 0).has_value() &&
           monthOfName(date[0].text) != 0;
}

std::optional<MFtpFileInfo> readUnixLineByShape(std::string_view line) {
    const std::vector<Token> tokens = tokensOf(line);
    // The rights must begin at the first character; a line with leading blanks is no Unix line
    // here.
    if (tokens.size() < 4 || tokens.front().begin != 0)
        return std::nullopt;
    const std::optional<bool> isDirectory = isDirectoryByType(tokens.front().text);
    if (!isDirectory)
        return std::nullopt;

    // The first date whose column before it reads as a size.
    std::optional<FoundDate> date;
    std::string size;
    std::string_view groupRunIntoSize;
    // The search starts at column 2, so the rights and at least one more column lie before the
    // size. A date-like text whose previous column is no size, such as a group named like a month,
    // is passed over and the search goes on.
    for (std::size_t index = 2; index < tokens.size() && !date; ++index) {
        const std::optional<FoundDate> found = dateAt(tokens, index);
        if (!found)
            continue;
        const std::string_view before = tokens[index - 1].text;
        if (const auto bytes = bytesOf(before)) {
            size = *bytes;
            date = found;
        } else if (std::size_t digits = before.find_last_not_of("0123456789");
                   digits != std::string_view::npos && digits + 1 < before.size() && index - 1 >= 1) {
            // "ftpadmin125435904": a group so long that no blank is left before the size.
            if (const auto bytes = decimalOf(before.substr(digits + 1))) {
                // With "ftpadmin125435904" the trailing digits 125435904 become the size and
                // "ftpadmin" is added as the last group part; this needs both a non-digit and a
                // trailing digit.
                groupRunIntoSize = before.substr(0, digits + 1);
                size = *bytes;
                date = found;
            }
        }
    }
    if (!date)
        return std::nullopt;

    // Between the rights (and the link count, when there is one) and the size: owner and group,
    // a group with blanks keeping them.
    std::size_t ownerIndex = 1;
    // For "drwxr-xr-x 2 root wheel 4096 Jan 05 12:30 pub" the date starts at column 5, so the size
    // is column 4, the link count "2" is skipped and root and wheel become owner and group.
    const std::size_t sizeIndex = date->first - 1;
    // The first all-digit column is read as the link count only when another column remains before
    // the size; otherwise it stays as the owner.
    if (ownerIndex < sizeIndex && allDigits(tokens[ownerIndex].text))
        ++ownerIndex;
    std::vector<std::string_view> names;
    for (std::size_t index = ownerIndex; index < sizeIndex; ++index)
        names.push_back(tokens[index].text);
    if (!groupRunIntoSize.empty())
        names.push_back(groupRunIntoSize);

    MFtpFileInfo entry;
    entry.Attributes() = tokens.front().text;
    entry.IsDirectory = *isDirectory;
    if (!names.empty())
        entry.Owner() = names.front();
    // Every name after the first goes to Group, joined by one blank, so a group such as "Domain
    // Users" stays whole.
    for (std::size_t index = 1; index < names.size(); ++index)
        entry.Group() += (index > 1 ? " " : "") + std::string(names[index]);
    entry.Size() = size;
    entry.Date() = date->text;

    // The name follows the date after one blank; blanks of its own at either end are kept.
    const std::size_t dateEnd = tokens[date->first + date->count - 1].end();
    // One blank after the date is taken as separator and any further blanks belong to the name; a
    // line ending at the date gives an empty name and no entry.
    std::string_view name = dateEnd + 1 < line.size() ? line.substr(dateEnd + 1) : std::string_view();
    if (tokens.front().text.front() == 'l') {
        entry.IsLink = true;
        // Link keeps the arrow, as "-> target", and the name ends before " -> "; a link line
        // without an arrow keeps IsDirectory true.
        if (const std::size_t arrow = name.find(" -> "); arrow != std::string_view::npos) {
            entry.Link() = name.substr(arrow + 1);
            entry.IsDirectory = linkTargetLooksLikeDirectory(entry.Link());
            name = name.substr(0, arrow);
        }
    }
    if (name.find_first_not_of(' ') == std::string_view::npos)
        return std::nullopt;
    entry.Name() = name;
    return entry;
}

std::optional<MFtpFileInfo> readDosLineByShape(std::string_view line, bool withDetails) {
    const std::vector<Token> tokens = tokensOf(line);
    // Date, time, size and name need four columns; an AM or PM in a column of its own needs a
    // fifth, which the check after it requires.
    if (tokens.size() < 4 || tokens.front().begin != 0)
        return std::nullopt;
    // The date: "10/16/2018", "04-08-14", "04-08-2014" or "2002-09-02", shown as month/day/year.
    const std::string_view dateText = tokens[0].text;
    std::string date;
    if (const auto iso = isoDate(dateText)) {
        // ISO "2002-09-02" becomes "09/02/2002"; the other forms keep their order and only change
        // the separator, "04-08-14" giving "04/08/14", without checking which pair is the month.
        date = twoDigits((*iso)[1]) + "/" + twoDigits((*iso)[2]) + "/" + std::string(dateText.substr(0, 4));
    } else if ((dateText.size() == 8 || dateText.size() == 10) && allDigits(dateText.substr(0, 2)) &&
               allDigits(dateText.substr(3, 2)) && allDigits(dateText.substr(6)) &&
               (dateText[2] == '-' || dateText[2] == '/' || dateText[2] == '.') &&
               dateText[5] == dateText[2]) {
        date = std::string(dateText.substr(0, 2)) + "/" + std::string(dateText.substr(3, 2)) + "/" +
               std::string(dateText.substr(6));
    } else {
        return std::nullopt;
    }
    // The time, its AM or PM stuck to it or in a column of its own.
    std::size_t index = 1;
    std::string_view time = tokens[index].text;
    std::string half;
    // An attached suffix needs a two-digit hour: "10:30AM" splits into "10:30" and "AM", while
    // "9:05AM" is not split and fails the clock check. The length limit refuses seconds.
    if (time.size() == 7 && (lowerAscii(time[5]) == 'a' || lowerAscii(time[5]) == 'p') &&
        lowerAscii(time[6]) == 'm') {
        half = std::string(1, static_cast<char>(lowerAscii(time[5]) - 'a' + 'A')) + "M";
        time = time.substr(0, 5);
    }
    if (!isClockTime(time) || time.size() > 5)
        return std::nullopt;
    ++index;
    // A separate AM or PM column is matched only in all upper or all lower case.
    if (half.empty() && (tokens[index].text == "AM" || tokens[index].text == "PM" ||
                         tokens[index].text == "am" || tokens[index].text == "pm")) {
        half = tokens[index].text == "AM" || tokens[index].text == "am" ? "AM" : "PM";
        ++index;
    }
    if (index >= tokens.size())
        return std::nullopt;
    const std::string_view sizeText = tokens[index].text;
    const bool isDirectory = sizeText == "<DIR>";
    std::string size = "0";
    if (!isDirectory) {
        const auto bytes = bytesOf(sizeText);
        // Only digits and commas are accepted, so a size with a unit such as "2KB" makes the line
        // no DOS entry.
        if (!bytes || sizeText.find_first_not_of("0123456789,") != std::string_view::npos)
            return std::nullopt;
        size = *bytes;
    }
    if (index + 1 >= tokens.size())
        return std::nullopt;
    MFtpFileInfo entry;
    // The name runs from its first character to the end of the line, inner and trailing blanks
    // included.
    entry.Name() = line.substr(tokens[index + 1].begin);
    entry.Size() = size;
    entry.IsDirectory = isDirectory;
    // Without details only name, size and directory flag are set; with them Date reads as
    // "03/15/99 10:30 AM" and attributes, owner and group are fixed texts.
    if (withDetails) {
        entry.Date() = date + " " + std::string(time) + (half.empty() ? "" : " " + half);
        entry.Attributes() = isDirectory ? "drwxrwxrwx" : "-rwxrwxrwx";
        entry.Owner() = "owner";
        entry.Group() = "group";
    }
    return entry;
}

namespace {

// VMS block counts are converted at 512 bytes per block.
constexpr std::uint64_t kVmsBlock = 512;

// "12-MAR-1999" or "2-Jan-2000".
bool isVmsDate(std::string_view text) {
    // The day has one or two digits and is not range-checked, the month name matches in any case,
    // and the text is exactly nine characters longer than the day.
    const std::size_t dash = text.find('-');
    return (dash == 1 || dash == 2) && text.size() == dash + 9 && allDigits(text.substr(0, dash)) &&
           monthOfName(text.substr(dash + 1, 3)) != 0 && text[dash + 4] == '-' &&
           isYear(text.substr(dash + 5));
}

// "10:00:00" or "23:59:59.99".
bool isVmsTime(std::string_view text) {
    // Everything from the first "." is cut before the clock check, so hundredths pass; without a
    // "." the whole text is checked.
    return isClockTime(text.substr(0, text.find('.')));
}

// Blocks ("3", "3/4": used of allocated) or bytes with a unit ("2KB"), as decimal bytes.
std::optional<std::string> vmsBytesOf(std::string_view text) {
    const std::string_view used = text.substr(0, text.find('/'));
    // Only the used count before "/" becomes the size: "3/4" gives 3 × 512 = 1536 bytes. More than
    // 15 digits are refused, which keeps the product within 64 bits.
    if (allDigits(used) && (used.size() == text.size() || allDigits(text.substr(used.size() + 1)))) {
        const auto blocks = decimalOf(used);
        if (!blocks || blocks->size() > 15)
            return std::nullopt;
        return std::to_string(std::stoull(*blocks) * kVmsBlock);
    }
    // A size with a unit such as "2KB" goes through bytesOf; text starting with a non-digit, as
    // "[USER]", is no size.
    if (!allDigits(text) && !text.empty() && isDigit(text.front()))
        return bytesOf(text);
    return std::nullopt;
}

} // namespace

std::optional<VmsColumns> readVmsColumnsByShape(std::string_view columns) {
    const std::vector<Token> tokens = tokensOf(columns);
    std::optional<std::string> size;
    std::string dateAndTime;
    // For "3/4  12-MAR-1999 10:00:00 [USER] (RWED,RWED,RE,)" this gives size "1536" and date
    // "12-MAR-1999 10:00:00". Only the first date is kept, and its time is joined only when the
    // next column reads as one.
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const std::string_view text = tokens[index].text;
        if (dateAndTime.empty() && isVmsDate(text)) {
            dateAndTime = text;
            if (index + 1 < tokens.size() && isVmsTime(tokens[index + 1].text))
                dateAndTime += " " + std::string(tokens[++index].text);
        } else if (!size) {
            size = vmsBytesOf(text);
        }
    }
    if (!size || dateAndTime.empty())
        return std::nullopt;
    return VmsColumns{*size, dateAndTime};
}

} // namespace velmora::ftp
