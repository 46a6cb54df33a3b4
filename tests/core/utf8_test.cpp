#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// "a" (1 byte), "é" (2), "€" (3), "😀" (4): 10 bytes in all.
const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(CutUtf8, StopsAtCharacterBoundaries) {
    struct Case {
        std::size_t maxBytes;
        std::size_t expectedBytes;
    };
    const Case cases[] = {
        {0, 0},   {1, 1},                       // before and after the one-byte character
        {2, 1},   {3, 3},                       // inside and after the two-byte sequence
        {4, 3},   {5, 3},     {6, 6},           // inside and after the three-byte sequence
        {7, 6},   {8, 6},     {9, 6}, {10, 10}, // inside and after the four-byte sequence
        {11, 10}, {1000, 10},
    };
    for (const Case& c : cases) {
        const std::string_view cut = cutUtf8(mixed, c.maxBytes);
        EXPECT_EQ(cut, std::string_view(mixed).substr(0, c.expectedBytes)) << "maxBytes " << c.maxBytes;
        EXPECT_TRUE(isValidUtf8(cut)) << "maxBytes " << c.maxBytes;
    }
}

TEST(CutUtf8, InvalidBytesCountAsSingleCharacters) {
    // A stray continuation byte, a lone lead byte and a truncated sequence.
    EXPECT_EQ(cutUtf8("\x80\x80\x80", 2), "\x80\x80");
    EXPECT_EQ(cutUtf8("ab\xFFz", 3), "ab\xFF");
    EXPECT_EQ(cutUtf8("\xE2\x82xyz", 2), "\xE2\x82");
    // A valid sequence after an invalid byte is still not split.
    EXPECT_EQ(cutUtf8("\xFF\xC3\xA9", 2), "\xFF");
}

TEST(CutUtf8, EmptyText) {
    EXPECT_EQ(cutUtf8("", 0), "");
    EXPECT_EQ(cutUtf8("", 5), "");
}

TEST(IsValidUtf8, AcceptsAndRefuses) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {mixed, true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last character
        {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/" in three bytes
        {"\xF0\x80\x80\xAF", false}, // overlong "/" in four bytes
        {"\xED\xA0\x80", false},     // surrogate U+D800
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xC3", false},             // truncated at the end
        {"\xC3x", false},            // lead byte followed by no continuation
        {"\x80", false},             // lone continuation byte
        {"\xFE\xFF", false},         // never in UTF-8
        {std::string_view("a\0b", 3), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

TEST(Latin1ToUtf8, ConvertsEveryByte) {
    EXPECT_EQ(latin1ToUtf8("abc"), "abc");
    EXPECT_EQ(latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte)
        allBytes += static_cast<char>(byte);
    const std::string converted = latin1ToUtf8(allBytes);
    EXPECT_TRUE(isValidUtf8(converted));
    EXPECT_EQ(converted.size(), 127u + 2u * 128u);
}

TEST(DecodeUtf8, ReadsCharactersAndMarksInvalidBytes) {
    struct Case {
        std::string_view text;
        char32_t codePoint;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xFF", 0xDCFF, 1},
        {"\xC3(", 0xDCC3, 1},
        {"\xED\xA0\x80", 0xDCED, 1},
    };
    for (const Case& c : cases) {
        const Utf8Char character = decodeUtf8(c.text, 0);
        EXPECT_EQ(character.codePoint, c.codePoint) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(character.length, c.length) << testing::PrintToString(std::string(c.text));
    }
    EXPECT_EQ(decodeUtf8("ab", 2).length, 0u);
    EXPECT_EQ(decodeUtf8(mixed, 1).codePoint, U'\u00E9');
}

} // namespace
} // namespace velmora::core
