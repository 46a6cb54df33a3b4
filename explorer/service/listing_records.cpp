/*
 * Turns one line of a remote listing into an ftp::MFtpFileInfo record and rewrites its date into
 * the explorer's "d.mm.yyyy hh:mm" form. FTP and SSH lines go through the caller's ListingParser.
 * The parsed date string then passes through listingDateText, which picks the numeric reader or
 * the Unix reader by the text's first character. WebDAV lines are comma text whose fields are
 * copied into record slots by a fixed table. Every date the readers cannot place, or that
 * core::encodeDayNumber rejects, becomes kUnknownDate.
 */
#include "explorer/service/listing_records.hpp"

#include "core/comma_text.hpp"
#include "core/dates.hpp"
#include "core/text.hpp"

#include <array>
#include <cctype>
#include <cmath>

namespace velmora::explorer {

namespace {

// Only spaces are cut, not tabs; a text of blanks alone gives an empty view, which the callers
// treat as no value.
std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// 1..12 from the month's first letters, 0 when they name none.
int monthOf(std::string_view word) {
    // Reads past the end as '\0', so a short word such as "J" falls to 0 instead of indexing out
    // of range.
    const auto letter = [&](std::size_t index) {
        return index < word.size() ? lower(word[index]) : '\0';
    };
    switch (letter(0)) {
    case 'j':
        if (letter(1) == 'a')
            return 1;
        if (letter(1) != 'u')
            return 0;
        // "Jun" gives 6 and "Jul" gives 7; any other third letter gives 0.
        return letter(2) == 'n' ? 6 : (letter(2) == 'l' ? 7 : 0);
    case 'f':
        return 2;
    case 'm':
        if (letter(1) != 'a')
            return 0;
        // Only the third letter separates the two months: "Mar" gives 3, and "May" gives 5.
        return letter(2) == 'r' ? 3 : 5;
    case 'a':
        return letter(1) == 'p' ? 4 : (letter(1) == 'u' ? 8 : 0);
    case 's':
        return 9;
    case 'o':
        return 10;
    case 'n':
        return 11;
    case 'd':
        return 12;
    default:
        return 0;
    }
}

std::optional<int> number(std::string_view text) {
    text = trimBlanks(text);
    // At most four digits are read, so the value stays below 10000 and cannot overflow an int; ""
    // and blanks alone give nothing.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The defaults, 12:00, are what a date that carries a year instead of a time is printed with.
struct Clock {
    int hour = 12;
    int minute = 0;
};

std::optional<Clock> clockOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto hour = number(text.substr(0, colon));
    // Only two characters after the colon count, so "12:30:45" reads as 12:30.
    const auto minute = number(text.substr(colon + 1, 2));
    if (!hour || !minute || *hour > 23 || *minute > 59)
        return std::nullopt;
    return Clock{*hour, *minute};
}

std::string formatted(int year, int month, int day, Clock clock) {
    // A date core::encodeDayNumber cannot encode gives kUnknownDate instead of printed numbers;
    // 2005, 1, 5 at 12:00 prints "5.01.2005 12:00".
    if (!core::encodeDayNumber(year, month, day, clock.hour, clock.minute))
        return std::string(kUnknownDate);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d.%04d %02d:%02d", day, month, year, clock.hour, clock.minute);
    return text;
}

// "Jan 05 12:30", "Jan  5 2005"
std::string unixDate(std::string_view text, double localNow) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::string(kUnknownDate);
    const int month = monthOf(text.substr(0, blank));
    std::string_view rest = text.substr(blank);
    // find_first_not_of gives npos when only blanks follow, and std::min turns that into removing
    // everything.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    // "5 2005" gives the day text "5 ", which number trims to 5; "05 12:30" gives 5 as well.
    const auto day = number(rest.substr(0, 2));
    // The day always takes two characters, so what is left starts at the time or the year.
    rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
    const std::string_view timeOrYear = trimBlanks(rest);
    const auto now = core::decodeDayNumber(localNow);
    if (month == 0 || !day || timeOrYear.empty() || !now)
        return std::string(kUnknownDate);
    if (timeOrYear.find(':') != std::string_view::npos) {
        const auto clock = clockOf(timeOrYear);
        if (!clock)
            return std::string(kUnknownDate);
        int year = now->year;
        const auto date = core::encodeDayNumber(year, month, *day, clock->hour, clock->minute);
        // A date more than one day after localNow belongs to the year before: with localNow in
        // March, "Dec 05 12:30" lands in December of the previous year.
        if (date && *date > localNow + 1.0)
            --year;
        return formatted(year, month, *day, *clock);
    }
    const auto year = number(timeOrYear);
    // Only a four-digit year is accepted; "Jan  5 99" gives kUnknownDate.
    if (!year || timeOrYear.size() != 4)
        return std::string(kUnknownDate);
    // This form has no time, so the Clock defaults of 12:00 are printed.
    return formatted(*year, month, *day, Clock{});
}

// "3/12/1999 10:00 AM", "03/12/1999 10:00"
std::string numericDate(std::string_view text) {
    const std::size_t first = text.find('/');
    // Without any slash, first is npos and first + 1 wraps to 0, so second is npos too and the
    // check below rejects the text.
    const std::size_t second = text.find('/', first + 1);
    const std::size_t blank = text.find(' ', second);
    if (second == std::string_view::npos || blank == std::string_view::npos)
        return std::string(kUnknownDate);
    const auto month = number(text.substr(0, first));
    const auto day = number(text.substr(first + 1, second - first - 1));
    const std::string_view yearText = text.substr(second + 1, blank - second - 1);
    auto year = number(yearText);
    std::string_view timeText = trimBlanks(text.substr(blank));
    const bool pm = timeText.ends_with("PM");
    if (pm || timeText.ends_with("AM"))
        timeText = trimBlanks(timeText.substr(0, timeText.size() - 2));
    auto clock = clockOf(timeText);
    if (!month || !day || !year || !clock || *month < 1 || *month > 12)
        return std::string(kUnknownDate);
    // Two-digit years are split at 70: "99" becomes 1999 and "05" becomes 2005.
    if (yearText.size() == 2)
        *year += *year < 70 ? 2000 : 1900;
    // "1:15 PM" becomes 13:15, while 12 PM keeps hour 12.
    if (pm && clock->hour < 12)
        clock->hour += 12;
    return formatted(*year, *month, *day, *clock);
}

} // namespace

std::string listingDateText(std::string_view text, double localNow) {
    const std::string trimmedText = core::trimmed(text, " \t");
    text = trimmedText;
    // kUnknownDate itself comes back as it is rather than being read as a numeric date.
    if (text.empty() || text == kUnknownDate)
        return std::string(kUnknownDate);
    // A leading digit selects the numeric form ("3/12/1999 ..."); anything else is read as the
    // Unix form starting with a month name.
    if (std::isdigit(static_cast<unsigned char>(text.front())))
        return numericDate(text);
    return unixDate(text, localNow);
}

std::optional<ftp::MFtpFileInfo> ftpListingRecord(ftp::ListingParser& parser, int serverType,
                                                  std::string_view line, double localNow) {
    const auto type = ftp::serverTypeFromOrdinal(serverType);
    const std::string trimmedLine = core::trimmed(line);
    // An ordinal that serverTypeFromOrdinal does not know falls back to a default-constructed
    // server type.
    const auto parsed = parser.ParseListLine(type.value_or(ftp::TMFtpServerType{}), trimmedLine);
    if (!parsed)
        return std::nullopt;
    ftp::MFtpFileInfo record;
    record.Attributes() = parsed->Attributes();
    record.Date() = listingDateText(parsed->Date(), localNow);
    record.Name() = parsed->Name();
    record.Size() = parsed->Size();
    record.Link() = parsed->Link();
    record.Owner() = parsed->Owner();
    record.Group() = parsed->Group();
    record.IsDirectory = parsed->IsDirectory;
    record.IsLink = parsed->IsLink;
    return record;
}

std::optional<ftp::MFtpFileInfo> davListingRecord(std::string_view line) {
    const std::vector<std::string> fields = core::splitCommaText(line);
    // Fields 0 to 16 are all read below, so a line needs at least 17.
    if (fields.size() <= 16)
        return std::nullopt;
    // The slot of each field of the listing line.
    static constexpr std::array<std::size_t, 17> slots = {0,  6, 7,  8,  5,  4,  9,  18, 11,
                                                          10, 1, 17, 12, 13, 14, 15, 16};
    ftp::MFtpFileInfo record;
    // Field i lands in slot slots[i]: field 1 goes to slot 6, and field 10 goes to slot 1.
    for (std::size_t field = 0; field < slots.size(); ++field)
        record.Slots[slots[field]] = fields[field];
    // Fields 17 to 26 are copied only when all ten are present, and they go into slots 19 to 28.
    if (fields.size() > 26)
        for (std::size_t field = 17; field <= 26; ++field)
            record.Slots[field + 2] = fields[field];
    // The mode is read only after every slot is filled, so it reflects the copied fields.
    const std::string& mode = record.Attributes();
    if (record.Name().empty() || !(mode.starts_with('d') || mode.starts_with('-')))
        return std::nullopt;
    // A mode beginning with "-" marks a plain file.
    record.IsDirectory = mode.starts_with('d');
    return record;
}

} // namespace velmora::explorer
