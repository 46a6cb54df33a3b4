/*
 * Tests matchesMask, the wildcard matcher for names. "*" takes any run of characters and "?" takes
 * exactly one UTF-8 character. Bracket sets allow ranges and negation with "!" or "^", and an
 * unclosed "[" is literal. Letter case is ignored, including letters outside ASCII. Matching takes
 * linear rather than exponential time. MaskList holds many masks with duplicates dropped, and Mask
 * keeps one mask for repeated matching.
 */
#include "core/mask.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// One row of a table: a name, a mask, and whether matchesMask should accept the name.
struct MaskCase {
    std::string_view name;
    std::string_view mask;
    bool matches;
};

// Runs every row and prints the name and mask of any row that fails.
void expectCases(const std::vector<MaskCase>& cases) {
    for (const MaskCase& c : cases)
        EXPECT_EQ(matchesMask(c.name, c.mask), c.matches)
            << "name \"" << c.name << "\" mask \"" << c.mask << "\"";
}

TEST(Mask, StarAndQuestionMark) {
    expectCases({
        {"report.txt", "*.txt", true},
        {"report.txt.bak", "*.txt", false},
        {".txt", "*.txt", true}, // the star also takes nothing
        {"", "*", true},
        {"anything at all", "*", true},
        {"", "", true},
        {"a", "", false},
        {"", "?", false},
        {"a", "?", true},
        {"ab", "?", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "a*c", true},
        {"abcbc", "a*bc", true}, // needs the star to take more after a first try
        {"abcbd", "a*bc", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppix", false},
        {"abc", "***", true},
        {"abc", "a**c", true},
        {"x.tar.gz", "*.*.*", true},
        {"x.gz", "*.*.*", false},
        {"readme", "readme", true},
        {"readme", "readm", false},
        {"readm", "readme", false},
    });
}

TEST(Mask, LetterCaseIgnored) {
    expectCases({
        {"REPORT.TXT", "*.txt", true},
        {"report.txt", "*.TXT", true},
        {"MiXeD", "mixed", true},
        {"Q", "[a-z]", true},
        {"q", "[A-Z]", true},
        {"Q", "[!a-z]", false},
        {"B", "[abc]", true},
        // Letters outside ASCII fold too.
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},               // ÉTÉ / été
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", true}, // МИР / мир
        {"\xCE\xA3", "\xCF\x83", true},                                 // Σ / σ
        {"\xC3\x89", "[\xC3\xA0-\xC3\xBE]", true},                      // É in [à-þ]
        // Not letters: no folding between "[" and "{", or "@" and "`".
        {"[", "{", false},
        {"@", "`", false},
    });
}

TEST(Mask, CharacterSets) {
    expectCases({
        {"a1", "a[0-9]", true},
        {"ax", "a[0-9]", false},
        {"b", "[abc]", true},
        {"d", "[abc]", false},
        {"d", "[!abc]", true},
        {"a", "[!abc]", false},
        {"d", "[^abc]", true},
        {"a", "[^abc]", false},
        {"-", "[a-]", true}, // a "-" at the end is a member
        {"-", "[-a]", true}, // and at the start
        {"b", "[a-]", false},
        {"]", "[]]", true}, // a "]" right after "[" is a member
        {"]", "[!]]", false},
        {"x", "[!]]", true},
        {"m", "[a-cx-z]", false},
        {"y", "[a-cx-z]", true},
        {"m", "[z-a]", false}, // reversed range
        {"*", "[*]", true},    // no wildcards inside a set
        {"a", "[*]", false},
        {"?", "[?]", true},
        {"file7.log", "file[0-9].log", true},
        {"file10.log", "file[0-9].log", false},
        {"\xE2\x82\xAC", "[\xE2\x82\xAC$]", true}, // a multi-byte member
        {"\xE2\x82\xAC", "[!$]", true},            // one character, not three bytes
    });
}

// A "[" without a closing "]" is an ordinary character, while the wildcards after it still work.
TEST(Mask, UnclosedBracketIsLiteral) {
    expectCases({
        {"[abc", "[abc", true},
        {"a", "[abc", false},
        {"x[1", "x[*", true},
        {"[", "[", true},
        {"[!", "[!", true},
        {"[ab", "[a?", true},
    });
}

TEST(Mask, QuestionMarkTakesOneUtf8Character) {
    expectCases({
        {"\xC3\xA9", "?", true},         // é: two bytes, one character
        {"\xE2\x82\xAC", "?", true},     // €: three bytes
        {"\xF0\x9F\x98\x80", "?", true}, // 😀: four bytes
        {"\xF0\x9F\x98\x80", "??", false},
        {"caf\xC3\xA9.txt", "caf?.txt", true},
        {"caf\xC3\xA9.txt", "caf??.txt", false},
        {"\xC3\xA9t\xC3\xA9", "?t?", true},
        // Invalid bytes are characters of their own and only match themselves.
        {"\xFF", "?", true},
        {"\xFF\xFE", "?", false},
        {"a\xFF", "a\xFF", true},
        {"a\xFE", "a\xFF", false},
        {"\xC3", "\xC3\xA9", false},
    });
}

TEST(Mask, ManyStarsDoNotBacktrackExponentially) {
    // A backtracking matcher would not finish these in any reasonable time.
    const std::string longName(200000, 'a');
    EXPECT_FALSE(matchesMask(longName, "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(matchesMask(longName + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(matchesMask(longName, "*?*?*?*?*?*?*?*?*?*?*?*b"));
    EXPECT_TRUE(matchesMask(longName, "*[a]*[a]*[!b]"));
}

TEST(MaskList, MatchesAnyAndEmptyList) {
    const MaskList empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.matchesAny("anything"));
    EXPECT_FALSE(empty.matchesAny(""));

    const MaskList list(std::vector<std::string>{"*.exe", "*.zip", "core"});
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.matchesAny("setup.EXE"));
    EXPECT_TRUE(list.matchesAny("a.zip"));
    EXPECT_TRUE(list.matchesAny("Core"));
    EXPECT_FALSE(list.matchesAny("core.txt"));
    EXPECT_FALSE(list.matchesAny("zip"));
}

// add drops a mask equal to an earlier one when case is ignored, keeping the first spelling.
TEST(MaskList, DuplicatesIgnoredAndCommaText) {
    MaskList list;
    list.add("*.TXT");
    list.add("*.txt");
    list.add("*.doc");
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"*.TXT", "*.doc"}));

    // fromCommaText splits at commas and blanks, quotes keep the blanks in "my file?.doc", empty
    // entries are dropped, and "*.TXT" is dropped as a duplicate of "*.txt".
    const MaskList fromText = MaskList::fromCommaText("*.txt, \"my file?.doc\",,*.TXT *.gz");
    EXPECT_EQ(fromText.texts(), (std::vector<std::string>{"*.txt", "my file?.doc", "*.gz"}));
    EXPECT_TRUE(fromText.matchesAny("My File1.doc"));
    EXPECT_TRUE(fromText.matchesAny("x.gz"));
    EXPECT_FALSE(fromText.matchesAny("my"));
    EXPECT_TRUE(MaskList::fromCommaText("").empty());
}

TEST(Mask, ReusableObjectGivesSameAnswers) {
    // text returns the mask as given, and matching the same object repeatedly gives the same
    // answers.
    const Mask mask("*.[ch]pp");
    EXPECT_EQ(mask.text(), "*.[ch]pp");
    EXPECT_TRUE(mask.matches("a.cpp"));
    EXPECT_TRUE(mask.matches("B.HPP"));
    EXPECT_FALSE(mask.matches("a.opp"));
    EXPECT_TRUE(mask.matches("x.cpp"));
}

} // namespace
} // namespace velmora::core
