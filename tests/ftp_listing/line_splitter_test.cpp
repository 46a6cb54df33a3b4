/*
 * Tests ListingLineSplitter, which takes a listing stream in blocks through feed and passes each
 * finished line to a callback; finish then passes on an unterminated last line. The split and
 * splitWithLimit helpers run one stream through one splitter and collect its lines, and
 * splitWithLimit also records whether every feed and finish returned true. The cases fix the
 * line-end rules and show that the result does not depend on where blocks are cut. They also show
 * that a line over the length limit stops all output until finish, after which the same splitter
 * accepts a new stream.
 */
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
    // finish must follow the last block, or an unterminated last line would be lost.
    splitter.finish(collect);
    return lines;
}

TEST(ListingLineSplitter, CutsAtLineFeedsWithOrWithoutCarriageReturn) {
    // Only a carriage return right before the line feed, or one at the very end of the stream, is
    // removed; nul bytes vanish anywhere, even between the carriage return and the line feed, and
    // a stream of only nul bytes gives no line.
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
    // One stream holds every rule at once: a nul after a line end, a carriage return and line feed
    // split across the concatenation, an empty line, a nul inside a line and a final carriage
    // return.
    const std::string stream = "drwxr-xr-x 2 u g 1 Jan 01 12:00 a\r\n\0-rw 1\r"s + "\n\nx\0y\r\nend\r"s;
    const Lines whole = split({stream});
    ASSERT_EQ(whole, (Lines{"drwxr-xr-x 2 u g 1 Jan 01 12:00 a", "-rw 1", "", "xy", "end"}));

    std::vector<std::string> bytes;
    for (const char c : stream)
        bytes.emplace_back(1, c);
    // With one byte per block, every carriage return arrives apart from its line feed, so the
    // splitter must hold it until it sees the next byte.
    EXPECT_EQ(split(bytes), whole) << "byte by byte";

    // Every pair of cut points, including empty first, middle or last blocks, must give the same
    // lines; a stream of n bytes gives (n + 1)(n + 2) / 2 splits.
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
    // A second finish passes on nothing more.
    splitter.finish(collect);
    EXPECT_EQ(lines, (Lines{"one", "two"})) << "the last line is handed out once";
    // After finish, the same splitter reads a new stream from its start.
    splitter.feed("three\n", collect);
    EXPECT_EQ(lines, (Lines{"one", "two", "three"}));
}

struct Stream {
    Lines lines;
    bool readable = true;
    bool operator==(const Stream&) const = default;
};

// The same with a line limit: the lines handed out, and whether every feed and the finish succeeded.
Stream splitWithLimit(std::size_t maxLineLength, const std::vector<std::string>& blocks) {
    ListingLineSplitter splitter(maxLineLength);
    Stream stream;
    const auto collect = [&](std::string_view line) {
        stream.lines.emplace_back(line);
    };
    for (const std::string& block : blocks)
        stream.readable = splitter.feed(block, collect) && stream.readable;
    stream.readable = splitter.finish(collect) && stream.readable;
    return stream;
}

TEST(ListingLineSplitter, ALineLongerThanTheLimitEndsTheStream) {
    const struct {
        const char* label;
        std::string stream;
        Stream expected;
    } cases[] = {
        {"at the limit", "12345\r\nabcde\n", {{"12345", "abcde"}, true}},
        {"one past it", "ab\n123456\r\nc\n", {{"ab"}, false}},
        {"the carriage return does not count", "12345\r\n", {{"12345"}, true}},
        {"a carriage return inside does", "1234\r5\n", {{}, false}},
        {"nul bytes do not count", "1\0\0002345\n"s, {{"12345"}, true}},
        {"the unfinished last line at the limit", "a\n12345\r", {{"a", "12345"}, true}},
        {"the unfinished last line past it", "a\n123456", {{"a"}, false}},
        {"nothing after the long line", "123456789\nb\nc", {{}, false}},
    };
    // With a limit of 5, the length leaves out a carriage return before the line feed and any nul
    // bytes, but counts a carriage return inside the line. A longer line is not passed on, nor is
    // anything after it, and the result turns false; lines before it are kept.
    for (const auto& c : cases) {
        EXPECT_EQ(splitWithLimit(5, {c.stream}), c.expected) << c.label;
        std::vector<std::string> bytes;
        for (const char byte : c.stream)
            bytes.emplace_back(1, byte);
        // Byte by byte, no block holds more than one byte, yet the limit must be judged the same
        // way.
        EXPECT_EQ(splitWithLimit(5, bytes), c.expected) << c.label << ", byte by byte";
    }
}

TEST(ListingLineSplitter, TheDefaultLimitAndTheNextStream) {
    // kMaxLineLength copies of 'x' sit exactly at the default limit and pass; one more 'y' fails.
    const std::string longest(ListingLineSplitter::kMaxLineLength, 'x');
    EXPECT_EQ(splitWithLimit(ListingLineSplitter::kMaxLineLength, {longest + "\r\n"}),
              (Stream{{longest}, true}));
    EXPECT_EQ(splitWithLimit(ListingLineSplitter::kMaxLineLength, {"a\n", longest + "y\r\n"}),
              (Stream{{"a"}, false}));
    // A megabyte without a line end goes past the limit before any line end comes.
    ListingLineSplitter splitter;
    Lines lines;
    const auto collect = [&](std::string_view line) {
        lines.emplace_back(line);
    };
    const std::string megabyte(1 << 20, 'z');
    // Once this feed fails, the next feed and finish fail too, and even the line after the next
    // line feed is dropped.
    EXPECT_FALSE(splitter.feed(megabyte, collect));
    EXPECT_FALSE(splitter.feed("\nnext\n", collect));
    EXPECT_FALSE(splitter.finish(collect));
    EXPECT_TRUE(lines.empty());
    // The next stream starts afresh.
    EXPECT_TRUE(splitter.feed("after\n", collect));
    EXPECT_TRUE(splitter.finish(collect));
    EXPECT_EQ(lines, Lines{"after"});
}

} // namespace
} // namespace velmora::ftp
