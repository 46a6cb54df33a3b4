/*
 * Turns the date texts a WebDAV server sends into Unix seconds in UTC. ParseHttpDate accepts three
 * layouts and picks fields by word position, while ParseIsoDateTime reads an ISO-style text at
 * fixed character positions. Both pass their numbers and a zone offset to utcSeconds, which goes
 * through core's day numbers. Any field that won't parse makes the result empty, except a
 * malformed ISO zone, which falls back to UTC. LocalDayNumber goes the other way, from Unix
 * seconds to a local day number.
 */
#include "webdav/model/dav_dates.hpp"

#include "core/dates.hpp"
#include "webdav/model/xml_reader.hpp"

#include <string>
#include <vector>

namespace velmora::webdav {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A whole number of 1 to 4 digits.
std::optional<int> smallNumber(std::string_view digits) {
    // At most four digits and no sign, so the value lies between 0 and 9999 and cannot overflow an
    // int.
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::vector<std::string_view> splitAtBlanks(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A run of blanks and tabs counts as one separator, and leading or trailing blanks give no
        // empty words. The two blanks before a one-digit day in the asctime form still give one
        // word.
        const std::size_t start = text.find_first_not_of("\t ", pos);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = text.find_first_of("\t ", start);
        words.push_back(text.substr(start, end - start));
        pos = end == std::string_view::npos ? text.size() : end;
    }
    return words;
}

// Seconds east of UTC of a zone text; names of UTC and unknown names give 0.
std::optional<int> zoneOffset(std::string_view zone) {
    // Anything that does not start with a sign counts as offset 0, including GMT, UTC, Z and an
    // empty zone.
    if (zone.empty() || (zone.front() != '+' && zone.front() != '-'))
        return 0;
    const int sign = zone.front() == '-' ? -1 : 1;
    zone.remove_prefix(1);
    std::string digits;
    for (const char c : zone)
        if (c != ':')
            digits += c;
    // Colons are removed first, so "+05:30" and "+0530" both give 19800 and "-05" gives -18000.
    // One or three digits give no value.
    if (digits.size() != 2 && digits.size() != 4)
        return std::nullopt;
    const std::optional<int> hours = smallNumber(std::string_view(digits).substr(0, 2));
    const std::optional<int> minutes =
        digits.size() == 4 ? smallNumber(std::string_view(digits).substr(2, 2)) : std::optional<int>(0);
    if (!hours || !minutes || *hours > 23 || *minutes > 59)
        return std::nullopt;
    return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<std::int64_t> utcSeconds(int year, int month, int day, int hour, int minute, int second,
                                       int offset) {
    const std::optional<double> dayNumber = core::encodeDayNumber(year, month, day, hour, minute, second);
    if (!dayNumber)
        return std::nullopt;
    const std::optional<std::int64_t> seconds = core::unixSecondsFromDayNumber(*dayNumber);
    if (!seconds)
        return std::nullopt;
    // The offset is in seconds east of UTC, so it is subtracted: 10:00 at +02:00 is 08:00 UTC,
    // 7200 seconds earlier.
    return *seconds - offset;
}

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// "hh:mm:ss" or "hh:mm".
std::optional<TimeOfDay> timeOfDay(std::string_view time) {
    const std::size_t firstColon = time.find(':');
    if (firstColon == std::string_view::npos)
        return std::nullopt;
    const std::size_t secondColon = time.find(':', firstColon + 1);
    const std::optional<int> hour = smallNumber(time.substr(0, firstColon));
    // With a single colon, secondColon is npos and the length wraps to a huge count, so substr
    // takes the rest of the text as minutes. "08:49" gives 8, 49 and 0.
    const std::optional<int> minute = smallNumber(time.substr(firstColon + 1, secondColon - firstColon - 1));
    const std::optional<int> second = secondColon == std::string_view::npos
                                          ? std::optional<int>(0)
                                          : smallNumber(time.substr(secondColon + 1));
    if (!hour || !minute || !second)
        return std::nullopt;
    return TimeOfDay{*hour, *minute, *second};
}

// A two-digit year below 70 falls in the 2000s and any other in the 1900s: 94 gives 1994 and 05
// gives 2005. A year written with three or four digits is kept as it is.
int fullYear(int year, std::size_t digitCount) {
    if (digitCount > 2)
        return year;
    return year < 70 ? 2000 + year : 1900 + year;
}

} // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
    std::vector<std::string_view> words;
    // Everything up to the first comma, the weekday, is dropped. The asctime form has no comma and
    // keeps its weekday as the first word.
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos)
        words = splitAtBlanks(text.substr(comma + 1));
    else
        words = splitAtBlanks(text);

    std::string_view dayText, monthText, yearText, time, zone;
    // A dash in the first word picks the dash form. Otherwise a non-digit first word with at least
    // five words picks asctime, which has no zone and so counts as UTC. Otherwise four or more
    // words are read as day, month, year and time.
    if (words.size() >= 2 && words[0].find('-') != std::string_view::npos) {
        // "06-Nov-94 08:49:37 GMT"
        const std::string_view date = words[0];
        const std::size_t firstDash = date.find('-');
        const std::size_t secondDash = date.find('-', firstDash + 1);
        if (secondDash == std::string_view::npos)
            return std::nullopt;
        dayText = date.substr(0, firstDash);
        monthText = date.substr(firstDash + 1, secondDash - firstDash - 1);
        yearText = date.substr(secondDash + 1);
        time = words[1];
        zone = words.size() > 2 ? words[2] : std::string_view();
    } else if (words.size() >= 5 && !isDigit(words[0].front())) {
        // "Sun Nov  6 08:49:37 1994"
        monthText = words[1];
        dayText = words[2];
        time = words[3];
        yearText = words[4];
    } else if (words.size() >= 4) {
        // "06 Nov 1994 08:49:37 GMT"
        dayText = words[0];
        monthText = words[1];
        yearText = words[2];
        time = words[3];
        zone = words.size() > 4 ? words[4] : std::string_view();
    } else {
        return std::nullopt;
    }
    const std::optional<int> day = smallNumber(dayText);
    // The month must be a three-letter name; any other length, or a name that monthFromName maps
    // to 0, makes the parse fail.
    const int month = monthText.size() == 3 ? core::monthFromName(monthText) : 0;
    const std::optional<int> year = smallNumber(yearText);
    const std::optional<int> offset = zoneOffset(zone);
    const std::optional<TimeOfDay> clock = timeOfDay(time);
    if (!day || month == 0 || !year || !offset || !clock)
        return std::nullopt;
    // fullYear gets the digit count of the year text, so a four-digit year is never shifted.
    return utcSeconds(fullYear(*year, yearText.size()), month, *day, clock->hour, clock->minute,
                      clock->second, *offset);
}

std::optional<std::int64_t> ParseIsoDateTime(std::string_view text) {
    // Only the first 19 characters carry fields, read at fixed places: year 0–3, month 5–6, day
    // 8–9, hour 11–12, minute 14–15 and second 17–18. The separators between them are not read.
    constexpr std::size_t fixedLength = 19;
    if (text.size() < fixedLength)
        return std::nullopt;
    const std::optional<int> year = smallNumber(text.substr(0, 4));
    const std::optional<int> month = smallNumber(text.substr(5, 2));
    const std::optional<int> day = smallNumber(text.substr(8, 2));
    const std::optional<int> hour = smallNumber(text.substr(11, 2));
    const std::optional<int> minute = smallNumber(text.substr(14, 2));
    const std::optional<int> second = smallNumber(text.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;

    std::string_view zone = text.substr(fixedLength);
    // A fraction of a second after '.' or ',' is skipped, so "08:49:37.250Z" keeps 37 seconds and
    // the zone "Z" then counts as UTC.
    if (!zone.empty() && (zone.front() == '.' || zone.front() == ',')) {
        zone.remove_prefix(1);
        while (!zone.empty() && isDigit(zone.front()))
            zone.remove_prefix(1);
    }
    while (!zone.empty() && zone.front() == ' ')
        zone.remove_prefix(1);
    // A malformed offset also counts as UTC here, whereas in ParseHttpDate it makes the parse
    // fail.
    const int offset = zoneOffset(zone).value_or(0);
    return utcSeconds(*year, *month, *day, *hour, *minute, *second, offset);
}

// core does the conversion, giving a day number in local time rather than UTC.
std::optional<double> LocalDayNumber(std::int64_t unixSeconds) {
    return core::localDayNumberFromUnixSeconds(unixSeconds);
}

} // namespace velmora::webdav
