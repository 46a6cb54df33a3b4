/*
 * Checks the FTP client's remote-path helpers: how normalisedRemote and joinRemote build server
 * paths, and which names from a server listing isUsableRemoteName accepts or rejects.
 */
#include "trenko/ftp_client.hpp"

#include <gtest/gtest.h>

using namespace velmora::trenko;

namespace {

TEST(RemotePaths, NormalisedAndJoined) {
    // Only one trailing slash is dropped, so "/pub//" keeps one, and a path without a leading
    // slash gains one.
    const std::pair<const char*, const char*> normalised[] = {
        {"", "/"}, {"/", "/"}, {"pub", "/pub"}, {"/pub/", "/pub"}, {"/pub//", "/pub/"}, {"a/b", "/a/b"},
    };
    for (const auto& [path, expected] : normalised)
        EXPECT_EQ(normalisedRemote(path), expected) << path;
    EXPECT_EQ(joinRemote("/", "a"), "/a");
    EXPECT_EQ(joinRemote("/pub", "a b"), "/pub/a b");
    EXPECT_EQ(joinRemote("/pub/", "a"), "/pub/a");
    // An empty base is not made absolute: the name comes back alone.
    EXPECT_EQ(joinRemote("", "a"), "a");
}

TEST(RemotePaths, NamesFromTheServer) {
    for (const std::string name : {"a", "a b", ".hidden", "...", "ünï", "a:b", "a\\b"})
        EXPECT_TRUE(isUsableRemoteName(name)) << name;
    // Empty, dot and dot-dot names, anything with a slash, and names holding NUL, CR or LF are
    // refused; the vector keeps the embedded NUL that a plain literal would cut off.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "/", std::string("a\0b", 3), "a\rb", "a\nb"})
        EXPECT_FALSE(isUsableRemoteName(name)) << name;
}

} // namespace
