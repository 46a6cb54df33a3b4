#include "webdav/model/dav_href.hpp"
#include "webdav/model/dav_url.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velmora::webdav {
namespace {

TEST(DavUrl, DirectoryForms) {
    struct Case {
        std::string directory, display, normalised;
    };
    const Case cases[] = {
        {"", "/", ""},
        {"/", "/", ""},
        {"dav/a b", "/dav/a b", "/dav/a b/"},
        {"/dav/x/", "/dav/x", "/dav/x/"},
        {"//dav///x//", "//dav///x/", "/dav/x/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayDirOf(c.directory), c.display) << c.directory;
        EXPECT_EQ(NormalisedDirPath(c.directory), c.normalised) << c.directory;
    }
}

TEST(DavUrl, BaseUrlLeavesOutTheSchemePortOnly) {
    EXPECT_EQ(BaseUrlOf(false, "server", 80), "http://server");
    EXPECT_EQ(BaseUrlOf(false, "server", 8080), "http://server:8080");
    EXPECT_EQ(BaseUrlOf(true, "server", 443), "https://server");
    EXPECT_EQ(BaseUrlOf(true, "server", 80), "https://server:80");
    EXPECT_EQ(BaseUrlOf(false, "server", 443), "http://server:443");
}

TEST(DavUrl, PathEncoding) {
    struct Case {
        std::string path, encoded;
    };
    const Case cases[] = {
        {"/dav/a b/", "/dav/a%20b/"},
        {"/x/#%*+<>", "/x/%23%25%2A%2B%3C%3E"},
        {"/what?;", "/what%3F%3B"},
        {std::string("/del\x7f"), "/del%7F"},
        {"/ctl\r\n\t", "/ctl%0D%0A%09"},
        {"/\xc3\xbc", "/%C3%BC"},
        {"/quote\"back\\", "/quote%22back%5C"},
        {"/keep:/-._~!$&'()=,@", "/keep:/-._~!$&'()=,@"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodePath(c.path), c.encoded) << c.path;
    EXPECT_EQ(EncodeUrl("http://server:8080", "/dav/a b/"), "http://server:8080/dav/a%20b/");
}

TEST(DavUrl, HeaderValuesAndHosts) {
    EXPECT_TRUE(IsSafeHeaderValue("Destination: http://h/a%20b"));
    EXPECT_FALSE(IsSafeHeaderValue("If: (<opaquelocktoken:x>)\r\nX-Evil: 1"));
    EXPECT_FALSE(IsSafeHeaderValue(std::string("a\0b", 3)));
    EXPECT_FALSE(IsSafeHeaderValue("tab\there"));
    EXPECT_FALSE(IsSafeHeaderValue("del\x7f"));

    EXPECT_TRUE(IsSafeHost("127.0.0.1"));
    EXPECT_TRUE(IsSafeHost("[::1]"));
    EXPECT_TRUE(IsSafeHost("dav.example"));
    for (const char* host : {"", "a b", "evil@host", "a/b", "h\r\nX: y", "h?x", "[::1", "[zz]", "-x"})
        EXPECT_FALSE(IsSafeHost(host)) << host;
}

TEST(DavUrl, XmlEscapeAndPathPrefix) {
    EXPECT_EQ(XmlEscape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    EXPECT_TRUE(IsPathWithin("/dav", "/dav"));
    EXPECT_TRUE(IsPathWithin("/dav/", "/dav/sub"));
    EXPECT_FALSE(IsPathWithin("/dav", "/davx"));
    EXPECT_FALSE(IsPathWithin("/dav", "/"));
    EXPECT_TRUE(IsPathWithin("", "/anything"));
    EXPECT_TRUE(IsPathWithin("/", "/anything"));
}

TEST(DavHref, ResolvedAgainstTheRequestAndTheOrigin) {
    struct Case {
        std::string href;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/dav/a%20b/c", "/dav/a b/c"},
        {"/dav/%2541", "/dav/%41"}, // decoded once
        {"/dav/a+b", "/dav/a+b"},
        {"rel%20name", "/dav/sub/rel name"},
        {"http://127.0.0.1:8080/dav/x/", "/dav/x/"},
        {"HTTP://127.0.0.1:8080//dav//y", "/dav/y"},
        {"http://127.0.0.1/dav/x", std::nullopt},       // another port
        {"https://127.0.0.1:8080/dav/x", std::nullopt}, // another scheme
        {"http://evil.example:8080/dav/x", std::nullopt},
        {"http://u@127.0.0.1:8080/dav/x", std::nullopt},
        {"//evil.example/dav/x", std::nullopt},
        {"../escape", std::nullopt},
        {"/dav/%2e%2e/x", std::nullopt},
        {"/dav/./x", std::nullopt},
        {"/dav/a%0d%0ab", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveHref(c.href, false, "127.0.0.1", 8080, "/dav/sub/"), c.path) << c.href;
}

} // namespace
} // namespace velmora::webdav
