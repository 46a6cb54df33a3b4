#include "core/comma_text.hpp"

#include <gtest/gtest.h>
#include <random>

namespace velmora::core {
namespace {

using Fields = std::vector<std::string>;

TEST(CommaText, Split) {
    struct Case {
        std::string_view text;
        Fields fields;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"\t\r\n", {}},
        {"a", {"a"}},
        {"a,b,c", {"a", "b", "c"}},
        {"a b c", {"a", "b", "c"}},
        {"a  b", {"a", "b"}},     // a run of blanks is one separator
        {"a , b", {"a", "b"}},    // blanks around a comma too
        {"a,,b", {"a", "", "b"}}, // two commas enclose an empty field
        {"a, ,b", {"a", "", "b"}},
        {"a,", {"a", ""}}, // a trailing comma is followed by an empty field
        {"a, ", {"a"}}, // but not when blanks follow it
        {",a", {"", "a"}},
        {",", {"", ""}},
        {"  a", {"a"}}, // leading blanks skipped
        {"a  ", {"a"}},
        {"a\tb\x01"
         "c",
         {"a", "b", "c"}}, // control characters separate
        {"\"a b\",c", {"a b", "c"}},
        {"\"a,b\"", {"a,b"}},
        {"\"\"", {""}},
        {"\"\",\"\"", {"", ""}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}}, // doubled quotes stand for one
        {"\"\"\"\"", {"\""}},
        {"\"unclosed, text", {"unclosed, text"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}}, // text after the closing quote is the next field
        {"\"ab\" cd", {"ab", "cd"}},
        {"a\"b", {"a\"b"}}, // a quote inside a plain field is plain
        {"caf\xC3\xA9 \xE2\x82\xAC", {"caf\xC3\xA9", "\xE2\x82\xAC"}}, // bytes above 0x7F are not blanks
        {std::string_view("a\0b", 3), {"a", "b"}},
        {std::string_view("\"a\0b\"", 5), {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitCommaText(c.text), c.fields) << testing::PrintToString(std::string(c.text));
}

TEST(CommaText, Join) {
    struct Case {
        Fields fields;
        std::string_view text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a,b"},
        {{""}, "\"\""},
        {{"a", ""}, "a,\"\""},
        {{"a b"}, "\"a b\""},
        {{"a,b"}, "\"a,b\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{"caf\xC3\xA9"}, "caf\xC3\xA9"},
        {{"semi;colon"}, "semi;colon"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinCommaText(c.fields), c.text) << testing::PrintToString(c.fields);
}

TEST(CommaText, RoundTripKeepsFields) {
    const Fields cases[] = {
        {},
        {""},
        {"", ""},
        {"", "", ""},
        {" "},
        {",", ",,"},
        {"\"", "\"\"", "\"a\"b"},
        {" leading", "trailing ", " both "},
        {"line\nbreak", "cr\rhere", "\t"},
        {"plain", "with space", "with,comma", "", "with\"quote"},
        {std::string("nul\0inside", 10)},
        {"\x7F\xFF\xC3"},
    };
    for (const Fields& fields : cases)
        EXPECT_EQ(splitCommaText(joinCommaText(fields)), fields) << testing::PrintToString(fields);

    // Random fields drawn from the characters that matter.
    std::mt19937 random(12345);
    const std::string alphabet = std::string("ab ,\"\t\n;|\x01\xC3\xA9", 13);
    for (int round = 0; round < 2000; ++round) {
        Fields fields(random() % 5);
        for (std::string& field : fields)
            for (std::size_t length = random() % 6; length > 0; --length)
                field += alphabet[random() % alphabet.size()];
        ASSERT_EQ(splitCommaText(joinCommaText(fields)), fields) << testing::PrintToString(fields);
    }
}

TEST(DelimitedText, OtherDelimiters) {
    EXPECT_EQ(splitDelimitedText("a|b||c|", '|'), (Fields{"a", "b", "", "c", ""}));
    EXPECT_EQ(splitDelimitedText("a,b|c", '|'), (Fields{"a,b", "c"}));
    EXPECT_EQ(splitDelimitedText("*.txt; *.doc", ';'), (Fields{"*.txt", "*.doc"}));
    EXPECT_EQ(joinDelimitedText({"a,b", "c|d", ""}, '|'), "a,b|\"c|d\"|\"\"");
    const Fields fields{"x|y", "", " z", "\"q\"", "a,b"};
    EXPECT_EQ(splitDelimitedText(joinDelimitedText(fields, '|'), '|'), fields);
    EXPECT_EQ(splitDelimitedText(joinDelimitedText(fields, ';'), ';'), fields);
}

TEST(CommaText, HostileInput) {
    // One very long field, and very many empty ones.
    const std::string longField(1 << 20, 'x');
    EXPECT_EQ(splitCommaText(longField), Fields{longField});
    const Fields commas = splitCommaText(std::string(100000, ','));
    EXPECT_EQ(commas.size(), 100001u);
    // Only quotes: pairs become quote characters, a lone one opens a field.
    EXPECT_EQ(splitCommaText("\""), Fields{""});
    EXPECT_EQ(splitCommaText("\"\"\""), Fields{"\""});
}

} // namespace
} // namespace velmora::core
