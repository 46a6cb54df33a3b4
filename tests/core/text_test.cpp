/*
 * Tests the small text helpers: wholeNumber, which parses a decimal integer only when the whole
 * text is one and it fits the type, trimmed with its default set and with kBlanks, and
 * withControlsEscaped.
 */
#include "core/text.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace velmora::core {
namespace {

TEST(Text, WholeNumbersTakeTheWholeTextOrNothing) {
    const struct {
        const char* text;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, // beyond the type
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"12abc", std::nullopt},
        {"0x10", std::nullopt},
    };
    // A plus sign, surrounding blanks, trailing letters and a hex prefix all give nullopt, as does
    // 2147483648, one past the largest int32.
    for (const auto& c : cases)
        EXPECT_EQ(wholeNumber<std::int32_t>(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(wholeNumber<std::int64_t>("9000000000"), 9000000000LL);
}

TEST(Text, TrimmingAndEscapingControls) {
    EXPECT_EQ(trimmed(" \t name \r\n"), "name");
    // kBlanks holds space and tab but not CR or LF, so only the leading blanks go here.
    EXPECT_EQ(trimmed(" \tname\r\n", kBlanks), "name\r\n");
    EXPECT_EQ(trimmed(" \t\r\n"), "");
    // Escapes use uppercase hex, and bytes of 0x80 and above, such as the UTF-8 in "Grüße", pass
    // unchanged.
    EXPECT_EQ(withControlsEscaped("a\nb\x1b[0m\x7f"), "a\\x0Ab\\x1B[0m\\x7F");
    EXPECT_EQ(withControlsEscaped(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(withControlsEscaped("Grüße"), "Grüße");
}

} // namespace
} // namespace velmora::core
