#include "core/comma_text.hpp"
#include "core/dates.hpp"
#include "webdav/model/resource.hpp"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::webdav {
namespace {

TResource lockedFile() {
    TResource file;
    file.Href = "/dav/say%20%22hi%22,%20ok.txt";
    file.Path = "/dav/say \"hi\", ok.txt";
    file.Name = "say \"hi\", ok.txt";
    file.ContentType = "text/plain; charset=UTF-8";
    file.ContentLength = 5368709120;
    file.LastModified = core::encodeDayNumber(2024, 5, 6, 7, 8, 9).value();
    file.CreationDate = core::encodeDayNumber(2024, 1, 1, 5, 29, 59).value();
    file.Status = "HTTP/1.1 200 OK";
    file.LockEntry = {kLockTypeWrite,        kLockScopeExclusive, "\nhref=mailto:ann@example.org",
                      "opaquelocktoken:abc", "infinity",          "Second-600"};
    file.VersionName = "42";
    file.CreatorDisplayName = "ann";
    file.BaselineRelativePath = "trunk/say.txt";
    file.RepositoryUuid = "0b7ed1a2";
    file.VersionControlledConfiguration = "/svn/!svn/vcc/default";
    file.CheckedIn = "/svn/!svn/ver/42/trunk/say.txt";
    file.CheckedOut = "/svn/!svn/wrk/1/trunk/say.txt";
    file.Md5Checksum = "d41d8cd98f00b204e9800998ecf8427e";
    file.AutoVersion = "checkout-checkin";
    file.Comment = "the \"final\" one";
    return file;
}

TEST(ListingLine, WritesAFileWithLockAndVersionFields) {
    const std::string expected =
        "-rwxr--r-- \"2\" \"text/plain\" \"600\" \"5368709120\" \"say \"\"hi\"\", ok.txt\" "
        "\"06/05/24 07:08\" \"/dav/say \"\"hi\"\", ok.txt\" \"\nhref=mailto:ann@example.org\" "
        "\"HTTP/1.1 200 OK\" \"01/01/24 05:29\" \"/dav/say%20%22hi%22,%20ok.txt\" \"write\" "
        "\"exclusive\" \"opaquelocktoken:abc\" \"infinity\" \"Second-600\" \"42\" \"ann\" "
        "\"trunk/say.txt\" \"0b7ed1a2\" \"/svn/!svn/vcc/default\" "
        "\"/svn/!svn/ver/42/trunk/say.txt\" \"/svn/!svn/wrk/1/trunk/say.txt\" "
        "\"d41d8cd98f00b204e9800998ecf8427e\" \"checkout-checkin\" \"the \"\"final\"\" one\"";
    EXPECT_EQ(ListingLine(lockedFile()), expected);
}

TEST(ListingLine, WritesTheListedCollectionFromAnApacheAnswer) {
    // Dates are shown in local time: fix the zone for this process.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string answer = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:creationdate>2024-05-06T09:08:09+02:00</lp1:creationdate>
<lp1:getlastmodified>Tue, 07 May 2024 10:11:12 GMT</lp1:getlastmodified>
<lp1:getetag>"1000-617c5a1b2c3d4"</lp1:getetag>
<D:lockdiscovery/>
<D:getcontenttype>httpd/unix-directory</D:getcontenttype>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>)";
    TIEDXMLReader reader;
    TResourceList list;
    ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://127.0.0.1:8080/dav/", "/dav/"), 1u);
    EXPECT_EQ(
        ListingLine(*list.Item(0)),
        "drwxr--r-- \"2\" \"httpd/unix-directory\" \"600\" \"4096\" \"..\" \"07/05/24 10:11\" \"/dav/\" \"\" "
        "\"HTTP/1.1 200 OK\" \"06/05/24 07:08\" \"/dav/\" \"\" \"shared\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" "
        "\"\" \"\" \"\" \"\" \"\" \"\"");
}

TEST(ListingLine, FieldsSurviveCommaTextSplitting) {
    const TResource file = lockedFile();
    const std::vector<std::string> fields = core::splitCommaText(ListingLine(file));
    const std::vector<std::string> expected = {
        "-rwxr--r--",
        "2",
        "text/plain",
        "600",
        "5368709120",
        file.Name,
        "06/05/24 07:08",
        file.Path,
        file.LockEntry.Owner,
        file.Status,
        "01/01/24 05:29",
        file.Href,
        "write",
        "exclusive",
        file.LockEntry.LockToken,
        file.LockEntry.Depth,
        file.LockEntry.Timeout,
        file.VersionName,
        file.CreatorDisplayName,
        file.BaselineRelativePath,
        file.RepositoryUuid,
        file.VersionControlledConfiguration,
        file.CheckedIn,
        file.CheckedOut,
        file.Md5Checksum,
        file.AutoVersion,
        file.Comment,
    };
    EXPECT_EQ(fields, expected);
}

TEST(ListingLine, ShowsDefaultsForWhatWasNotReported) {
    struct Case {
        std::string what;
        TResource resource;
        std::size_t field; // 0 is the mode
        std::string text;
    };
    TResource plain;
    plain.Name = "x";
    TResource dot = plain;
    dot.Name = ".";
    TResource negative = plain;
    negative.ContentLength = -7;
    TResource empty = plain;
    empty.ContentLength = 0;
    TResource typed = plain;
    typed.ContentType = "text/html;charset=utf-8";
    TResource directoryType = plain;
    directoryType.ContentType = "httpd/unix-directory";
    TResource oddLock = plain;
    oddLock.LockEntry.LockType = 9;
    oddLock.LockEntry.LockScope = 9;
    TResource readShared = plain;
    readShared.LockEntry.LockType = kLockTypeRead;
    const Case cases[] = {
        {"size not reported", plain, 4, "4096"},
        {"negative size", negative, 4, "4096"},
        {"empty file", empty, 4, "0"},
        {"date not reported", plain, 6, "29/12/99 00:00"},
        {"creation date not reported", plain, 10, "29/12/99 00:00"},
        {"no lock: type", plain, 12, ""},
        {"no lock: scope", plain, 13, "shared"},
        {"lock kinds outside the tables", oddLock, 12, ""},
        {"lock scope outside the table", oddLock, 13, ""},
        {"read lock", readShared, 12, "read"},
        {"name \".\"", dot, 5, ".."},
        {"content type without parameters", typed, 2, "text/html"},
        {"file mode", plain, 0, "-rwxr--r--"},
        {"collection by content type", directoryType, 0, "drwxr--r--"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> fields = core::splitCommaText(ListingLine(c.resource));
        ASSERT_EQ(fields.size(), 27u) << c.what;
        EXPECT_EQ(fields[c.field], c.text) << c.what;
    }
}

} // namespace
} // namespace velmora::webdav
