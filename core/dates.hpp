#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// Day numbers: days since 1899-12-30 00:00 as a double, the fraction being the time of day.
// Before that day the integer part is still the day and the fraction, taken without its
// sign, is the time: -1.25 is 1899-12-29 06:00. Valid from 0001-01-01 to 9999-12-31.

struct DateTimeParts {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int dayOfWeek = 0; // 1 = Sunday .. 7 = Saturday; ignored when encoding
};

constexpr double unixEpochDayNumber = 25569.0; // 1970-01-01

// Empty when a part is out of range (year 1..9999, a day the month has, 0..23:59:59.999).
std::optional<double> encodeDayNumber(int year, int month, int day, int hour = 0, int minute = 0,
                                      int second = 0, int millisecond = 0);
std::optional<double> encodeDayNumber(const DateTimeParts& parts);

// Rounded to the millisecond. Empty for a value that is not a number or out of range.
std::optional<DateTimeParts> decodeDayNumber(double dayNumber);

// Seconds since 1970-01-01 00:00 UTC, without any time-zone change.
std::optional<double> dayNumberFromUnixSeconds(std::int64_t seconds);
// Rounded to the nearest second.
std::optional<std::int64_t> unixSecondsFromDayNumber(double dayNumber);

// The wall-clock time of the system's time zone at the given moment, and back.
std::optional<double> localDayNumberFromUnixSeconds(std::int64_t seconds);
std::optional<std::int64_t> unixSecondsFromLocalDayNumber(double dayNumber);

// Formats with the date and time tokens (letter case ignored): "yyyy" four-digit year,
// "yy" two-digit year, "m"/"mm" month, "mmm"/"mmmm" English month name short/long,
// "d"/"dd" day, "ddd"/"dddd" English weekday name short/long, "h"/"hh" hour (0..23),
// "n"/"nn" minute, "s"/"ss" second, "z"/"zzz" millisecond. An "m" token that follows an
// "h" token (other letters between count, other characters do not) means minutes.
// Text in double or single quotes and every other character are copied as they are; "/"
// and ":" are the date and time separators. An invalid day number gives an empty text.
std::string formatDayNumber(double dayNumber, std::string_view pattern);

// "yyyymmddhhmmss" with an optional fraction of a second (".sss", as in FTP MDTM replies).
std::optional<double> parseCompactTimestamp(std::string_view text);

// 1..12 from the first three letters of an English month name ("jan", "February", "DEC"),
// letter case ignored; 0 when they are none.
int monthFromName(std::string_view name);

} // namespace velmora::core
