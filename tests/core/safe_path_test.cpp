/*
 * Tests for safeLocalName, safeLocalPath and liesInside. The first two turn a name, or a
 * slash-separated path received from elsewhere, into a path under a given folder, or refuse it
 * with a readable error. A refused result must leave path empty, name its reason in the message
 * and show any control characters there escaped. The last two tests build real folders and
 * symbolic links in a temporary folder, because the link checks look at the file system rather
 * than at the text.
 */
#include "core/safe_path.hpp"
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

// Names that only look odd still pass: three dots, a leading dot, spaces, UTF-8 bytes, wildcard
// and colon characters, a leading dash and a tilde are ordinary file names, and the result is just
// the folder joined with the name.
TEST(SafeLocalName, AcceptsOrdinaryNames) {
    const fs::path folder = "/downloads";
    for (const std::string_view name : {"file.txt", "...", "..hidden", ".profile", "a b", "caf\xC3\xA9",
                                        "name:with*odd?chars", "-dash", "~"}) {
        const SafePathResult result = safeLocalName(folder, name);
        EXPECT_TRUE(result.ok()) << name << ": " << result.error;
        EXPECT_EQ(result.path, folder / std::string(name));
    }
    // 255 bytes is accepted while the cases below refuse 256, which puts the length limit exactly
    // between them.
    EXPECT_TRUE(safeLocalName("/downloads", std::string(255, 'n')).ok());
}

TEST(SafeLocalName, RefusesHostileNames) {
    struct Case {
        std::string name;
        std::string_view reason;
    };
    // Each reason is a fragment that must appear in the error text, so the test pins which check
    // refused the name, not only that one did; the explicit length in std::string("a\0b", 3) keeps
    // the NUL that a plain literal would end at.
    const Case cases[] = {
        {"", "empty"},          {".", "folder reference"},         {"..", "folder reference"},
        {"/", "\"/\""},         {"/etc/passwd", "\"/\""},          {"../up", "\"/\""},
        {"a/b", "\"/\""},       {std::string("a\0b", 3), "NUL"},   {"line\nbreak", "control"},
        {"cr\r", "control"},    {"tab\tname", "control"},          {"esc\x1B[31m", "control"},
        {"del\x7F", "control"}, {std::string(256, 'n'), "longer"},
    };
    for (const Case& c : cases) {
        const SafePathResult result = safeLocalName("/downloads", c.name);
        EXPECT_FALSE(result.ok()) << ::testing::PrintToString(c.name);
        EXPECT_TRUE(result.path.empty());
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        // The message shows no raw control characters.
        for (const char ch : result.error)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << result.error;
    }
    // A newline shows in the message as the four characters \x0A in uppercase hex, which fixes the
    // escape format and not only the absence of raw controls.
    EXPECT_NE(safeLocalName("/d", "x\ny").error.find("x\\x0Ay"), std::string::npos);
}

TEST(SafeLocalPath, SplitsAtSlashAndChecksEveryName) {
    const SafePathResult ok = safeLocalPath("/downloads", "a/b/c.txt");
    ASSERT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.path, fs::path("/downloads/a/b/c.txt"));
    EXPECT_TRUE(safeLocalPath("/downloads", "single").ok());

    // Each component is checked on its own, so an empty piece from a doubled, leading or trailing
    // slash, a "." or "..", or a control byte anywhere refuses the whole path.
    for (const std::string_view path :
         {"", "/", "/abs", "a//b", "a/", "a/./b", "a/../b", "..", "a/..", "../a", "a/\x01/b"}) {
        const SafePathResult result = safeLocalPath("/downloads", path);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_TRUE(result.path.empty()) << path;
    }
    // The message quotes the offending component, here the ".." in the middle, in the same words
    // as the single-name refusal.
    EXPECT_NE(safeLocalPath("/d", "a/../b").error.find("\"..\" is a folder reference"), std::string::npos)
        << safeLocalPath("/d", "a/../b").error;
}

// "\" is an ordinary character of a Linux name, never a separator: it neither splits a path nor climbs.
TEST(SafeLocalPath, ABackslashIsPartOfTheName) {
    const struct {
        std::string_view path;
        fs::path expected;
    } cases[] = {
        {"a\\b", "/downloads/a\\b"},     {"..\\up", "/downloads/..\\up"},           {"\\", "/downloads/\\"},
        {"a\\b/c", "/downloads/a\\b/c"}, {"a/b\\..\\..", "/downloads/a/b\\..\\.."},
    };
    for (const auto& c : cases) {
        const SafePathResult result = safeLocalPath("/downloads", c.path);
        ASSERT_TRUE(result.ok()) << c.path << ": " << result.error;
        EXPECT_EQ(result.path, c.expected);
    }
    EXPECT_TRUE(safeLocalName("/downloads", "win\\style.txt").ok());
}

// The folder is joined as given and never normalised: a trailing slash, ".", an empty folder and
// one holding ".." all stay in the result as written.
TEST(SafeLocalPath, FolderForms) {
    EXPECT_EQ(safeLocalName("/d/", "x").path, fs::path("/d/x"));
    EXPECT_EQ(safeLocalPath(".", "a/b").path, fs::path("./a/b"));
    EXPECT_EQ(safeLocalPath("", "a/b").path, fs::path("a/b"));
    EXPECT_EQ(safeLocalPath("rel/../d", "x").path, fs::path("rel/../d/x"));
}

// Components that already exist below the folder are checked for links: a link to a folder, or a
// dangling one, refuses the path, while components not made yet are accepted.
TEST(SafeLocalPath, RefusesSymbolicLinksBelowTheFolder) {
    velmora::testing::TempFolder temporary;
    ASSERT_FALSE(temporary.path().empty());
    const fs::path target = temporary.path() / "target";
    const fs::path outside = temporary.path() / "outside";
    fs::create_directories(target / "real");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, target / "escape");
    fs::create_symlink(outside / "file", target / "link.txt"); // dangling is refused as well

    EXPECT_TRUE(safeLocalPath(target, "real/new.txt").ok());
    EXPECT_TRUE(safeLocalPath(target, "new/deeper/file").ok());

    // escape/a/b is refused although nothing exists past the link, so the refusal comes from the
    // first existing link on the way and not from the final target.
    for (const std::string_view path : {"escape", "escape/file", "escape/a/b", "link.txt"}) {
        const SafePathResult result = safeLocalPath(target, path);
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_NE(result.error.find("symbolic link"), std::string::npos) << result.error;
    }
    // The single-name form applies the same link check to its one component.
    EXPECT_FALSE(safeLocalName(target, "escape").ok());
    EXPECT_FALSE(safeLocalName(target, "link.txt").ok());

    // The folder itself may be reached through a link: it is the caller's choice.
    const fs::path linkedFolder = temporary.path() / "linked";
    fs::create_directory_symlink(target, linkedFolder);
    EXPECT_TRUE(safeLocalName(linkedFolder, "file").ok());

    // Under a regular file nothing can be checked further, but nothing escapes either.
    std::ofstream(target / "plain") << "data";
    EXPECT_TRUE(safeLocalPath(target, "plain/x").ok());
}

// liesInside resolves links and dot segments before comparing, so a path that reaches outside
// through ".." or a link is judged by where it ends up.
TEST(LiesInside, ResolvesLinksAndDotsBeforeItJudges) {
    velmora::testing::TempFolder folder("velmora-lies-inside");
    const fs::path inside = folder.path() / "inside";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(inside / "deeper");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, inside / "link");
    const struct {
        fs::path path;
        bool expected;
    } cases[] = {
        {inside / "deeper", true}, {inside / "deeper" / "not-yet-made", true},
        {inside, false},           {inside / "deeper" / ".." / ".." / "outside", false},
        {inside / "link", false},  {inside / "link" / "file", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(liesInside(inside, c.path), c.expected) << c.path;
}

} // namespace
} // namespace velmora::core
