/*
 * Tests how listing lines from FTP, SSH and WebDAV become records with display dates. at() builds
 * a day number for a date at noon through core::encodeDayNumber. That number serves as the "now"
 * that listingDateText and the FTP parser use to choose a year for dates given without one. Dates
 * that cannot be read show the fixed fallback seen in the expected strings.
 */
#include "core/dates.hpp"
#include "explorer/service/listing_records.hpp"
#include "webdav/model/resource.hpp"

#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

double at(int year, int month, int day, int hour = 12) {
    // The optional is dereferenced without a check, so only valid dates may be passed.
    return *core::encodeDayNumber(year, month, day, hour);
}

TEST(ListingDate, TheFormsOfTheListingStyles) {
    const double midJune = at(2025, 6, 15);
    const double newYear = at(2026, 1, 2);
    // Dates show as day.month.year, with no leading zero on the day. A date without a year takes
    // the year of now unless that lands more than a day ahead; Jul 01 against mid-June 2025
    // becomes 2024. A date with a year gets 12:00. Slash dates read month/day. Every unreadable
    // form falls back to 1/1/80 12:00.
    const struct {
        std::string text;
        double now;
        std::string shown;
    } cases[] = {
        {"Jan 05 12:30", midJune, "5.01.2025 12:30"},
        {"Jan  5 2005", midJune, "5.01.2005 12:00"},
        {"Dec 31 23:59", newYear, "31.12.2025 23:59"}, // more than a day ahead: the year before
        {"Jan  3 10:00", newYear, "3.01.2026 10:00"},  // within a day: this year
        {"Jun 14 08:00", midJune, "14.06.2025 08:00"},
        {"Jul 01 00:00", midJune, "1.07.2024 00:00"},
        {"May 07 2020", midJune, "7.05.2020 12:00"},
        {"Mai 07 2020", midJune, "7.05.2020 12:00"}, // "Ma" without "r" is May
        {"Mar 07 2020", midJune, "7.03.2020 12:00"},
        {"apr 1 2021", midJune, "1.04.2021 12:00"},
        {"Aug 1 2021", midJune, "1.08.2021 12:00"},
        {"3/12/1999 10:00 AM", midJune, "12.03.1999 10:00"}, // as the parser gives VMS, IIS and DOS dates
        {"3/12/1999 1:05 PM", midJune, "12.03.1999 13:05"},
        {"03/12/1999 10:00", midJune, "12.03.1999 10:00"}, // EPLF
        {"1/1/80 12:00", midJune, "1/1/80 12:00"},
        {"", midJune, "1/1/80 12:00"},
        {"Xyz 01 2020", midJune, "1/1/80 12:00"},
        {"Feb 30 2020", midJune, "1/1/80 12:00"},
        {"Jan 05 25:00", midJune, "1/1/80 12:00"},
        {"Jan", midJune, "1/1/80 12:00"},
        {"13/40/2000 10:00", midJune, "1/1/80 12:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(listingDateText(c.text, c.now), c.shown);
    }
}

TEST(ListingRecords, FtpAndSshLines) {
    const double now = at(2025, 6, 15);
    // The parser gets the same now, so its choice of year matches listingDateText.
    ftp::ListingParser parser(now);
    const auto file =
        ftpListingRecord(parser, 0, "-rw-r--r--   1 alice staff  1234 Jan 05 12:30 a b \"q\".txt", now);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Name(), "a b \"q\".txt");
    EXPECT_EQ(file->Size(), "1234");
    EXPECT_EQ(file->Date(), "5.01.2025 12:30");
    EXPECT_EQ(file->Owner(), "alice");
    EXPECT_EQ(file->Group(), "staff");
    EXPECT_FALSE(isDirectoryRecord(*file));
    const auto folder = ftpListingRecord(parser, 0, "drwxr-xr-x 2 alice staff 4096 Jan  5 2005 -rf", now);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Name(), "-rf");
    EXPECT_TRUE(isDirectoryRecord(*folder));
    // With style 22 this DOS-form line is read, and its date differs from the unknown-date
    // fallback.
    const auto dos = ftpListingRecord(parser, 22, "03-15-99  10:30AM  <DIR>  docs", now);
    ASSERT_TRUE(dos);
    EXPECT_NE(dos->Date(), std::string(kUnknownDate)) << "a date the parser read is kept";
    EXPECT_FALSE(ftpListingRecord(parser, 0, "total 12", now));
    // A name containing a newline gives no record.
    EXPECT_FALSE(ftpListingRecord(parser, 0, "-rw-r--r-- 1 a b 1 Jan 05 12:30 x\ny", now));
}

TEST(ListingRecords, WebDavLines) {
    webdav::TResource resource;
    resource.Name = "ü name \"q\"";
    resource.DisplayName = "shown";
    resource.IsCollection = 0;
    resource.ContentLength = 42;
    // The line written by webdav::ListingLine must parse back into the same name, size and kind.
    const std::string line = webdav::ListingLine(resource);
    const auto record = davListingRecord(line);
    ASSERT_TRUE(record) << line;
    EXPECT_EQ(record->Name(), "ü name \"q\"");
    EXPECT_EQ(record->Size(), "42");
    EXPECT_FALSE(isDirectoryRecord(*record));

    resource.IsCollection = 1;
    const auto folder = davListingRecord(webdav::ListingLine(resource));
    ASSERT_TRUE(folder);
    EXPECT_TRUE(isDirectoryRecord(*folder));

    // The mode plus 15 quoted fields make 16 fields, one too few, and the fifth quoted field is
    // the name. From 27 fields on, fields 17 to 26 land two slots up, so field 17 goes to slot 19
    // and field 26 to slot 28.
    const std::string sixteen = "- \"1\" \"2\" \"3\" \"4\" \"name\" \"6\" \"7\" \"8\" \"9\" \"10\" \"11\" "
                                "\"12\" \"13\" \"14\" \"15\"";
    EXPECT_FALSE(davListingRecord(sixteen)) << "16 fields are no entry";
    const auto seventeen = davListingRecord(sixteen + " \"16\"");
    ASSERT_TRUE(seventeen);
    EXPECT_EQ(seventeen->Name(), "name");
    EXPECT_EQ(seventeen->Slots[16], "16");
    EXPECT_EQ(seventeen->Slots[19], "") << "version fields only from 27 fields on";
    std::string twentySeven = sixteen;
    for (int field = 16; field <= 26; ++field)
        twentySeven += " \"" + std::to_string(field) + "\"";
    const auto versioned = davListingRecord(twentySeven);
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->Slots[19], "17");
    EXPECT_EQ(versioned->Slots[28], "26");
    EXPECT_FALSE(davListingRecord("x \"1\" \"2\" \"3\" \"4\" \"n\" \"6\" \"7\" \"8\" \"9\" \"10\" \"11\" "
                                  "\"12\" \"13\" \"14\" \"15\" \"16\""))
        << "a mode that is neither d nor -";
    EXPECT_FALSE(davListingRecord("- \"1\" \"2\" \"3\" \"4\" \"\" \"6\" \"7\" \"8\" \"9\" \"10\" \"11\" "
                                  "\"12\" \"13\" \"14\" \"15\" \"16\""))
        << "an empty name";
}

} // namespace
} // namespace velmora::explorer
