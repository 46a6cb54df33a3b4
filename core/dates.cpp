/*
 * Converts day numbers (days since 1899-12-30, with the fraction as the time of day) to and from
 * calendar parts, Unix seconds, local wall-clock time and formatted text. Every conversion passes
 * through an integer time line of milliseconds since 1899-12-30. toTimeLine builds that time line
 * and fromTimeLine undoes it, and together they handle the sign rule of negative day numbers.
 * Calendar parts come from the days-since-1970 routines, shifted by unixEpochDay. Input outside
 * years 1 to 9999 gives an empty optional.
 */
#include "core/dates.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace velmora::core {

namespace {

constexpr std::int64_t millisecondsPerDay = 86'400'000;
constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t firstDay = -693'593; // 0001-01-01
constexpr std::int64_t lastDay = 2'958'465; // 9999-12-31
// Adding this to days since 1970-01-01 gives days since 1899-12-30.
constexpr std::int64_t unixEpochDay = 25'569;

constexpr std::array<std::string_view, 12> monthNames = {"January",   "February", "March",    "April",
                                                         "May",       "June",     "July",     "August",
                                                         "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> weekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                          "Thursday", "Friday", "Saturday"};

// Rounds toward minus infinity, unlike the / operator: -1 divided by 86400000 gives -1, not 0, so
// negative time lines find the right day.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March, so February and its leap day end the shifted year: 2000-02-29
    // becomes day index 365 of shifted year 1999.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, which is 146097 days, after which the calendar repeats. floorDivide
    // keeps years before year 0 in their own era.
    const std::int64_t era = floorDivide(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

// The inverse of daysFromCivil. It finds the era, then the year and the March-based day within
// that era, and maps the shifted month back to 1..12, moving January and February into the next
// year.
void civilFromDays(std::int64_t days, DateTimeParts& parts) {
    days += 719'468;
    const std::int64_t era = floorDivide(days, 146'097);
    const std::int64_t dayOfEra = days - era * 146'097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    parts.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    parts.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    parts.year = static_cast<int>(yearOfEra + era * 400 + (parts.month <= 2 ? 1 : 0));
}

// Milliseconds since 1899-12-30 00:00 on a straight time line.
std::optional<std::int64_t> toTimeLine(double dayNumber) {
    // The integer part is the day even for negative numbers, so a value such as -693593.5 still
    // falls on firstDay; only firstDay - 1 and below are rejected.
    if (!std::isfinite(dayNumber) || dayNumber <= static_cast<double>(firstDay - 1) ||
        dayNumber >= static_cast<double>(lastDay + 1))
        return std::nullopt;
    const double whole = std::trunc(dayNumber);
    // The fraction is added as a positive time whatever the sign: -1.25 gives -86400000 + 21600000
    // = -64800000 ms.
    const std::int64_t time = std::llround(std::fabs(dayNumber - whole) * millisecondsPerDay);
    const std::int64_t milliseconds = static_cast<std::int64_t>(whole) * millisecondsPerDay + time;
    // A fraction within half a millisecond of 1 rounds up to a whole day, which on lastDay would
    // step past the range; this check catches that case.
    if (milliseconds >= (lastDay + 1) * millisecondsPerDay)
        return std::nullopt;
    return milliseconds;
}

double fromTimeLine(std::int64_t milliseconds) {
    const std::int64_t day = floorDivide(milliseconds, millisecondsPerDay);
    const double time = static_cast<double>(milliseconds - day * millisecondsPerDay) / millisecondsPerDay;
    // Undoes the sign rule: -64800000 ms is floor day -1 with time 0.25, and -1 - 0.25 gives back
    // -1.25.
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

std::string padded(int value, int width) {
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitsValue(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

std::optional<double> encodeDayNumber(int year, int month, int day, int hour, int minute, int second,
                                      int millisecond) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day) + unixEpochDay;
    const std::int64_t time = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    return fromTimeLine(days * millisecondsPerDay + time);
}

std::optional<double> encodeDayNumber(const DateTimeParts& parts) {
    return encodeDayNumber(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second,
                           parts.millisecond);
}

std::optional<DateTimeParts> decodeDayNumber(double dayNumber) {
    const std::optional<std::int64_t> milliseconds = toTimeLine(dayNumber);
    if (!milliseconds)
        return std::nullopt;
    // Floor division keeps the time of day in 0..86399999 even on the negative side, so the clock
    // parts below are never negative.
    const std::int64_t day = floorDivide(*milliseconds, millisecondsPerDay);
    std::int64_t time = *milliseconds - day * millisecondsPerDay;
    DateTimeParts parts;
    civilFromDays(day - unixEpochDay, parts);
    parts.millisecond = static_cast<int>(time % 1000);
    time /= 1000;
    parts.second = static_cast<int>(time % 60);
    time /= 60;
    parts.minute = static_cast<int>(time % 60);
    parts.hour = static_cast<int>(time / 60);
    // 1899-12-30 was a Saturday.
    parts.dayOfWeek = static_cast<int>((day % 7 + 7 + 6) % 7) + 1;
    return parts;
}

std::optional<double> dayNumberFromUnixSeconds(std::int64_t seconds) {
    // These limits match firstDay up to the last second of lastDay, so multiplying by 1000 below
    // stays within the time line's range.
    constexpr std::int64_t lowest = (firstDay - unixEpochDay) * secondsPerDay;
    constexpr std::int64_t highest = (lastDay + 1 - unixEpochDay) * secondsPerDay - 1;
    if (seconds < lowest || seconds > highest)
        return std::nullopt;
    return fromTimeLine((seconds + unixEpochDay * secondsPerDay) * 1000);
}

std::optional<std::int64_t> unixSecondsFromDayNumber(double dayNumber) {
    const std::optional<std::int64_t> milliseconds = toTimeLine(dayNumber);
    if (!milliseconds)
        return std::nullopt;
    // Adding 500 before the floor division rounds halves up: 499 ms gives 0 s, 500 ms gives 1 s,
    // and -500 ms gives 0 s.
    return floorDivide(*milliseconds + 500, 1000) - unixEpochDay * secondsPerDay;
}

std::optional<double> localDayNumberFromUnixSeconds(std::int64_t seconds) {
    const auto moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    // The round-trip comparison rejects seconds that do not fit a narrower time_t.
    if (static_cast<std::int64_t>(moment) != seconds || !localtime_r(&moment, &local))
        return std::nullopt;
    // A leap second shows as the last second of its minute.
    return encodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           local.tm_sec > 59 ? 59 : local.tm_sec);
}

std::optional<std::int64_t> unixSecondsFromLocalDayNumber(double dayNumber) {
    const std::optional<DateTimeParts> parts = decodeDayNumber(dayNumber);
    if (!parts)
        return std::nullopt;
    std::tm local{};
    local.tm_year = parts->year - 1900;
    local.tm_mon = parts->month - 1;
    local.tm_mday = parts->day;
    local.tm_hour = parts->hour;
    local.tm_min = parts->minute;
    local.tm_sec = parts->second;
    // -1 lets mktime decide whether daylight saving time applies to this wall-clock time.
    local.tm_isdst = -1;
    // mktime returns -1 both on failure and for one second before 1970, so -1 counts as failure
    // only when errno was set; errno is cleared first for that reason.
    errno = 0;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    // Milliseconds round to the nearest second, as in unixSecondsFromDayNumber.
    return static_cast<std::int64_t>(moment) + (parts->millisecond >= 500 ? 1 : 0);
}

std::string formatDayNumber(double dayNumber, std::string_view pattern) {
    const std::optional<DateTimeParts> parts = decodeDayNumber(dayNumber);
    if (!parts)
        return {};
    std::string text;
    // lastToken changes only after a letter run, so in "hh:mm" the colon leaves it at 'H' and mm
    // is read as minutes.
    char lastToken = 0;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        if (c == '"' || c == '\'') {
            // A quote without a closing partner copies the rest of the pattern unchanged.
            const std::size_t close = pattern.find(c, pos + 1);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
            text += pattern.substr(pos + 1, end - pos - 1);
            pos = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        if (!isAsciiLetter(c)) {
            text += c;
            ++pos;
            continue;
        }
        char token = asciiUpper(c);
        std::size_t count = 1;
        // A run of one letter in any mix of case is one token: "YyYy" counts as four Y.
        while (pos + count < pattern.size() && asciiUpper(pattern[pos + count]) == token)
            ++count;
        if (token == 'M' && lastToken == 'H')
            token = 'N';
        switch (token) {
        case 'Y':
            // Three or more y give the year padded to four digits (year 5 gives 0005), and y or yy
            // give 05.
            text += count <= 2 ? padded(parts->year % 100, 2) : padded(parts->year, 4);
            break;
        case 'M':
            // m and mm pad to the run length, so March gives 3 and 03.
            if (count <= 2)
                text += padded(parts->month, static_cast<int>(count));
            else if (count == 3)
                text += monthNames[static_cast<std::size_t>(parts->month - 1)].substr(0, 3);
            else
                text += monthNames[static_cast<std::size_t>(parts->month - 1)];
            break;
        case 'D':
            if (count <= 2)
                text += padded(parts->day, static_cast<int>(count));
            else if (count == 3)
                text += weekdayNames[static_cast<std::size_t>(parts->dayOfWeek - 1)].substr(0, 3);
            else
                text += weekdayNames[static_cast<std::size_t>(parts->dayOfWeek - 1)];
            break;
        case 'H':
            text += padded(parts->hour, count == 1 ? 1 : 2);
            break;
        case 'N':
            text += padded(parts->minute, count == 1 ? 1 : 2);
            break;
        case 'S':
            text += padded(parts->second, count == 1 ? 1 : 2);
            break;
        case 'Z':
            // Any count other than 1 pads to three digits, so 7 ms gives 007 for zz as well as
            // zzz.
            text += padded(parts->millisecond, count == 1 ? 1 : 3);
            break;
        default:
            // A letter that is no token is copied unchanged, the whole run at once.
            text += pattern.substr(pos, count);
            break;
        }
        lastToken = token;
        pos += count;
    }
    return text;
}

std::optional<double> parseCompactTimestamp(std::string_view text) {
    constexpr std::size_t length = 14;
    if (text.size() < length)
        return std::nullopt;
    const std::string_view digits = text.substr(0, length);
    std::string_view fraction = text.substr(length);
    for (const char c : digits)
        if (!isDigit(c))
            return std::nullopt;
    int millisecond = 0;
    if (!fraction.empty()) {
        if (fraction.front() != '.' || fraction.size() == 1)
            return std::nullopt;
        fraction.remove_prefix(1);
        for (const char c : fraction)
            if (!isDigit(c))
                return std::nullopt;
        // Digits past the milliseconds are dropped.
        std::string firstThree(fraction.substr(0, 3));
        firstThree.resize(3, '0');
        millisecond = digitsValue(firstThree);
    }
    // A field out of range, such as month 13, is left to encodeDayNumber, which returns empty for
    // it.
    return encodeDayNumber(digitsValue(digits.substr(0, 4)), digitsValue(digits.substr(4, 2)),
                           digitsValue(digits.substr(6, 2)), digitsValue(digits.substr(8, 2)),
                           digitsValue(digits.substr(10, 2)), digitsValue(digits.substr(12, 2)), millisecond);
}

int monthFromName(std::string_view name) {
    // Text is judged only by its first three letters, so "Marchx" gives 3.
    if (name.size() < 3)
        return 0;
    for (std::size_t month = 0; month < monthNames.size(); ++month) {
        const std::string_view known = monthNames[month];
        bool same = true;
        for (std::size_t i = 0; i < 3; ++i)
            same = same && asciiUpper(name[i]) == asciiUpper(known[i]);
        if (same)
            return static_cast<int>(month) + 1;
    }
    return 0;
}

} // namespace velmora::core
