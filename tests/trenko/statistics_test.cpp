/*
 * Tests the synchronisation comparisons: localFacts reads a local file's size and date, remoteDate
 * turns a listing's date text into a comparable date, and compareWithEntry sets the two side by
 * side with a readable details text. shouldTransfer then decides from the level and whether the
 * remote file was found and equal. Local dates are set with utime to fixed seconds, so the
 * comparison with a listing entry gives the same answer on every run.
 */
#include "support/temp_folder.hpp"
#include "trenko/sync_compare.hpp"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <utime.h>

using namespace velmora::trenko;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;

namespace {

// Sets both access and modification time; an assertion inside this helper returns from the helper
// only, not from the calling test.
void setModificationTime(const std::filesystem::path& file, std::time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST(Synchronisation, LocalTextFilesCountWithoutCrLf) {
    TempFolder folder;
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "12345678\r\n"; // 1000 lines, 10 000 bytes
    writeFile(folder.path() / "a.txt", text);
    writeFile(folder.path() / "b.bin", std::string("ab\r\n\x01", 5));
    writeFile(folder.path() / "c.txt", std::string(5000, 'x') + "\r\n" + std::string(3000, 'y') + "\r\n");
    // Text files count each CR LF pair as one byte: a.txt holds 1000 pairs, so 10 000 − 1000 =
    // 9000, and c.txt is 8004 − 2 = 8002; the .bin file keeps all 5 bytes.
    EXPECT_EQ(localFacts(folder.path() / "a.txt").size, 9000);
    EXPECT_EQ(localFacts(folder.path() / "b.bin").size, 5);
    EXPECT_EQ(localFacts(folder.path() / "c.txt").size, 8002);
    writeFile(folder.path() / "d.txt", std::string(2047, 'x') + "\r\n"); // the pair spans two blocks
    // 2047 bytes plus CR LF is 2049 bytes, counted as 2048 even where the pair is split between
    // reads.
    EXPECT_EQ(localFacts(folder.path() / "d.txt").size, 2048);
    // A missing file gives zero for both size and date, without an error.
    EXPECT_EQ(localFacts(folder.path() / "missing").size, 0);
    EXPECT_EQ(localFacts(folder.path() / "missing").date, 0);

    // 2005-01-31 23:59:30 UTC compares as 31 January 23:59 of the year 2000.
    setModificationTime(folder.path() / "a.txt", 1107215970);
    EXPECT_EQ(localFacts(folder.path() / "a.txt").date, comparableDate(1, 31, 23, 59));
}

TEST(Synchronisation, RemoteDates) {
    EXPECT_EQ(remoteDate("Jan 31 23:59"), comparableDate(1, 31, 23, 59));
    EXPECT_EQ(remoteDate("Mar  5 07:08"), comparableDate(3, 5, 7, 8));
    // A year in place of the time gives noon of that day.
    EXPECT_EQ(remoteDate("Dec 24 2019"), comparableDate(12, 24, 12, 0));
    EXPECT_EQ(remoteDate("Feb 30 10:00"), 0);                     // no such day
    // Text with neither month nor day falls back to 1 January at noon, while an impossible day
    // such as 30 February gives 0.
    EXPECT_EQ(remoteDate("xyz ab"), comparableDate(1, 1, 12, 0)); // no month, no day
    // The exact UTC time of an MLSD listing, to the minute; a year-only LIST date could not tell it.
    EXPECT_EQ(remoteDate("01/31/2005 23:59"), comparableDate(1, 31, 23, 59));
    EXPECT_EQ(remoteDate("12/24/2019 07:08"), comparableDate(12, 24, 7, 8));
    EXPECT_EQ(remoteDate("02/30/2019 07:08"), 0); // no such day
}

TEST(Synchronisation, AnyDateTextGivesADateOfTheYear2000OrZero) {
    // A fixed seed keeps the 20 000 random texts the same on every run, so a failure can be
    // repeated.
    std::mt19937 generator(11);
    const std::string alphabet = "JanFebMarDec 0123456789:-\t\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string text(generator() % 16, ' ');
        for (auto& c : text)
            c = alphabet[generator() % alphabet.size()];
        const double date = remoteDate(text);
        // Random texts of up to 15 characters, including a high byte, must give either 0 or a
        // minute from 1 January 00:00 through 31 December 23:59.
        EXPECT_TRUE(date == 0 ||
                    (date >= comparableDate(1, 1, 0, 0) && date < comparableDate(12, 31, 23, 59) + 1))
            << text;
    }
}

TEST(Synchronisation, ComparisonAndDecision) {
    TempFolder folder;
    writeFile(folder.path() / "a.txt", "one\r\ntwo\r\n");
    setModificationTime(folder.path() / "a.txt", 1107215970);
    velmora::ftp::MFtpFileInfo entry;
    entry.Name() = "a.txt";
    entry.Size() = "8";
    entry.Date() = "Jan 31 23:59";
    const auto facts = localFacts(folder.path() / "a.txt");
    // Local size is the 10 bytes less the two CR LF pairs, 8, and the remote size text is "8", so
    // sizes alone compare equal.
    const auto sizes = compareWithEntry(facts, entry, false);
    EXPECT_TRUE(sizes.equal);
    EXPECT_EQ(sizes.details, "Size Local:8~Remote:8");
    const auto dated = compareWithEntry(facts, entry, true);
    EXPECT_TRUE(dated.equal);
    // With dates on, the details give the date first, as day/month/two-digit year, then the size.
    EXPECT_EQ(dated.details, "Date Local:31/01/00 23:59~Remote:31/01/00 23:59; Size Local:8~Remote:8");
    entry.Date() = "Jan 31 23:58";
    // One minute apart is already unequal.
    EXPECT_FALSE(compareWithEntry(facts, entry, true).equal);
    entry.Size() = "not a number";
    // A size text that is not a number is read as 0.
    EXPECT_EQ(compareWithEntry(facts, entry, false).details, "Size Local:8~Remote:0");

    // level, found, equal -> transferred
    const struct {
        int level;
        bool found, equal, transferred;
    } decisions[] = {
        {0, true, true, true},  {1, false, false, true}, {1, true, false, true},
        {1, true, true, false}, {2, true, false, false}, {2, false, false, true},
        {3, true, true, false}, {3, true, false, true},  {3, false, false, true},
    };
    for (const auto& d : decisions)
        EXPECT_EQ(shouldTransfer(d.level, d.found, d.equal), d.transferred)
            << d.level << " " << d.found << " " << d.equal;
}

} // namespace
