#include "webdav/model/dav_dates.hpp"
#include "webdav/model/resource.hpp"

#include <gtest/gtest.h>
#include <string>

namespace velmora::webdav {
namespace {

double localDay(std::int64_t unixSeconds) {
    return LocalDayNumber(unixSeconds).value();
}

// A PROPFIND answer of Apache httpd with mod_dav for "/dav/" (allprop), lower-case escapes as
// mod_dav writes them.
const std::string apacheAnswer = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:creationdate>2024-05-06T07:08:09Z</lp1:creationdate>
<lp1:getlastmodified>Mon, 06 May 2024 07:08:09 GMT</lp1:getlastmodified>
<lp1:getetag>"1000-617c5a1b2c3d4"</lp1:getetag>
<D:supportedlock>
<D:lockentry>
<D:lockscope><D:exclusive/></D:lockscope>
<D:locktype><D:write/></D:locktype>
</D:lockentry>
<D:lockentry>
<D:lockscope><D:shared/></D:lockscope>
<D:locktype><D:write/></D:locktype>
</D:lockentry>
</D:supportedlock>
<D:lockdiscovery/>
<D:getcontenttype>httpd/unix-directory</D:getcontenttype>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/sub%20dir/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:creationdate>2024-05-06T09:08:09+02:00</lp1:creationdate>
<lp1:getlastmodified>Tue, 07 May 2024 10:11:12 GMT</lp1:getlastmodified>
<lp1:getetag>"1000-617c5a1b2c3d5"</lp1:getetag>
<D:lockdiscovery/>
<D:getcontenttype>httpd/unix-directory</D:getcontenttype>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/m%c3%bcller+co%20%26%20%22x%22.txt</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype/>
<lp1:creationdate>2024-01-01T05:29:59.250-00:00</lp1:creationdate>
<lp1:getcontentlength>5368709120</lp1:getcontentlength>
<lp1:getlastmodified>Sun, 31 Dec 2023 23:59:59 GMT</lp1:getlastmodified>
<lp1:getetag>"140000000-60d8"</lp1:getetag>
<lp2:executable>F</lp2:executable>
<D:lockdiscovery>
<D:activelock>
<D:locktype><D:write/></D:locktype>
<D:lockscope><D:exclusive/></D:lockscope>
<D:depth>infinity</D:depth>
<ns0:owner xmlns:ns0="DAV:"><ns0:href>mailto:ann@example.org</ns0:href></ns0:owner>
<D:timeout>Second-600</D:timeout>
<D:locktoken>
<D:href>opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4</D:href>
</D:locktoken>
</D:activelock>
</D:lockdiscovery>
<D:getcontenttype>text/plain; charset=UTF-8</D:getcontenttype>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

TEST(Multistatus, ReadsAnApacheListing) {
    TIEDXMLReader reader;
    TResourceList list;
    ASSERT_EQ(ReadMultistatus(reader, apacheAnswer, list, "http://127.0.0.1:8080/dav/", "/dav/"), 3u);
    ASSERT_EQ(list.Count(), 3u);

    const TResource& self = *list.Item(0);
    EXPECT_EQ(self.Href, "/dav/");
    EXPECT_EQ(self.Path, "/dav/");
    EXPECT_EQ(self.Name, "..");
    EXPECT_EQ(self.IsCollection, 1);
    EXPECT_TRUE(IsCollection(self));
    EXPECT_EQ(self.ContentLength, -1);
    EXPECT_EQ(self.ContentType, "httpd/unix-directory");
    EXPECT_EQ(self.ETag, "\"1000-617c5a1b2c3d4\"");
    EXPECT_EQ(self.Status, "HTTP/1.1 200 OK");
    EXPECT_EQ(self.StatusCode, 200);
    EXPECT_DOUBLE_EQ(self.CreationDate, localDay(1714979289));
    EXPECT_DOUBLE_EQ(self.LastModified, localDay(1714979289));
    EXPECT_EQ(self.LockEntry.LockType, kLockTypeNone); // supportedlock is not an active lock
    EXPECT_EQ(self.ListIndex, 0u);

    const TResource& folder = *list.Item(1);
    EXPECT_EQ(folder.Name, "sub dir");
    EXPECT_EQ(folder.Path, "/dav/sub dir/");
    EXPECT_DOUBLE_EQ(folder.CreationDate, localDay(1714979289)); // "+02:00" honoured
    EXPECT_DOUBLE_EQ(folder.LastModified, localDay(1715076672));
    EXPECT_EQ(folder.ListIndex, 1u);

    const TResource& file = *list.Item(2);
    EXPECT_EQ(file.Href, "/dav/m%c3%bcller+co%20%26%20%22x%22.txt");
    EXPECT_EQ(file.Name, "m\xC3\xBCller+co & \"x\".txt");
    EXPECT_EQ(file.Document, "m\xC3\xBCller+co & \"x\".txt");
    EXPECT_EQ(file.Directory, "/dav/");
    EXPECT_EQ(file.Extension, ".txt");
    EXPECT_EQ(file.IsCollection, -1);
    EXPECT_FALSE(IsCollection(file));
    EXPECT_EQ(file.ContentLength, 5368709120); // beyond 32 bits
    EXPECT_EQ(file.ContentType, "text/plain; charset=UTF-8");
    EXPECT_DOUBLE_EQ(file.CreationDate, localDay(1704086999));
    EXPECT_DOUBLE_EQ(file.LastModified, localDay(1704067199));
    EXPECT_EQ(file.LockEntry.LockType, kLockTypeWrite);
    EXPECT_EQ(file.LockEntry.LockScope, kLockScopeExclusive);
    EXPECT_EQ(file.LockEntry.Depth, "infinity");
    EXPECT_EQ(file.LockEntry.Timeout, "Second-600");
    EXPECT_EQ(file.LockEntry.Owner, "\nhref=mailto:ann@example.org");
    EXPECT_EQ(file.LockEntry.LockToken, "opaquelocktoken:e71d4fae-5dec-22d6-fea5-00a0c91e6be4");

    for (std::size_t index = 0; index < list.Count(); ++index)
        EXPECT_EQ(list.Text(index), list.Item(index)->Href);
    EXPECT_EQ(list.Item(3), nullptr);
    EXPECT_EQ(list.Text(3), "");
}

TEST(Multistatus, ReadsAnNginxListing) {
    const std::string answer = R"(<?xml version="1.0" encoding="utf-8" ?>
<D:multistatus xmlns:D="DAV:">
<D:response>
<D:href>http://127.0.0.1:8081/files/</D:href>
<D:propstat>
<D:prop>
<D:displayname>files</D:displayname>
<D:getlastmodified>Tue, 07 May 2024 10:11:12 GMT</D:getlastmodified>
<D:resourcetype><D:collection/></D:resourcetype>
<D:lockdiscovery/>
<D:supportedlock>
</D:supportedlock>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<D:response>
<D:href>http://127.0.0.1:8081/files/report%202024.pdf</D:href>
<D:propstat>
<D:prop>
<D:displayname>report 2024.pdf</D:displayname>
<D:getcontentlength>1234</D:getcontentlength>
<D:getlastmodified>Mon, 06 May 2024 07:08:09 GMT</D:getlastmodified>
<D:resourcetype></D:resourcetype>
<D:lockdiscovery>
<D:activelock>
<D:locktype><D:write/></D:locktype>
<D:lockscope><D:shared/></D:lockscope>
<D:depth>0</D:depth>
<D:timeout>Second-3600</D:timeout>
<D:locktoken><D:href>urn:1a2b3c</D:href></D:locktoken>
<D:lockroot><D:href>/files/report%202024.pdf</D:href></D:lockroot>
</D:activelock>
</D:lockdiscovery>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";
    TIEDXMLReader reader;
    TResourceList list;
    ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://127.0.0.1:8081/files/", "/files/"), 2u);
    const TResource& self = *list.Item(0);
    EXPECT_EQ(self.Name, "..");
    EXPECT_FALSE(self.ForeignHost);
    EXPECT_EQ(self.Protocol, "http://");
    EXPECT_EQ(self.Host, "127.0.0.1");
    EXPECT_EQ(self.Port, "8081");
    EXPECT_EQ(self.DisplayName, "files");
    EXPECT_TRUE(IsCollection(self));
    EXPECT_DOUBLE_EQ(self.CreationDate, kDateNotReported);

    const TResource& file = *list.Item(1);
    EXPECT_EQ(file.Name, "report 2024.pdf");
    EXPECT_EQ(file.Path, "/files/report 2024.pdf");
    EXPECT_EQ(file.ContentLength, 1234);
    EXPECT_FALSE(IsCollection(file));
    EXPECT_DOUBLE_EQ(file.LastModified, localDay(1714979289));
    EXPECT_EQ(file.LockEntry.LockType, kLockTypeWrite);
    EXPECT_EQ(file.LockEntry.LockScope, kLockScopeShared);
    EXPECT_EQ(file.LockEntry.LockToken, "urn:1a2b3c");
    EXPECT_EQ(file.LockEntry.Owner, "");
    EXPECT_EQ(file.LockEntry.Depth, "0");
}

TEST(Multistatus, ReadsEverySuccessfulPropstat) {
    const std::string answer = R"(<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/d/missing-first.txt</D:href>
<D:propstat><D:prop><D:getetag/><D:displayname/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
<D:propstat><D:prop><D:getcontentlength>10</D:getcontentlength><D:getcontenttype>text/plain</D:getcontenttype></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
<D:response><D:href>/d/two-blocks.txt</D:href>
<D:propstat><D:prop><D:getcontentlength>20</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><D:getetag>"e"</D:getetag></D:prop><D:status>HTTP/1.1 204 No Content</D:status></D:propstat>
<D:propstat><D:prop><D:displayname>secret</D:displayname></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>
</D:response>
<D:response><D:href>/d/gone.txt</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>
<D:response><D:href>/d/odd-status.txt</D:href>
<D:propstat><D:prop><D:getcontentlength>30</D:getcontentlength></D:prop><D:status>HTTP/1.1 2OO OK</D:status></D:propstat>
</D:response>
<D:response><D:href>/d/no-propstat-status.txt</D:href><D:status>HTTP/1.1 200 OK</D:status>
<D:propstat><D:prop><D:getcontentlength>40</D:getcontentlength></D:prop></D:propstat>
</D:response>
<D:response><D:propstat><D:prop><D:getcontentlength>50</D:getcontentlength></D:prop></D:propstat></D:response>
<D:response><D:href>/d/after.txt</D:href>
<D:propstat><D:prop><D:getcontentlength>60</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
</D:multistatus>)";
    TIEDXMLReader reader;
    TResourceList list;
    ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://h/d/", "/d/"), 6u);

    struct Expected {
        std::string name;
        std::string status;
        int statusCode;
        std::int64_t contentLength;
        std::string etag;
        std::string displayName;
    };
    const Expected expected[] = {
        {"missing-first.txt", "HTTP/1.1 404 Not Found", 404, 10, "", ""},
        {"two-blocks.txt", "HTTP/1.1 200 OK", 200, 20, "\"e\"", ""},
        {"gone.txt", "HTTP/1.1 404 Not Found", 404, -1, "", ""},
        {"odd-status.txt", "HTTP/1.1 2OO OK", -1, -1, "", ""}, // unreadable: no properties, no stop
        {"no-propstat-status.txt", "HTTP/1.1 200 OK", 200, 40, "", ""},
        {"after.txt", "HTTP/1.1 200 OK", 200, 60, "", ""},
    };
    for (std::size_t index = 0; index < std::size(expected); ++index) {
        const TResource& resource = *list.Item(index);
        const Expected& want = expected[index];
        EXPECT_EQ(resource.Name, want.name);
        EXPECT_EQ(resource.Status, want.status) << want.name;
        EXPECT_EQ(resource.StatusCode, want.statusCode) << want.name;
        EXPECT_EQ(resource.ContentLength, want.contentLength) << want.name;
        EXPECT_EQ(resource.ETag, want.etag) << want.name;
        EXPECT_EQ(resource.DisplayName, want.displayName) << want.name;
        EXPECT_EQ(resource.ListIndex, index);
    }
    EXPECT_EQ(list.Item(2)->ContentType, "");
    EXPECT_EQ(list.Item(0)->ContentType, "text/plain");
}

TEST(Multistatus, ReadsPropertyValuesByLocalNameIgnoringCase) {
    struct Case {
        std::string property;
        std::int64_t contentLength;
        int isHidden;
        int isCollection;
    };
    const Case cases[] = {
        {"<lp1:getcontentlength>42</lp1:getcontentlength>", 42, -1, -1},
        {"<D:GETCONTENTLENGTH>43</D:GETCONTENTLENGTH>", 43, -1, -1},
        {"<getcontentlength>  +44 </getcontentlength>", 44, -1, -1},
        {"<D:getcontentlength>abc</D:getcontentlength>", 0, -1, -1},
        {"<D:getcontentlength>99999999999999999999</D:getcontentlength>", 0, -1, -1},
        {"<D:getcontentlength>-5</D:getcontentlength>", -5, -1, -1},
        {"<D:getcontentlength>+-5</D:getcontentlength>", 0, -1, -1},
        {"<D:getcontentlength>9223372036854775807</D:getcontentlength>", 9223372036854775807, -1, -1},
        {"<Z:IsHidden>1</Z:IsHidden><Z:iscollection>0</Z:iscollection>", -1, 1, 0},
        {"<Z:ishidden>yes</Z:ishidden><Z:iscollection>5000000000</Z:iscollection>", -1, 0, 0},
        {"<D:ResourceType><D:Collection/></D:ResourceType>", -1, -1, 1},
        {"<D:resourcetype><x:collection-like/></D:resourcetype>", -1, -1, -1},
        {"<D:resourcetype><D:foo><D:collection/></D:foo></D:resourcetype>", -1, -1, -1}, // too deep
    };
    for (const Case& c : cases) {
        const std::string answer = "<D:multistatus><D:response><D:href>/x</D:href><D:propstat><D:prop>" +
                                   c.property + "</D:prop><D:status>HTTP/1.1 200 OK</D:status>" +
                                   "</D:propstat></D:response></D:multistatus>";
        TIEDXMLReader reader;
        TResourceList list;
        ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://h/", "/"), 1u) << c.property;
        const TResource& resource = *list.Item(0);
        EXPECT_EQ(resource.ContentLength, c.contentLength) << c.property;
        EXPECT_EQ(resource.IsHidden, c.isHidden) << c.property;
        EXPECT_EQ(resource.IsCollection, c.isCollection) << c.property;
    }
}

TEST(Multistatus, ReadsDatesOrZeroWhenUnreadable) {
    struct Case {
        std::string property;
        double lastModified;
        double creationDate;
    };
    const Case cases[] = {
        {"<D:getlastmodified>Mon, 06 May 2024 09:08:09 +0200</D:getlastmodified>", localDay(1714979289),
         kDateNotReported},
        {"<D:getlastmodified>soon</D:getlastmodified>", 0.0, kDateNotReported},
        {"<D:creationdate>2024-05-06T01:38:09-05:30</D:creationdate>", kDateNotReported,
         localDay(1714979289)},
        {"<D:creationdate>2024-05-06</D:creationdate>", kDateNotReported, 0.0},
    };
    for (const Case& c : cases) {
        const std::string answer = "<D:multistatus><D:response><D:href>/x</D:href><D:propstat><D:prop>" +
                                   c.property + "</D:prop><D:status>HTTP/1.1 200 OK</D:status>" +
                                   "</D:propstat></D:response></D:multistatus>";
        TIEDXMLReader reader;
        TResourceList list;
        ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://h/", "/"), 1u);
        EXPECT_DOUBLE_EQ(list.Item(0)->LastModified, c.lastModified) << c.property;
        EXPECT_DOUBLE_EQ(list.Item(0)->CreationDate, c.creationDate) << c.property;
    }
}

TEST(Multistatus, ReadsLockDiscovery) {
    struct Case {
        std::string what;
        std::string lockDiscovery;
        TLockEntry lock;
    };
    const Case cases[] = {
        {"no active lock", "<D:lockdiscovery/>", {}},
        {"shared read lock with a text owner",
         "<D:lockdiscovery><D:activelock><D:locktype><D:read/></D:locktype>"
         "<D:lockscope><D:shared/></D:lockscope><D:owner>Ann &amp; Bob</D:owner>"
         "<D:locktoken><D:href> opaquelocktoken:1 </D:href></D:locktoken></D:activelock></D:lockdiscovery>",
         {kLockTypeRead, kLockScopeShared, "Ann & Bob", "opaquelocktoken:1", "", ""}},
        {"owner with several elements, only the first lock",
         "<D:lockdiscovery><D:activelock><D:locktype><D:write/></D:locktype>"
         "<D:owner><D:href>http://x/ann</D:href><x:mail>ann@x</x:mail></D:owner><D:depth>0</D:depth>"
         "</D:activelock><D:activelock><D:locktype><D:read/></D:locktype>"
         "<D:lockscope><D:exclusive/></D:lockscope></D:activelock></D:lockdiscovery>",
         {kLockTypeWrite, kLockScopeShared, "\nhref=http://x/ann\nmail=ann@x", "", "0", ""}},
        {"unknown lock type stays none",
         "<D:lockdiscovery><D:activelock><D:locktype><x:other/></D:locktype>"
         "<D:lockscope><D:exclusive/></D:lockscope><D:timeout>Infinite</D:timeout></D:activelock>"
         "</D:lockdiscovery>",
         {kLockTypeNone, kLockScopeExclusive, "", "", "", "Infinite"}},
        {"token without href",
         "<D:lockdiscovery><D:activelock><D:locktoken>plain</D:locktoken></D:activelock></D:lockdiscovery>",
         {}},
    };
    for (const Case& c : cases) {
        const std::string answer = "<D:multistatus><D:response><D:href>/x</D:href><D:propstat><D:prop>" +
                                   c.lockDiscovery + "</D:prop><D:status>HTTP/1.1 200 OK</D:status>" +
                                   "</D:propstat></D:response></D:multistatus>";
        TIEDXMLReader reader;
        TResourceList list;
        ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://h/", "/"), 1u);
        const TLockEntry& lock = list.Item(0)->LockEntry;
        EXPECT_EQ(lock.LockType, c.lock.LockType) << c.what;
        EXPECT_EQ(lock.LockScope, c.lock.LockScope) << c.what;
        EXPECT_EQ(lock.Owner, c.lock.Owner) << c.what;
        EXPECT_EQ(lock.LockToken, c.lock.LockToken) << c.what;
        EXPECT_EQ(lock.Depth, c.lock.Depth) << c.what;
        EXPECT_EQ(lock.Timeout, c.lock.Timeout) << c.what;
    }
}

TEST(Multistatus, ReadsVersioningProperties) {
    // A mod_dav_svn style answer for a versioned file.
    const std::string answer = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns1="http://subversion.tigris.org/xmlns/dav/" xmlns:ns0="DAV:">
<D:response xmlns:S="http://subversion.tigris.org/xmlns/svn/" xmlns:C="http://subversion.tigris.org/xmlns/custom/" xmlns:V="http://subversion.tigris.org/xmlns/dav/" xmlns:lp1="DAV:" xmlns:lp3="http://subversion.tigris.org/xmlns/dav/" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/svn/repo/trunk/readme.txt</D:href>
<D:propstat>
<D:prop>
<lp1:getcontentlength>17</lp1:getcontentlength>
<lp1:getcontenttype>text/plain; charset="utf-8"</lp1:getcontenttype>
<lp1:version-controlled-configuration><D:href>/svn/repo/!svn/vcc/default</D:href></lp1:version-controlled-configuration>
<lp1:version-name>42</lp1:version-name>
<lp1:creator-displayname>ann</lp1:creator-displayname>
<lp1:creationdate>2024-03-04T01:02:03.456789Z</lp1:creationdate>
<lp3:baseline-relative-path>trunk/readme.txt</lp3:baseline-relative-path>
<lp3:md5-checksum>d41d8cd98f00b204e9800998ecf8427e</lp3:md5-checksum>
<lp3:repository-uuid>0b7ed1a2-3c4d-4e5f-8a9b-0c1d2e3f4a5b</lp3:repository-uuid>
<lp1:checked-in><D:href>/svn/repo/!svn/ver/42/trunk/readme.txt</D:href></lp1:checked-in>
<lp1:checked-out><x:other>ignored</x:other><D:HREF>/svn/repo/!svn/wrk/1/trunk/readme.txt</D:HREF></lp1:checked-out>
<D:auto-version><D:checkout-checkin/><D:later/></D:auto-version>
<D:comment>first &lt;draft&gt;</D:comment>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";
    TIEDXMLReader reader;
    TResourceList list;
    ASSERT_EQ(ReadMultistatus(reader, answer, list, "http://127.0.0.1/svn/repo/trunk/", "/svn/repo/trunk/"),
              1u);
    const TResource& file = *list.Item(0);
    EXPECT_EQ(file.Name, "readme.txt");
    EXPECT_EQ(file.VersionControlledConfiguration, "/svn/repo/!svn/vcc/default");
    EXPECT_EQ(file.VersionName, "42");
    EXPECT_EQ(file.CreatorDisplayName, "ann");
    EXPECT_EQ(file.BaselineRelativePath, "trunk/readme.txt");
    EXPECT_EQ(file.Md5Checksum, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(file.RepositoryUuid, "0b7ed1a2-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(file.CheckedIn, "/svn/repo/!svn/ver/42/trunk/readme.txt");
    EXPECT_EQ(file.CheckedOut, "/svn/repo/!svn/wrk/1/trunk/readme.txt");
    EXPECT_EQ(file.AutoVersion, "checkout-checkin");
    EXPECT_EQ(file.Comment, "first <draft>");
    EXPECT_EQ(file.ContentType, "text/plain; charset=\"utf-8\"");
    EXPECT_DOUBLE_EQ(file.CreationDate, localDay(1709514123));
}

TEST(Multistatus, BrokenBodiesGiveWhatTheyHold) {
    struct Case {
        std::string what;
        std::string body;
        std::vector<std::string> names;
    };
    const std::string truncatedApache = apacheAnswer.substr(0, apacheAnswer.find("<D:href>/dav/m%c3") + 20);
    const Case cases[] = {
        {"no multistatus", "<D:error xmlns:D=\"DAV:\"><D:lock-token-submitted/></D:error>", {}},
        {"HTML error page",
         "<!DOCTYPE html><html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>You don't"
         " have permission.<br></p><hr><address>nginx</address></body></html>",
         {}},
        {"empty body", "", {}},
        {"truncated inside the third href", truncatedApache, {"..", "sub dir"}},
        {"responses without href or with an empty one are skipped",
         "<D:multistatus><D:response><D:status>HTTP/1.1 200 OK</D:status></D:response>"
         "<D:response><D:href> </D:href></D:response>"
         "<D:response><D:href>/dav/a</D:href></D:response></D:multistatus>",
         {"a"}},
        {"nested responses are not read",
         "<D:multistatus><D:other><D:response><D:href>/dav/a</D:href></D:response></D:other></D:multistatus>",
         {}},
        {"line breaks in names are refused",
         "<D:multistatus><D:response><D:href>/dav/a%0Ab</D:href></D:response>"
         "<D:response><D:href>/dav/c</D:href></D:response></D:multistatus>",
         {"c"}},
        {"multistatus found by a part of its name",
         "<x:my-multistatus-list><x:RESPONSE><x:myhref>/dav/b</x:myhref></x:RESPONSE></"
         "x:my-multistatus-list>",
         {"b"}},
    };
    for (const Case& c : cases) {
        TIEDXMLReader reader;
        TResourceList list;
        EXPECT_EQ(ReadMultistatus(reader, c.body, list, "http://h/dav/", "/dav/"), c.names.size()) << c.what;
        std::vector<std::string> names;
        for (std::size_t index = 0; index < list.Count(); ++index)
            names.push_back(list.Item(index)->Name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(ResourceList, AddsInOrderAndClears) {
    TResourceList list;
    TResource& first = AddResource(list, "/a");
    TResource& second = AddResource(list, "/b");
    EXPECT_EQ(first.ListIndex, 0u);
    EXPECT_EQ(second.ListIndex, 1u);
    EXPECT_EQ(list.Text(1), "/b");
    EXPECT_EQ(list.Item(1), &second);
    EXPECT_EQ(first.ContentLength, -1);
    EXPECT_EQ(first.StatusCode, -1);
    EXPECT_EQ(first.LockEntry.LockType, kLockTypeNone);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(AddResource(list, "/c").ListIndex, 0u);
}

TEST(Resource, IsCollectionFromFlagOrContentType) {
    struct Case {
        int isCollection;
        std::string contentType;
        bool expected;
    };
    const Case cases[] = {
        {-1, "httpd/unix-directory", true},
        {-1, "HTTPD/UNIX-Directory", true},
        {-1, "text/plain", false},
        {-1, "", false},
        {0, "httpd/unix-directory", false},
        {1, "text/plain", true},
        {7, "", true},
    };
    for (const Case& c : cases) {
        TResource resource;
        resource.IsCollection = c.isCollection;
        resource.ContentType = c.contentType;
        EXPECT_EQ(IsCollection(resource), c.expected) << c.isCollection << " " << c.contentType;
    }
}

} // namespace
} // namespace velmora::webdav
