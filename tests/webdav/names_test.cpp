#include "webdav/model/dav_dates.hpp"
#include "webdav/model/resource.hpp"
#include "webdav/model/url_parts.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velmora::webdav {
namespace {

TEST(PercentDecode, DecodesEachEscapeOnce) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%20b.txt", "a b.txt"},
        {"m%c3%bcller", "m\xC3\xBCller"},
        {"M%C3%BCLLER", "M\xC3\xBCLLER"},
        {"a+b", "a+b"},         // "+" is a plus sign in a path
        {"100%2541", "100%41"}, // a decoded "%" is not read again
        {"50%", "50%"},
        {"%4", "%4"},
        {"%zz%g1", "%zz%g1"},
        {"%00x", "%00x"}, // no NUL inside a name
        {"%ff", "\xFF"},
        {"%0d%0a", "\r\n"},
        {" \t%20trimmed%20 \r\n", " trimmed "}, // trimmed before decoding
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentDecode(c.encoded), c.decoded) << c.encoded;
}

// The parts that are not empty, in field order: "Protocol=http:// | Host=h".
std::string describe(const UrlParts& parts) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"Protocol", &parts.Protocol},       {"Host", &parts.Host},           {"Port", &parts.Port},
        {"DefaultPort", &parts.DefaultPort}, {"UserName", &parts.UserName},   {"Password", &parts.Password},
        {"UserDir", &parts.UserDir},         {"Directory", &parts.Directory}, {"Document", &parts.Document},
        {"Extension", &parts.Extension},     {"Query", &parts.Query},         {"Anchor", &parts.Anchor},
    };
    std::string text;
    for (const auto& [name, value] : fields) {
        if (value->empty())
            continue;
        text += (text.empty() ? "" : " | ") + std::string(name) + "=" + *value;
    }
    return text;
}

TEST(SplitUrl, SplitsHrefsIntoTheirParts) {
    struct Case {
        std::string url;
        std::string parts;
    };
    const Case cases[] = {
        {"http://user:secret@Host.example:8080/dav/sub/file.tar.gz?x=1&y=2#top",
         "Protocol=http:// | Host=Host.example | Port=8080 | DefaultPort=80 | UserName=user | "
         "Password=secret | Directory=/dav/sub/ | Document=file.tar.gz | Extension=.gz | Query=x=1&y=2 | "
         "Anchor=top"},
        {"https://h/", "Protocol=https:// | Host=h | DefaultPort=443 | Directory=/"},
        {"HTTPS://h", "Protocol=HTTPS:// | Host=h | DefaultPort=443"},
        {"http://:pw@h/x", "Protocol=http:// | Host=h | DefaultPort=80 | Directory=/ | Document=x"},
        {"http://[::1]/a", "Protocol=http:// | Host=[::1] | DefaultPort=80 | Directory=/ | Document=a"},
        {"http://[::1]:81/a",
         "Protocol=http:// | Host=[::1] | Port=81 | DefaultPort=80 | Directory=/ | Document=a"},
        {"ftp:///srv/x", "Protocol=ftp:/// | DefaultPort=21 | Directory=srv/ | Document=x"},
        {"file:///x", "Protocol=file:/// | Document=x"},
        {"mailto:ann@example.org?subject=a/b", "Protocol=mailto: | Document=ann@example.org?subject=a/b"},
        {"/dav/a%20b/c%23d.txt", "Directory=/dav/a b/ | Document=c#d.txt | Extension=.txt"},
        {"/~bob/dav/x.y z", "UserDir=/~bob | Directory=/dav/ | Document=x.y z | Extension=.y"},
        {"/~bob", "Directory=/ | Document=~bob"},
        {"/~bob/", "UserDir=/~bob | Directory=/"},
        {"C:/x", "Directory=C:/ | Document=x"},       // a one-letter "scheme" is none
        {"/a:b/c", "Directory=/a:b/ | Document=c"},   // nor one after a "/"
        {"a.b:c", "Document=a.b:c | Extension=.b:c"}, // nor one with a "."
        {"name.", "Document=name. | Extension=."},
        {"noext", "Document=noext"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(SplitUrl(c.url)), c.parts) << c.url;
}

TEST(DeriveNames, GivesPathAndNameRelativeToTheCurrentDirectory) {
    struct Case {
        std::string href;
        std::string currentDirectory;
        std::string path;
        std::string name;
        bool foreign;
    };
    const std::string requestUrl = "http://127.0.0.1:8080/dav/";
    const Case cases[] = {
        {"/dav/a%20b.txt", "/dav/", "/dav/a b.txt", "a b.txt", false},
        {"/dav/", "/dav/", "/dav/", "..", false},
        {"/dav", "/dav/", "/dav", "/dav", false},
        {"/dav/sub%20dir/", "/dav/", "/dav/sub dir/", "sub dir", false},
        {"/dav/m%c3%bcller+co.txt", "/dav/", "/dav/m\xC3\xBCller+co.txt", "m\xC3\xBCller+co.txt", false},
        {"/dav/100%2541.txt", "/dav/", "/dav/100%41.txt", "100%41.txt", false},
        {"/dav/o'neil/it's.txt", "/dav/o'neil/", "/dav/o'neil/it's.txt", "it's.txt", false},
        {"/dav/%22q%22.txt", "/dav/", "/dav/\"q\".txt", "\"q\".txt", false},
        {"/dav/a%2fb", "/dav/", "/dav/a/b", "a/b", false},
        {"/dav/x.txt?rev=2#frag", "/dav/", "/dav/x.txt", "x.txt", false},
        {"/dav/sub/x", "  \\dav\\sub ", "/dav/sub/x", "x", false},
        {"/dav/x", "", "/dav/x", "dav/x", false},
        {"/dav/x", "/dav", "/dav/x", "x", false},
        {"/other/x", "/dav/", "/other/x", "/other/x", false},
        {"http://127.0.0.1:8080/dav/a%23b.txt", "/dav/", "/dav/a#b.txt", "a#b.txt", false},
        {"http://LOCALHOST/dav/x", "/dav/", "/dav/x", "x", false},
        {"https://127.0.0.1/dav/x/", "/dav/", "/dav/x/", "x", false},
        {"/~bob/dav/x.txt", "/~bob/dav/", "/~bob/dav/x.txt", "x.txt", false},
        {"http://other.example:81/pub/a%20dir/", "/dav/", "http://other.example:81/pub/a dir/",
         "http://other.example:81/pub/a dir", true},
        {"http://other.example/dav/x", "/dav/", "http://other.example/dav/x", "http://other.example/dav/x",
         true},
    };
    for (const Case& c : cases) {
        TResource resource;
        resource.Href = c.href;
        EXPECT_TRUE(DeriveNames(resource, requestUrl, c.currentDirectory)) << c.href;
        EXPECT_EQ(resource.Path, c.path) << c.href;
        EXPECT_EQ(resource.Name, c.name) << c.href;
        EXPECT_EQ(resource.ForeignHost, c.foreign) << c.href;
        EXPECT_EQ(resource.Href, c.href);
    }
}

TEST(DeriveNames, RefusesNamesWithLineBreaks) {
    for (const std::string href : {"/dav/a%0Ab.txt", "/dav/a%0db", "/dav/a\nb", "/dav/x%0a/"}) {
        TResource resource;
        resource.Href = href;
        EXPECT_FALSE(DeriveNames(resource, "http://h/dav/", "/dav/")) << href;
    }
    TResource tab;
    tab.Href = "/dav/a%09b";
    EXPECT_TRUE(DeriveNames(tab, "http://h/dav/", "/dav/"));
    EXPECT_EQ(tab.Name, "a\tb");
}

TEST(StatusLine, GivesTheCodeOrMinusOne) {
    struct Case {
        std::string line;
        int code;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.1 404 Not Found", 404},
        {"  HTTP/1.0 207 Multi-Status\r\n", 207},
        {"HTTP/2 423", 423},
        {"HTTP/1.1\t201\tCreated", 201},
        {"HTTP/1.1   500   Internal", 500},
        {"HTTP/1.1 20", -1},
        {"HTTP/1.1 2000 OK", -1},
        {"HTTP/1.1 abc", -1},
        {"HTTP/1.1 2x0 OK", -1},
        {"HTTP/1.1", -1},
        {"http/1.1 200 OK", -1},
        {"200 OK", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusCodeOf(c.line), c.code) << c.line;
}

TEST(DavDates, ReadsHttpDates) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 UTC", 784111777},
        {"Sun, 06 Nov 1994 10:49:37 +0200", 784111777},
        {"Sun, 06 Nov 1994 03:49:37 -05:00", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"  mon, 06 may 2024 07:08:09 gmt ", 1714979289},
        {"Mon, 06 May 2024 07:08 GMT", 1714979280},
        {"Mon, 31 Feb 2024 07:08:09 GMT", std::nullopt},
        {"Mon, 06 Foo 2024 07:08:09 GMT", std::nullopt},
        {"Mon, 06 May 2024 25:08:09 GMT", std::nullopt},
        {"Mon, 06 May 2024 07:08:09 +2", std::nullopt},
        {"Mon, 06 May 2024", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
}

TEST(DavDates, ReadsIsoDateTimesWithTheirZone) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"2024-05-06T07:08:09Z", 1714979289},
        {"2024-05-06T07:08:09", 1714979289},
        {"2024-05-06T09:08:09+02:00", 1714979289},
        {"2024-05-06T09:08:09+0200", 1714979289},
        {"2024-05-06T09:08:09+02", 1714979289},
        {"2024-05-06T01:38:09-05:30", 1714979289},
        {"2024-05-06T07:08:09.123456Z", 1714979289},
        {"2024-05-06T09:08:09.5+02:00", 1714979289},
        {"2024-05-06 07:08:09 UTC", 1714979289},
        {"2024-05-06T07:08:09+99:00", 1714979289}, // an unreadable zone counts as UTC
        {"2024-05-06", std::nullopt},
        {"2024-13-06T07:08:09Z", std::nullopt},
        {"2024-05-06T07:0x:09Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIsoDateTime(c.text), c.seconds) << c.text;
}

} // namespace
} // namespace velmora::webdav
