#include "ftp/listing/line_splitter.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmora::ftp {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The lines of a stream delivered in the given blocks, the last one from finish().
Lines split(const std::vector<std::string>& blocks) {
    ListingLineSplitter splitter;
    Lines lines;
    const auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
    };
    for (const std::string& block : blocks)
        splitter.feed(block, collect);
    splitter.finish(collect);
    return lines;
}

TEST(ListingLineSplitter, CutsAtLineFeedsWithOrWithoutCarriageReturn) {
    const struct {
        const char* label;
        std::string stream;
        Lines expected;
    } cases[] = {
        {"crlf", "a b\r\nc d\r\n", {"a b", "c d"}},
        {"lf only", "a\nb\n", {"a", "b"}},
        {"mixed", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        {"empty lines kept", "a\n\r\n\nb\n", {"a", "", "", "b"}},
        {"only the carriage return before the line feed goes", "a\rb\r\r\n", {"a\rb\r"}},
        {"last line without line end", "a\r\nlast", {"a", "last"}},
        {"last line ending in carriage return", "a\nlast\r", {"a", "last"}},
        {"nul bytes dropped, not the rest", "ab\0c\r\n\0d\0\n\0"s, {"abc", "d"}},
        {"nul between carriage return and line feed", "x\r\0\ny"s, {"x", "y"}},
        {"nothing", "", {}},
        {"only nul", "\0\0"s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split({c.stream}), c.expected) << c.label;
}

TEST(ListingLineSplitter, BlockBoundariesDoNotMatter) {
    const std::string stream = "drwxr-xr-x 2 u g 1 Jan 01 12:00 a\r\n\0-rw 1\r"s + "\n\nx\0y\r\nend\r"s;
    const Lines whole = split({stream});
    ASSERT_EQ(whole, (Lines{"drwxr-xr-x 2 u g 1 Jan 01 12:00 a", "-rw 1", "", "xy", "end"}));

    std::vector<std::string> bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    EXPECT_EQ(split(bytes), whole) << "byte by byte";

    for (std::size_t first = 0; first <= stream.size(); ++first)
        for (std::size_t second = first; second <= stream.size(); ++second)
            EXPECT_EQ(
                split({stream.substr(0, first), stream.substr(first, second - first), stream.substr(second)}),
                whole)
                << "cut at " << first << " and " << second;
}

TEST(ListingLineSplitter, FinishEndsTheStreamAndTheSplitterStartsAgain) {
    ListingLineSplitter splitter;
    Lines lines;
    const auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
    };
    splitter.feed("one\ntwo", collect);
    EXPECT_EQ(lines, Lines{"one"});
    splitter.finish(collect);
    splitter.finish(collect);
    EXPECT_EQ(lines, (Lines{"one", "two"})) << "the last line is handed out once";
    splitter.feed("three\n", collect);
    EXPECT_EQ(lines, (Lines{"one", "two", "three"}));
}

} // namespace
} // namespace velmora::ftp
