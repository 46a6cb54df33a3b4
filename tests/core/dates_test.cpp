/*
 * Checks the day-number date functions. A date and time is a double whose whole part counts days
 * from 1899-12-30 and whose fraction is the time of day, and years 1 to 9999 are accepted. The
 * tests cover encoding, decoding, Unix-second and local-time conversion, pattern formatting, the
 * compact yyyymmddhhmmss parser and month names. Each is tested with known values and invalid
 * input, and encode and decode also with a random round trip. A fixture sets a fixed time zone so
 * local results do not depend on the machine.
 */
#include "core/dates.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace velmora::core {
namespace {

// 2024-02-29 13:05:09.250, a Thursday.
const double leapDay = 45351.0 + (13 * 3600 + 5 * 60 + 9.25) / 86400.0;

// Known values fix the epoch: 1899-12-30 is 0, so 1900-01-01, two days later, is 2.0, and 12:00
// adds 0.5.
TEST(DayNumber, EncodesKnownDates) {
    struct Case {
        int year, month, day, hour, minute, second, millisecond;
        double expected;
    };
    // -1.25 is day -1 (1899-12-29) plus 0.25 of a day, 06:00. Below zero the sign belongs to the
    // day only, and the fraction still counts forward from midnight.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 0, 2.0},
        {1970, 1, 1, 0, 0, 0, 0, 25569.0},
        {2000, 1, 1, 12, 0, 0, 0, 36526.5},
        {2024, 2, 29, 13, 5, 9, 250, leapDay},
        {1899, 12, 29, 6, 0, 0, 0, -1.25}, // before the epoch the fraction is still the time
        {1800, 1, 1, 18, 0, 0, 0, -36522.75},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
    };
    for (const Case& c : cases) {
        const std::optional<double> encoded =
            encodeDayNumber(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
        ASSERT_TRUE(encoded) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_NEAR(*encoded, c.expected, 1e-9) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DayNumber, RefusesInvalidParts) {
    struct Case {
        int year, month, day, hour, minute, second, millisecond;
    };
    // Each row has exactly one part out of range. 1900 has no 29 February because it is a century
    // year not divisible by 400.
    const Case cases[] = {
        {0, 1, 1, 0, 0, 0, 0},       {10000, 1, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0},   {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 32, 0, 0, 0, 0},
        {2023, 2, 29, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
        {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, -1, 0, 0, 0}, {2024, 1, 1, 0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(encodeDayNumber(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond))
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second
            << "." << c.millisecond;
    // The three-part form is accepted for 2000-02-29, since 2000 is divisible by 400.
    EXPECT_TRUE(encodeDayNumber(2000, 2, 29));
}

TEST(DayNumber, DecodesIncludingNegativeAndRounding) {
    const std::optional<DateTimeParts> leap = decodeDayNumber(leapDay);
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->year, 2024);
    EXPECT_EQ(leap->month, 2);
    EXPECT_EQ(leap->day, 29);
    EXPECT_EQ(leap->hour, 13);
    EXPECT_EQ(leap->minute, 5);
    EXPECT_EQ(leap->second, 9);
    EXPECT_EQ(leap->millisecond, 250);
    // Thursday gives 5, so dayOfWeek counts from 1 for Sunday; Friday 1899-12-29 below gives 6.
    EXPECT_EQ(leap->dayOfWeek, 5);

    const std::optional<DateTimeParts> before = decodeDayNumber(-1.25);
    ASSERT_TRUE(before);
    EXPECT_EQ((std::array{before->year, before->month, before->day, before->hour, before->minute}),
              (std::array{1899, 12, 29, 6, 0}));
    EXPECT_EQ(before->dayOfWeek, 6); // Friday

    // A time that rounds up to midnight belongs to the next day, on both sides of the epoch.
    const std::optional<DateTimeParts> nearMidnight = decodeDayNumber(45351.9999999999);
    ASSERT_TRUE(nearMidnight);
    EXPECT_EQ((std::array{nearMidnight->month, nearMidnight->day, nearMidnight->hour}),
              (std::array{3, 1, 0}));
    // This is day -1 plus almost a whole day. Rounded to the millisecond it reaches midnight and
    // becomes day 0, 1899-12-30 00:00.
    const std::optional<DateTimeParts> negativeMidnight = decodeDayNumber(-1.9999999999);
    ASSERT_TRUE(negativeMidnight);
    EXPECT_EQ((std::array{negativeMidnight->year, negativeMidnight->month, negativeMidnight->day,
                          negativeMidnight->hour}),
              (std::array{1899, 12, 30, 0}));

    // -693594 is one day before 0001-01-01 (-693593), and 2958466 is one day after 9999-12-31.
    // 2958465.99999999999 is refused because its nearest double is 2958466.0. Noon of the first
    // valid day is accepted.
    for (const double invalid : {std::nan(""), std::numeric_limits<double>::infinity(), -693594.0, 2958466.0,
                                 2958465.99999999999, 1e300, -1e300})
        EXPECT_FALSE(decodeDayNumber(invalid)) << invalid;
    EXPECT_TRUE(decodeDayNumber(-693593.5));
}

TEST(DayNumber, EncodeDecodeRoundTrip) {
    std::mt19937 random(2024);
    for (int round = 0; round < 20000; ++round) {
        DateTimeParts parts;
        parts.year = 1 + static_cast<int>(random() % 9999);
        parts.month = 1 + static_cast<int>(random() % 12);
        // Days stop at 28 so that every drawn month and year holds the date.
        parts.day = 1 + static_cast<int>(random() % 28);
        parts.hour = static_cast<int>(random() % 24);
        parts.minute = static_cast<int>(random() % 60);
        parts.second = static_cast<int>(random() % 60);
        parts.millisecond = static_cast<int>(random() % 1000);
        const std::optional<double> encoded = encodeDayNumber(parts);
        ASSERT_TRUE(encoded);
        const std::optional<DateTimeParts> decoded = decodeDayNumber(*encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ((std::array{decoded->year, decoded->month, decoded->day, decoded->hour, decoded->minute,
                              decoded->second, decoded->millisecond}),
                  (std::array{parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second,
                              parts.millisecond}));
    }
}

// A day is 86400 seconds counted from 25569 (1970-01-01): 129600 s is 1.5 days, giving 25570.5,
// and -1 s is 23:59:59 of day 25568.
TEST(DayNumber, UnixSeconds) {
    struct Case {
        std::int64_t seconds;
        double dayNumber;
    };
    const Case cases[] = {
        {0, 25569.0},
        {129600, 25570.5},
        {-1, 25568.0 + 86399.0 / 86400.0},
        {1709211909, 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0},
        {-5364662400, -36522.0},
        {-5364662400 - 6 * 3600, -36523.75}, // 1799-12-31 18:00
        {-62135596800, -693593.0},
        {253402214400, 2958465.0},
    };
    // Both directions must match exactly. The negative rows show that -36523.75 is day -36523 plus
    // 18 hours, not day -36524.
    for (const Case& c : cases) {
        const std::optional<double> dayNumber = dayNumberFromUnixSeconds(c.seconds);
        ASSERT_TRUE(dayNumber) << c.seconds;
        EXPECT_NEAR(*dayNumber, c.dayNumber, 1e-9) << c.seconds;
        EXPECT_EQ(unixSecondsFromDayNumber(c.dayNumber), c.seconds) << c.seconds;
    }
    // The accepted span runs from 0001-01-01 00:00:00 to 9999-12-31 23:59:59. One second beyond
    // either end, and both int64 extremes, are refused.
    EXPECT_FALSE(dayNumberFromUnixSeconds(-62135596801));
    EXPECT_TRUE(dayNumberFromUnixSeconds(253402300799));
    EXPECT_FALSE(dayNumberFromUnixSeconds(253402300800));
    EXPECT_FALSE(dayNumberFromUnixSeconds(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(dayNumberFromUnixSeconds(std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(unixSecondsFromDayNumber(std::nan("")));
    // Rounded to the nearest second.
    EXPECT_EQ(unixSecondsFromDayNumber(25569.0 + 0.6 / 86400.0), 1);
    EXPECT_EQ(unixSecondsFromDayNumber(25569.0 + 0.4 / 86400.0), 0);
}

// Sets TZ for each test and afterwards puts back the value it found, or removes the variable.
// tzset makes the C library read TZ again after every change.
class LocalTimeZone : public testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("TZ");
        hadZone_ = previous != nullptr;
        if (hadZone_)
            previousZone_ = previous;
        // Central European time written out, so no zone database is needed.
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadZone_)
            ::setenv("TZ", previousZone_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells TearDown whether to restore previousZone_ or to unset TZ, because an unset variable is
    // not the same as an empty one.
    bool hadZone_ = false;
    std::string previousZone_;
};

TEST_F(LocalTimeZone, ConvertsWithTheSystemZone) {
    struct Case {
        std::int64_t seconds;
        std::string_view local;
    };
    // 1700000000 is 22:13:20 UTC, shown as 23:13:20 in winter, and 1690000000 is 04:26:40 UTC,
    // shown as 06:26:40 in summer. Each local value must convert back to the same seconds.
    const Case cases[] = {
        {1700000000, "2023-11-14 23:13:20"}, // winter: UTC+1
        {1690000000, "2023-07-22 06:26:40"}, // summer: UTC+2
        {0, "1970-01-01 01:00:00"},
    };
    for (const Case& c : cases) {
        const std::optional<double> local = localDayNumberFromUnixSeconds(c.seconds);
        ASSERT_TRUE(local) << c.seconds;
        EXPECT_EQ(formatDayNumber(*local, "yyyy-mm-dd hh:nn:ss"), c.local);
        EXPECT_EQ(unixSecondsFromLocalDayNumber(*local), c.seconds);
    }
    EXPECT_FALSE(unixSecondsFromLocalDayNumber(std::nan("")));
}

TEST(FormatDayNumber, Patterns) {
    struct Case {
        double dayNumber;
        std::string_view pattern;
        std::string_view expected;
    };
    // mm is the month unless it follows an hh with only separators or quoted text between, where
    // it means minutes. Pattern letters work in either case.
    const Case cases[] = {
        {leapDay, "dd/mm/yy hh:mm", "29/02/24 13:05"},
        {leapDay, "mm/dd/yyyy hh:mm", "02/29/2024 13:05"},
        {leapDay, "yyyymmddhhmmss", "20240229130509"},
        {leapDay, "d/m/yyyy h:n:s", "29/2/2024 13:5:9"},
        {leapDay, "hh:nn:ss.zzz", "13:05:09.250"},
        {leapDay, "YYYY-MM-DD HH:NN", "2024-02-29 13:05"},
        {leapDay, "hh mm", "13 05"},             // "mm" after "hh" is minutes across separators
        {leapDay, "hh 'x' mm", "13 x 05"},       // and across quoted text
        {leapDay, "hh:mm, mm", "13:05, 02"},     // but only right after the hour
        {leapDay, "'mm' \"dd\" mm", "mm dd 02"}, // quoted text is literal
        {leapDay, "'unclosed mm", "unclosed mm"},
        {leapDay, "mmm mmmm ddd dddd", "Feb February Thu Thursday"},
        {leapDay, "yyyy, at ", "2024, at "}, // letters that are no token are literal
        {leapDay, "", ""},
        {-1.25, "yyyy-mm-dd hh:nn", "1899-12-29 06:00"},
        {-693593.0, "yyyy/yy", "0001/01"},
        {0.5, "dd/mm/yyyy hh:nn", "30/12/1899 12:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDayNumber(c.dayNumber, c.pattern), c.expected) << c.pattern;
    EXPECT_EQ(formatDayNumber(std::nan(""), "yyyy"), "");
}

TEST(CompactTimestamp, Parses) {
    // Without a fraction the text gives whole seconds and formats back to the same 14 digits.
    const std::optional<double> plain = parseCompactTimestamp("20240229130509");
    ASSERT_TRUE(plain);
    EXPECT_NEAR(*plain, 45351.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, 1e-9);
    EXPECT_EQ(formatDayNumber(*plain, "yyyymmddhhmmss"), "20240229130509");

    struct Case {
        std::string_view text;
        int millisecond;
    };
    // The digits after the dot are a decimal fraction of a second: .5 is 500 ms. Digits past the
    // third are cut off, so .98765 gives 987, not 988.
    const Case fractions[] = {
        {"20240229130509.123", 123}, {"20240229130509.5", 500}, {"20240229130509.98765", 987}};
    for (const Case& c : fractions) {
        const std::optional<double> parsed = parseCompactTimestamp(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(decodeDayNumber(*parsed)->millisecond, c.millisecond) << c.text;
    }

    // Refused: a wrong length, impossible dates or times (30 February, month 13, hour 24, minute
    // 60), any non-digit, a dot without digits, blanks on either side, and year 0.
    for (const std::string_view invalid :
         {"", "2024022913050", "20240230000000", "20241301000000", "20240229240000", "20240229126000",
          "2024022913050x", "20240229130509.", "20240229130509x", "20240229130509.12a", " 20240229130509",
          "20240229130509 ", "00000101000000", "-2024022913050"})
        EXPECT_FALSE(parseCompactTimestamp(invalid)) << invalid;
}

TEST(MonthFromName, FirstThreeLetters) {
    struct Case {
        std::string_view name;
        int month;
    };
    // Only the first three letters count and case is ignored, so Sept and dec. are found, while
    // Mai, ja and a non-ASCII letter give 0.
    const Case cases[] = {
        {"Jan", 1}, {"feb", 2}, {"MAR", 3},  {"April", 4}, {"may", 5},  {"Jun", 6},
        {"jul", 7}, {"Aug", 8}, {"Sept", 9}, {"oct", 10},  {"Nov", 11}, {"dec.", 12},
        {"", 0},    {"ja", 0},  {"xyz", 0},  {"Mai", 0},   {"1", 0},    {"j\xC3\xA4n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monthFromName(c.name), c.month) << c.name;
}

} // namespace
} // namespace velmora::core
