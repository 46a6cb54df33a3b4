/*
 * Tests ListingParser::ParseListLine and convertMonthDate through tables of raw listing lines.
 * Each Case pairs a server type and one line with the entry it must yield, or with nothing when
 * the line is no entry. expectCase compares every accessor and checks that unused slots stay
 * empty. The main table runs three ways: with a fresh parser per line, then with one shared parser
 * forward and in reverse, so any state a line leaves behind shows up as a wrong result. Every date
 * is judged against june15, the time handed to each parser's constructor, so results do not depend
 * on the machine's clock.
 */
#include "core/dates.hpp"
#include "ftp/listing/list_parser.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ftp {
namespace {

using namespace std::string_literals;
using enum TMFtpServerType;

// Wednesday 2005-06-15 12:00, the wall-clock time the listings below are read at.
const double june15 = *core::encodeDayNumber(2005, 6, 15, 12, 0);

// One accepted line's outputs, held as the strings the accessors return. Attributes, owner, group
// and link default to empty, so a style that fills none of them can give only the first five
// values.
struct Expected {
    Expected(std::string name, bool isDirectory, bool isLink, std::string size, std::string date,
             std::string attributes = "", std::string owner = "", std::string group = "",
             std::string link = "")
        : name(std::move(name)), isDirectory(isDirectory), isLink(isLink), size(std::move(size)),
          date(std::move(date)), attributes(std::move(attributes)), owner(std::move(owner)),
          group(std::move(group)), link(std::move(link)) {}

    std::string name;
    bool isDirectory;
    bool isLink;
    // Size in bytes as decimal text; EPLF and DOS folders expect "0".
    std::string size;
    // Formatted date; "1/1/80 12:00" is what the table expects when a line's time is missing or
    // unreadable.
    std::string date;
    std::string attributes;
    std::string owner;
    std::string group;
    // For Unix links this is the text from the arrow on ("-> vers2"); for EPLF lines the table
    // expects the value of the i fact here.
    std::string link;
};

// One table row: the label shown in failure traces, the server type passed to the parser, the raw
// line and the expected entry.
struct Case {
    const char* label;
    TMFtpServerType type;
    // Held as std::string rather than const char* so a line built with ""s keeps an embedded NUL
    // and is tested with it.
    std::string line;
    std::optional<Expected> expected; // empty: the line is no entry
};

// The columns that follow a VMS name, starting with blanks so that appending them to a name gives
// a full line. They are also used alone as the second half of a wrapped entry. "3/4" is
// used/allocated blocks, and only the used count is read: 3 × 512 gives the expected size "1536".
const std::string vmsColumns = "   3/4  12-MAR-1999 10:00:00 [G,O] (RWED,RWED,,)";

// Each entry is a complete expectation: every output, also those a style leaves empty.
const std::vector<Case>& cases() {
    // The table is built once on the first call and returned by const reference, so callers copy
    // it when they need another order. Some expectations are derived. A missing group shifts
    // columns: in "drwxr-xr-xt 1 owner 512 …" the size also appears as group, and on NetTerm the
    // group becomes "Jan". A VM size is record length times record count (20 × 13 = 260). VM/VPS
    // joins two fields as ".FILE1". On types other than IIS, a DOS line gets an empty date and
    // attributes.
    static const std::vector<Case> table = {
        // EPLF, for every server type.
        {"eplf file with tab", ftpstUNIX, "+i8388621.48594,m825718503,r,s280,\tindex.html",
         Expected{"index.html", false, false, "280", "03/01/1996 22:15", "", "", "", "8388621.48594"}},
        {"eplf directory", ftpstDefault, "+i8388621.29609,m824255902,/,\tpub",
         Expected{"pub", true, false, "0", "02/13/1996 23:58", "", "", "", "8388621.29609"}},
        {"eplf name with commas after tab", ftpstUNIX, "+/,m825718503,\tmy,dir, v2",
         Expected{"my,dir, v2", true, false, "0", "03/01/1996 22:15", "", "", "", ""}},
        {"eplf without tab takes the name after the last comma, trimmed", ftpstUNIX, "+s12,r, notes.txt ",
         Expected{"notes.txt", false, false, "12", "1/1/80 12:00", "", "", "", ""}},
        {"eplf unreadable time and size", ftpstUNIX, "+mabc,sbig,\tx",
         Expected{"x", false, false, "0", "1/1/80 12:00", "", "", "", ""}},
        {"eplf on a vms server", ftpstVmsUcx, "+s5,\tlog",
         Expected{"log", false, false, "5", "1/1/80 12:00"}},
        {"eplf empty name", ftpstUNIX, "+i1,s2,\t", std::nullopt},
        {"eplf blank name", ftpstUNIX, "+i1,s2, ", std::nullopt},
        {"eplf nothing", ftpstUNIX, "+", std::nullopt},

        // Unix.
        {"unix directory keeps inner blanks", ftpstUNIX,
         "drwxr-xr-x   2 user  group     4096 Jan 01 12:00 my  dir",
         Expected{"my  dir", true, false, "4096", "Jan 01 12:00", "drwxr-xr-x", "user", "group"}},
        {"unix file with year", ftpstAutoDetect, "-rw-r--r-- 1 ftp ftp 1048576 Feb 29  2004 report.pdf",
         Expected{"report.pdf", false, false, "1048576", "Feb 29 2004", "-rw-r--r--", "ftp", "ftp"}},
        {"f marks a file", ftpstBSD, "frw-r--r-- 1 u g 7 Jan 01 2005 plain",
         Expected{"plain", false, false, "7", "Jan 01 2005", "frw-r--r--", "u", "g"}},
        {"link to an archive is a file", ftpstUNIX, "lrwxrwxrwx 1 u g 11 Jan 01 2005 latest -> vers2.tar.gz",
         Expected{"latest", false, true, "11", "Jan 01 2005", "lrwxrwxrwx", "u", "g", "-> vers2.tar.gz"}},
        {"link to a folder is a folder", ftpstUNIX, "lrwxrwxrwx 1 u g 11 Jan 01 2005 latest -> vers2",
         Expected{"latest", true, true, "11", "Jan 01 2005", "lrwxrwxrwx", "u", "g", "-> vers2"}},
        {"link hints ignore letter case", ftpstUNIX, "lrwxrwxrwx 1 u g 6 Jan 01 2005 notes -> README",
         Expected{"notes", false, true, "6", "Jan 01 2005", "lrwxrwxrwx", "u", "g", "-> README"}},
        {"link without target", ftpstUNIX, "lrwxrwxrwx 1 u g 6 Jan 01 2005 dangling",
         Expected{"dangling", true, true, "6", "Jan 01 2005", "lrwxrwxrwx", "u", "g"}},
        {"arrow in the name of a file is kept", ftpstUNIX, "-rw-r--r-- 1 u g 5 Jan 01 2005 a->b.gz",
         Expected{"a->b.gz", false, false, "5", "Jan 01 2005", "-rw-r--r--", "u", "g"}},
        {"arrow in the name of a folder is kept", ftpstUNIX, "drwxr-xr-x 1 u g 5 Jan 01 2005 x -> y",
         Expected{"x -> y", true, false, "5", "Jan 01 2005", "drwxr-xr-x", "u", "g"}},
        {"acl mark +", ftpstUNIX, "-rw-r--r--+ 1 user group 100 Jan 01 2005 acl.txt",
         Expected{"acl.txt", false, false, "100", "Jan 01 2005", "-rw-r--r--+", "user", "group"}},
        {"security context mark .", ftpstUNIX, "drwxr-xr-x. 3 user group 200 Jan 02 2005 ctx",
         Expected{"ctx", true, false, "200", "Jan 02 2005", "drwxr-xr-x.", "user", "group"}},
        {"extended attribute mark @", ftpstUNIX, "-rw-r--r--@ 1 user staff 300 Jan 03 2005 mac",
         Expected{"mac", false, false, "300", "Jan 03 2005", "-rw-r--r--@", "user", "staff"}},
        {"other long attributes shift the size column", ftpstUNIX,
         "drwxr-xr-xt 1 owner 512 Jan 01 2005 sticky",
         Expected{"sticky", true, false, "512", "Jan 01 2005", "drwxr-xr-xt", "owner", "512"}},
        {"netware rights", ftpstNetware, "d [RWCEAFMS] user 512 Mar 10 10:30 sys",
         Expected{"sys", true, false, "512", "Mar 10 10:30", "d", "user", "512"}},
        {"bracketed rights on any type", ftpstUNIX, "d [RWCEAFMS] user 512 Mar 10 10:30 sys",
         Expected{"sys", true, false, "512", "Mar 10 10:30", "d", "user", "512"}},
        {"netterm size column", ftpstNetTerm, "-rw-rw-rw- 1 1024 Jan 05 12:30 notes.txt",
         Expected{"notes.txt", false, false, "1024", "Jan 05 12:30", "-rw-rw-rw-", "1024", "Jan"}},
        {"netpresenz folder", ftpstNetPresenz, "drwxrwxr-x      folder        2 May 10  1996 Applications",
         Expected{"Applications", true, false, "2", "May 10 1996", "drwxrwxr-x", "2", "May"}},
        {"netpresenz file", ftpstNetPresenz, "-rw-r--r--    0      1234     1234 May 10  1996 Read Me",
         Expected{"Read Me", false, false, "1234", "May 10 1996", "-rw-r--r--", "1234", "1234"}},
        {"date as last column", ftpstUNIX, "drwxr-xr-x 2 user group 4096 Jan 01 12:00", std::nullopt},
        {"date as last column with blank", ftpstUNIX, "drwxr-xr-x 2 user group 4096 Jan 01 12:00 ",
         std::nullopt},
        {"short unix line", ftpstUNIX, "-rw-r--r-- 1 u g 5 Jan", std::nullopt},
        {"attributes only", ftpstUNIX, "drwxr-xr-x", std::nullopt},
        {"total line", ftpstUNIX, "total 12", std::nullopt},
        {"other first character", ftpstDefault, "Total of 3 files", std::nullopt},
        {"line end left over", ftpstUNIX, "-rw-r--r-- 1 u g 7 Jan 01 2005 crfile\r",
         Expected{"crfile", false, false, "7", "Jan 01 2005", "-rw-r--r--", "u", "g"}},
        {"carriage return inside", ftpstUNIX, "-rw-r--r-- 1 u g 7 Jan 01 2005 bad\rname", std::nullopt},
        {"nul inside", ftpstUNIX, "-rw-r--r-- 1 u g 7 Jan 01 2005 bad\0name"s, std::nullopt},
        {"empty line", ftpstUNIX, "", std::nullopt},

        // DOS style, IIS and plain.
        {"iis folder", ftpstIIS, "03-15-99  10:30AM       <DIR>          pub",
         Expected{"pub", true, false, "0", "03/15/99 10:30 AM", "drwxrwxrwx", "owner", "group"}},
        {"iis file, name with blanks", ftpstIIS, "03-15-99  10:30PM                 1234 file name.txt",
         Expected{"file name.txt", false, false, "1234", "03/15/99 10:30 PM", "-rwxrwxrwx", "owner",
                  "group"}},
        {"iis name starting with a blank keeps it", ftpstIIS, "03-15-99  10:30PM                  123  lead",
         Expected{" lead", false, false, "123", "03/15/99 10:30 PM", "-rwxrwxrwx", "owner", "group"}},
        {"iis four-digit year", ftpstIIS, "03-15-1999  10:30AM       <DIR>          pub",
         Expected{"pub", true, false, "0", "03/15/1999 10:30 AM", "drwxrwxrwx", "owner", "group"}},
        {"iis 24-hour time", ftpstIIS, "03-15-99  22:30                   1234 late",
         Expected{"late", false, false, "1234", "03/15/99 22:30", "-rwxrwxrwx", "owner", "group"}},
        {"iis columns out of line", ftpstIIS, "03-15-99 10:30AM <DIR> pub",
         Expected{"pub", true, false, "0", "03/15/99 10:30 AM", "drwxrwxrwx", "owner", "group"}},
        {"iis line without name", ftpstIIS, "03-15-99  10:30AM       <DIR>", std::nullopt},
        {"iis line with blank name", ftpstIIS, "03-15-99  10:30AM       <DIR>           ", std::nullopt},
        {"iis short line", ftpstIIS, "ab-c", std::nullopt},
        {"iis bad time", ftpstIIS, "03-15-99  xx:30AM       <DIR>          pub", std::nullopt},
        {"iis bad size", ftpstIIS, "03-15-99  10:30AM        12k34          pub", std::nullopt},
        {"iis digit first", ftpstIIS, "12 files", std::nullopt},
        {"iis passive reply", ftpstIIS, "227 Entering Passive Mode (127,0,0,1,4,1)", std::nullopt},
        {"iis unix line", ftpstIIS, "drwxr-xr-x 2 user group 4096 Jan 01 12:00 pub",
         Expected{"pub", true, false, "4096", "Jan 01 12:00", "drwxr-xr-x", "user", "group"}},
        {"iis unix line with a dash third", ftpstIIS, "-r--r--r-- 1 u g 5 Jan 01 2005 readonly",
         Expected{"readonly", false, false, "5", "Jan 01 2005", "-r--r--r--", "u", "g"}},
        {"dos folder on default type", ftpstDefault, "03-15-99  10:30AM       <DIR>          pub",
         Expected{"pub", true, false, "0", ""}},
        {"dos file on unix type", ftpstUNIX, "03-15-99  10:30AM                 1234 file.txt",
         Expected{"file.txt", false, false, "1234", ""}},
        {"dos date too short", ftpstDefault, "3-15-99  10:30AM       <DIR>          pub", std::nullopt},
        {"iis date not a number", ftpstIIS, "03-15-9x  10:30AM       <DIR>          pub", std::nullopt},
        {"passive reply", ftpstDefault, "227 Entering Passive Mode (127,0,0,1,4,1)", std::nullopt},
        {"opening reply", ftpstUNIX, "150 Opening ASCII mode data connection for /bin/ls", std::nullopt},
        {"digits only", ftpstDefault, "1 2 3", std::nullopt},

        // VMS: blocks of 512 bytes, "used/allocated", as bytes.
        {"vms file", ftpstVmsUcx, "README.TXT;1" + vmsColumns,
         Expected{"README.TXT", false, false, "1536", "3/12/1999 10:00 AM"}},
        {"vms folder", ftpstVmsMultinet, "PUB.DIR;1  1/3  2-JAN-2000 23:15:00 [G,O] (RWE,RWE,RE,RE)",
         Expected{"PUB", true, false, "512", "1/02/2000 11:15 PM"}},
        {"vms .DIR inside the name", ftpstVmsUcx, "MY.DIRECTORY.TXT;1" + vmsColumns,
         Expected{"MY.DIRECTORY.TXT", false, false, "1536", "3/12/1999 10:00 AM"}},
        {"vms name only .DIR", ftpstVmsUcx, ".DIR;1" + vmsColumns, std::nullopt},
        {"vms header", ftpstVmsUcx, "Directory DISK$USER:[FTP]", std::nullopt},
        {"vms semicolon outside the name", ftpstVmsUcx, "Total of 3 files; 7/12 blocks.", std::nullopt},
        {"vms arrow is no link", ftpstVmsUcx, "A.TXT;1 1/1 12-MAR-1999 10:00:00 ->x",
         Expected{"A.TXT", false, false, "512", "3/12/1999 10:00 AM"}},

        // VM and VM/VPS.
        {"vm file", ftpstVM, "PROFILE  EXEC     V         20         13          1 1997-02-13 15:03:24 -",
         Expected{"PROFILE.EXEC", false, false, "260", "2/13/1997 3:03 PM"}},
        {"vm line too short", ftpstVM, "PROFILE", std::nullopt},
        {"vm/vps file, date after time", ftpstVMVPS, "A FILE1 1234 b c d 10:00:00 1999-03-12 x",
         Expected{".FILE1", false, false, "1234", "3/12/1999 10:00 AM"}},
        {"vm/vps totals", ftpstVMVPS, "x totals: 12 files 3 a b c", std::nullopt},
        {"vm/vps track limit", ftpstVMVPS, "x track limit 12 a b c d e", std::nullopt},
        {"vm/vps tracks", ftpstVMVPS, "x 3 rf trks a b c d e", std::nullopt},
        {"vm/vps assignment", ftpstVMVPS, "x A=B 3 a b c d e", std::nullopt},
    };
    return table;
}

// Both checks must agree on presence. ASSERT_EQ returns from this helper on a mismatch, so
// *c.expected is only read when an entry is expected. SCOPED_TRACE adds the label and the run name
// to every failure below. Slots 2 and 3, and slots 9 and above, are checked empty as well, so a
// parser that writes stray text into a slot no accessor reads still fails.
void expectCase(const Case& c, const std::optional<MFtpFileInfo>& entry, const char* how) {
    SCOPED_TRACE(std::string(c.label) + " (" + how + ")");
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    if (!entry)
        return;
    const Expected& e = *c.expected;
    EXPECT_EQ(entry->Name(), e.name);
    EXPECT_EQ(entry->IsDirectory, e.isDirectory);
    EXPECT_EQ(entry->IsLink, e.isLink);
    EXPECT_EQ(entry->Size(), e.size);
    EXPECT_EQ(entry->Date(), e.date);
    EXPECT_EQ(entry->Attributes(), e.attributes);
    EXPECT_EQ(entry->Owner(), e.owner);
    EXPECT_EQ(entry->Group(), e.group);
    EXPECT_EQ(entry->Link(), e.link);
    for (std::size_t slot : {2, 3})
        EXPECT_EQ(entry->Slots[slot], "") << "slot " << slot;
    for (std::size_t slot = 9; slot < MFtpFileInfo::kSlotCount; ++slot)
        EXPECT_EQ(entry->Slots[slot], "") << "slot " << slot;
}

// A new parser for every line, so each result depends only on that line and its type.
TEST(ListingParser, ReadsEveryStyleWithAFreshParser) {
    for (const Case& c : cases()) {
        ListingParser parser(june15);
        expectCase(c, parser.ParseListLine(c.type, c.line), "fresh parser");
    }
}

// One parser for a whole stream: whatever a line leaves behind must not reach the next one.
TEST(ListingParser, NothingCarriesOverBetweenLines) {
    // Each line is parsed right after a different one in each direction, so text held from one
    // line (such as a VMS name) would corrupt a neighbour in at least one pass.
    ListingParser parser(june15);
    for (const Case& c : cases())
        expectCase(c, parser.ParseListLine(c.type, c.line), "shared parser");
    // Copied because cases() hands out the shared table as const.
    std::vector<Case> reversed = cases();
    std::reverse(reversed.begin(), reversed.end());
    for (const Case& c : reversed)
        expectCase(c, parser.ParseListLine(c.type, c.line), "shared parser, reversed");
}

// Lines of real servers that counting columns misreads: found by the shape of their columns instead.
TEST(ListingParser, ReadsTheLinesOfRealServersByTheirShape) {
    // Each row is parsed with a fresh parser. Several expectations are derived rather than copied.
    // "ftpadmin125435904" splits into group and size. "2005-04-08" and "09-26 2000" are rewritten
    // as "Apr 08 2005" and "Sep 26 2000". VMS "2/3" gives 2 × 512 = 1024, and a bare "1" gives
    // 512. The VM fixed-record line gives 80 × 100 = 8000. MLSD unix.mode 0644 becomes
    // "-rw-r--r--" and 0o640 becomes "-rw-r-----". An MLSD slink target is stored as "->
    // /etc/hosts". Names keep their leading and trailing blanks.
    const std::vector<Case> table = {
        // A column missing.
        {"no group", ftpstAutoDetect, "dr-xr-xr-x   2 root                  512 Apr  8  1994 some dir",
         Expected{"some dir", true, false, "512", "Apr 8 1994", "dr-xr-xr-x", "root", ""}},
        {"no group, unix type", ftpstUNIX, "drwxr-xr-x   2 other        512 Feb 25  2009 beid",
         Expected{"beid", true, false, "512", "Feb 25 2009", "drwxr-xr-x", "other", ""}},
        {"no link count", ftpstAutoDetect, "-rw-r--r-- owner group 1234 Jan 01 12:00 nolinks.txt",
         Expected{"nolinks.txt", false, false, "1234", "Jan 01 12:00", "-rw-r--r--", "owner", "group"}},
        // Owner or group with blanks.
        {"group with a blank", ftpstAutoDetect, "drwx------ 4 maxm Domain Users 512 Oct 2 10:59 .metadata",
         Expected{".metadata", true, false, "512", "Oct 2 10:59", "drwx------", "maxm", "Domain Users"}},
        // The group run into the size.
        {"group run into size", ftpstUNIX,
         "-rw-r--r--    1 ftpadmin ftpadmin125435904 Apr  9  2008 .upload.47fc",
         Expected{".upload.47fc", false, false, "125435904", "Apr 9 2008", "-rw-r--r--", "ftpadmin",
                  "ftpadmin"}},
        // Other date forms.
        {"iso date", ftpstAutoDetect, "-rw-r--r--   1 owner group 346 2005-04-08 11:22 services.vsp",
         Expected{"services.vsp", false, false, "346", "Apr 08 2005", "-rw-r--r--", "owner", "group"}},
        {"month-day and year", ftpstAutoDetect, "-rw-r--r--   1 owner group 531 09-26 2000 a file",
         Expected{"a file", false, false, "531", "Sep 26 2000", "-rw-r--r--", "owner", "group"}},
        // NetPresenz lines under auto-detection.
        {"netpresenz file", ftpstAutoDetect,
         "-rw-r--r--        0      101426   101426 Jun  7  2008 imap with spaces.rb",
         Expected{"imap with spaces.rb", false, false, "101426", "Jun 7 2008", "-rw-r--r--", "101426", ""}},
        {"netpresenz folder", ftpstAutoDetect,
         "drwxr-xr-x               folder        0 Aug 15 05:49 !!!-Tipp des Haus!",
         Expected{"!!!-Tipp des Haus!", true, false, "0", "Aug 15 05:49", "drwxr-xr-x", "folder", ""}},
        // Other type letters: devices, pipes, sockets and Plan 9's append-only files are files.
        {"block device", ftpstUNIX, "brw-rw----   1 root disk 0 Jan 01 12:00 sda",
         Expected{"sda", false, false, "0", "Jan 01 12:00", "brw-rw----", "root", "disk"}},
        {"character device", ftpstUNIX, "crw-rw-rw-   1 root root 0 Jan 01 12:00 null",
         Expected{"null", false, false, "0", "Jan 01 12:00", "crw-rw-rw-", "root", "root"}},
        {"pipe", ftpstAutoDetect, "prw-r--r-- 1 u g 0 Jan 01 12:00 fifo",
         Expected{"fifo", false, false, "0", "Jan 01 12:00", "prw-r--r--", "u", "g"}},
        {"socket", ftpstAutoDetect, "srwxr-xr-x 1 u g 0 Jan 01 12:00 socket",
         Expected{"socket", false, false, "0", "Jan 01 12:00", "srwxr-xr-x", "u", "g"}},
        {"plan 9 append-only", ftpstAutoDetect, "a-rw-r--r-- 1 bootes adm 0 Mar 18  1999 log",
         Expected{"log", false, false, "0", "Mar 18 1999", "a-rw-r--r--", "bootes", "adm"}},
        // Sizes with units, as bytes.
        {"size in kilobytes", ftpstAutoDetect, "-rw-r--r-- 1 u g 33.5k Jan 01 2005 big.bin",
         Expected{"big.bin", false, false, "34304", "Jan 01 2005", "-rw-r--r--", "u", "g"}},
        {"size with a unit", ftpstAutoDetect, "-rw-r--r-- 1 u g 2KB Jan 01 2005 small.bin",
         Expected{"small.bin", false, false, "2048", "Jan 01 2005", "-rw-r--r--", "u", "g"}},
        {"link found by shape", ftpstAutoDetect, "lrwxrwxrwx 1 owner 7 Jan 01 2005 latest -> v2.tar",
         Expected{"latest", false, true, "7", "Jan 01 2005", "lrwxrwxrwx", "owner", "", "-> v2.tar"}},
        // DOS lines as Windows prints them, and other DOS forms.
        {"windows dir folder", ftpstAutoDetect, "10/16/2018  10:25 PM  <DIR>         Desktop",
         Expected{"Desktop", true, false, "0", ""}},
        {"windows dir folder on iis", ftpstIIS, "10/16/2018  10:25 PM  <DIR>         Desktop",
         Expected{"Desktop", true, false, "0", "10/16/2018 10:25 PM", "drwxrwxrwx", "owner", "group"}},
        {"size with commas", ftpstAutoDetect, "04-08-14  03:09PM  1,234 readme.txt",
         Expected{"readme.txt", false, false, "1234", ""}},
        {"size with commas on iis", ftpstIIS, "04-08-14  03:09PM  1,234 readme.txt",
         Expected{"readme.txt", false, false, "1234", "04/08/14 03:09 PM", "-rwxrwxrwx", "owner", "group"}},
        {"iso dos date", ftpstAutoDetect, "2002-09-02  19:06                9,730 a file",
         Expected{"a file", false, false, "9730", ""}},
        {"iso dos date on iis", ftpstIIS, "2002-09-02  19:06                9,730 a file",
         Expected{"a file", false, false, "9730", "09/02/2002 19:06", "-rwxrwxrwx", "owner", "group"}},
        // VMS lines in another column order, with a size unit or blocks alone; the VM record length is
        // no size.
        {"vms date before size", ftpstVmsUcx,
         "LOGIN.COM;2   14-JUN-1994 11:44:50   2/3  [G,O] (RWED,RWED,RE,)",
         Expected{"LOGIN.COM", false, false, "1024", "6/14/1994 11:44 AM"}},
        {"vms size in kilobytes", ftpstVmsUcx, "NOTES.TXT;1   2KB  12-MAR-1999 10:00:00 [G,O] (RWED,RWED,,)",
         Expected{"NOTES.TXT", false, false, "2048", "3/12/1999 10:00 AM"}},
        {"vms blocks alone", ftpstVmsMultinet,
         "CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)",
         Expected{"CORE", true, false, "512", "9/08/1996 4:09 PM"}},
        {"vm fixed records", ftpstVM,
         "DATA     FILE     F         80        100          2 2001-01-01 10:00:00 X",
         Expected{"DATA.FILE", false, false, "8000", "1/01/2001 10:00 AM"}},
        // Blanks at the ends of a name are the name's.
        {"unix name with blanks at both ends", ftpstUNIX, "-rw-r--r-- 1 u g 5 Jan 01 2005  lead and trail  ",
         Expected{" lead and trail  ", false, false, "5", "Jan 01 2005", "-rw-r--r--", "u", "g"}},
        {"link name keeps a trailing blank", ftpstUNIX, "lrwxrwxrwx 1 u g 5 Jan 01 2005 ends  -> x.txt",
         Expected{"ends ", false, true, "5", "Jan 01 2005", "lrwxrwxrwx", "u", "g", "-> x.txt"}},
        {"shape-read name keeps its blanks", ftpstAutoDetect,
         "-rw-r--r-- 1 owner Domain Users 5 Jan 01 2005  x ",
         Expected{" x ", false, false, "5", "Jan 01 2005", "-rw-r--r--", "owner", "Domain Users"}},
        {"iis name keeps a trailing blank", ftpstIIS, "03-15-99  10:30PM                 1234 trail ",
         Expected{"trail ", false, false, "1234", "03/15/99 10:30 PM", "-rwxrwxrwx", "owner", "group"}},
        // MLSD lines by their shape, whatever the type: exact size, UTC time, the name as sent.
        {"mlsd file", ftpstAutoDetect,
         "type=file;size=1234;modify=20200105123045;unix.mode=0644;unix.uid=1000;unix.gid=100; notes.txt",
         Expected{"notes.txt", false, false, "1234", "01/05/2020 12:30", "-rw-r--r--", "1000", "100"}},
        {"mlsd mode written 0o", ftpstAutoDetect, "type=file;size=3;modify=20200105123045;unix.mode=0o640; x",
         Expected{"x", false, false, "3", "01/05/2020 12:30", "-rw-r-----"}},
        {"mlsd folder on a unix type", ftpstUNIX, "Type=dir;Modify=19991231235959.123;UNIX.mode=0755; pub",
         Expected{"pub", true, false, "0", "12/31/1999 23:59", "drwxr-xr-x", "", ""}},
        {"mlsd name with blanks", ftpstAutoDetect, "type=file;size=7;modify=20200105123045;   lead ",
         Expected{"  lead ", false, false, "7", "01/05/2020 12:30"}},
        {"mlsd link", ftpstAutoDetect, "type=OS.unix=slink:/etc/hosts;size=10;modify=20200105123045; hosts",
         Expected{"hosts", false, true, "10", "01/05/2020 12:30", "", "", "", "-> /etc/hosts"}},
        {"mlsd current folder", ftpstAutoDetect, "type=cdir;modify=20200105123045; /pub", std::nullopt},
        {"mlsd parent folder", ftpstAutoDetect, "type=pdir;modify=20200105123045; ..", std::nullopt},
        {"mlsd without type", ftpstAutoDetect, "size=5;modify=20200105123045; x", std::nullopt},
        {"mlsd without name", ftpstAutoDetect, "type=file;size=5;  ", std::nullopt},
        // Headers, totals and replies are never entries.
        {"total", ftpstAutoDetect, "total 12", std::nullopt},
        {"vms total", ftpstAutoDetect, "Total of 3 files, 7/12 blocks.", std::nullopt},
        {"windows volume", ftpstAutoDetect, " Volume in drive C is DATA", std::nullopt},
        {"windows folder header", ftpstAutoDetect, " Directory of C:\\pub", std::nullopt},
        {"windows file count", ftpstIIS, "              10 File(s)      1,234 bytes", std::nullopt},
        {"windows free space", ftpstAutoDetect, "               2 Dir(s)  12,345,678 bytes free",
         std::nullopt},
        {"error reply", ftpstAutoDetect, "550 No files found", std::nullopt},
        {"transfer reply", ftpstIIS, "226 Transfer complete", std::nullopt},
        {"rights without a date", ftpstAutoDetect, "-rw-r--r-- 1 u g 5 Jan somewhere", std::nullopt},
    };
    for (const Case& c : table) {
        ListingParser parser(june15);
        expectCase(c, parser.ParseListLine(c.type, c.line), "fresh parser");
        // A second, independent parse checks that SizeValue's decimal text equals Size(). For
        // "33.5k" both must be 34304 (33.5 × 1024), and "2KB" must give 2048, so numeric sorting
        // agrees with the shown text.
        if (const auto entry = ListingParser(june15).ParseListLine(c.type, c.line)) {
            EXPECT_EQ(std::to_string(entry->SizeValue()), entry->Size())
                << c.label << ": the size sorts as a number";
        }
    }
}

// Every line of the main table is parsed under every server type, with one parser shared across
// all of them. Whatever a type accepts must have a non-empty name, including lines that were
// written for another style.
TEST(ListingParser, AcceptedNamesAreNeverEmpty) {
    ListingParser parser(june15);
    for (int ordinal = 0; ordinal < kServerTypeCount; ++ordinal) {
        // The dereference relies on every ordinal below kServerTypeCount mapping to a type.
        const TMFtpServerType type = *serverTypeFromOrdinal(ordinal);
        for (const Case& c : cases()) {
            if (const std::optional<MFtpFileInfo> entry = parser.ParseListLine(type, c.line)) {
                EXPECT_FALSE(entry->Name().empty()) << serverTypeName(type) << ": " << c.label;
            }
        }
    }
}

// A VMS name that arrives alone is held, and a blank line in between keeps it. The next line of
// bare columns completes the entry: 3 used blocks × 512 = 1536 bytes. Both continuations, with and
// without leading blanks, must join. A full line afterwards must get its own name, showing that
// the held name is cleared after one use.
TEST(ListingParser, JoinsAWrappedVmsNameWithTheNextLine) {
    for (const std::string& continuation : {vmsColumns, "3/4 12-MAR-1999 10:00:00 [G,O] (RWED,RWED,,)"s}) {
        ListingParser parser(june15);
        EXPECT_FALSE(parser.ParseListLine(ftpstVmsUcx, "LONGNAME.TXT;1"));
        EXPECT_FALSE(parser.ParseListLine(ftpstVmsUcx, "")) << "a blank line keeps the held name";
        const std::optional<MFtpFileInfo> entry = parser.ParseListLine(ftpstVmsUcx, continuation);
        ASSERT_TRUE(entry) << continuation;
        EXPECT_EQ(entry->Name(), "LONGNAME.TXT");
        EXPECT_EQ(entry->Size(), "1536");
        EXPECT_EQ(entry->Date(), "3/12/1999 10:00 AM");
        EXPECT_FALSE(entry->IsDirectory);

        const std::optional<MFtpFileInfo> next = parser.ParseListLine(ftpstVmsUcx, "NEXT.TXT;2" + vmsColumns);
        ASSERT_TRUE(next) << "the held name is used once";
        EXPECT_EQ(next->Name(), "NEXT.TXT");
    }
}

// The held name belongs to the parser instance. A second parser given only columns has no name and
// yields nothing. The first parser then joins its own name, strips ".DIR" and marks the entry as a
// folder.
TEST(ListingParser, HeldVmsNameBelongsToItsOwnStream) {
    ListingParser first(june15);
    ListingParser second(june15);
    EXPECT_FALSE(first.ParseListLine(ftpstVmsMultinet, "LONGER.DIR;1"));
    EXPECT_FALSE(second.ParseListLine(ftpstVmsMultinet, vmsColumns)) << "no name held in this stream";
    const std::optional<MFtpFileInfo> entry = first.ParseListLine(ftpstVmsMultinet, vmsColumns);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Name(), "LONGER");
    EXPECT_TRUE(entry->IsDirectory);
}

// With now set to June 15, 2005, a date without a year takes 2005. Hours 13 and above print as
// 12-hour PM ("13:45" becomes "1:45 PM"). Hour 0 prints as "0:05 AM". The day keeps its written
// form: "Apr  3" gives "4/3", while "09" gives "4/09". Month names match in any letter case. An
// unreadable time yields "1/1/80 12:00". VMS day-month-year forms and ISO dates are converted too,
// and seconds and fractions are dropped.
TEST(MonthDate, ConvertsMonthNamesDaysTimesAndYears) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Jan 05 12:30", "1/05/2005 12:30 AM"},
        {"Aug 17 2001", "8/17/2001 12:00 AM"},
        {"Mar 10 13:45", "3/10/2005 1:45 PM"},
        {"Feb 01 00:05", "2/01/2005 0:05 AM"},
        {"Apr 09 09:05", "4/09/2005 9:05 AM"},
        {"Apr  3 09:05", "4/3/2005 9:05 AM"},
        {"May 7 2003", "5/7/2003 12:00 AM"},
        {"Jun 02 1:30", "6/02/2005 1:30 AM"},
        {"Jul 02 2003", "7/02/2003 12:00 AM"},
        {"Oct 31 2003", "10/31/2003 12:00 AM"},
        {"Nov 30 2003", "11/30/2003 12:00 AM"},
        {"APR 02 2003", "4/02/2003 12:00 AM"},
        {"JUN 02 2003", "6/02/2003 12:00 AM"},
        {"JUL 02 2003", "7/02/2003 12:00 AM"},
        {"MAR 02 2003", "3/02/2003 12:00 AM"},
        {"Feb 01 ab:cd", "1/1/80 12:00"},
        {"12-MAR-1999 10:00:00", "3/12/1999 10:00 AM"},
        {"2-JAN-2000 9:05", "1/02/2000 9:05 AM"},
        {"31-Dec-1999 23:59:59.99", "12/31/1999 11:59 PM"},
        {"12-MAR-1999", "3/12/1999 12:00 AM"},
        {"1997-02-13 15:03:24", "2/13/1997 3:03 PM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertMonthDate(c.text, june15), c.expected) << c.text;
}

// A yearless date is placed in the previous year only when it lies more than one day after now. At
// June 15 12:00, "Jun 16 11:00" is 23 hours ahead and stays in 2005, while "Jun 16 12:01" is a day
// and a minute ahead and moves to 2004. At Jan 1 00:30, "Dec 31 23:00" is far ahead and goes to
// 2004, while "Jan 01 23:00" is 22.5 hours ahead and stays. A year written in the text is always
// kept.
TEST(MonthDate, DatesMoreThanADayAheadBelongToLastYear) {
    const struct {
        double now;
        const char* text;
        const char* expected;
    } cases[] = {
        {june15, "Dec 31 23:59", "12/31/2004 11:59 PM"},
        {june15, "Jun 16 11:00", "6/16/2005 11:00 AM"}, // 23 hours ahead: clock skew, this year
        {june15, "Jun 16 12:01", "6/16/2004 12:01 AM"}, // a minute more than a day ahead
        {june15, "Jun 15 08:00", "6/15/2005 8:00 AM"},
        {june15, "Jan 01 00:00", "1/01/2005 0:00 AM"},
        {*core::encodeDayNumber(2005, 1, 1, 0, 30), "Dec 31 23:00", "12/31/2004 11:00 PM"},
        {*core::encodeDayNumber(2005, 1, 1, 0, 30), "Jan 01 23:00", "1/01/2005 11:00 PM"},
        {*core::encodeDayNumber(2005, 12, 31, 23, 0), "Jan 01 00:00", "1/01/2005 0:00 AM"},
        {june15, "Dec 31 2030", "12/31/2030 12:00 AM"}, // a year given is kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertMonthDate(c.text, c.now), c.expected) << c.text;

    // The parser judges by the time it was made with, not by the machine's clock (the day and
    // time columns of this VM line run together).
    ListingParser parser(june15);
    // "Dec 3123:59" runs day and time together. The expected 2004 follows only if the parser
    // compares against june15: Dec 31 is more than a day after June 15, 2005.
    const std::optional<MFtpFileInfo> entry = parser.ParseListLine(ftpstVM, "A B C 1 2 3 Dec 3123:59 -");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Date(), "12/31/2004 11:59 PM");
}

} // namespace
} // namespace velmora::ftp
