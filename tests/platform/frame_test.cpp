/*
 * Tests the frame codec: encodeFrame appends the bytes of one frame to a string, FrameReader takes
 * those bytes in any split through feed(), and next() returns whole frames one at a time. The
 * cases cover a round trip of extreme field values, malformed headers that leave the reader failed
 * for good, a cut frame kept as pending bytes, and the text limit on encoding.
 */
#include "platform/frame.hpp"

#include <gtest/gtest.h>

using namespace velmora::platform;

namespace {

std::string encoded(const Frame& frame) {
    std::string bytes;
    encodeFrame(frame, bytes);
    return bytes;
}

// The most negative and most positive 64-bit values and -1 check that signed fields survive
// encoding unchanged.
Frame sampleFrame(std::string text) {
    Frame frame;
    frame.kind = FrameKind::Send;
    frame.sequence = 0xDEADBEEF;
    frame.message.id = 33168;
    frame.message.wParam = INT64_MIN;
    frame.message.lParam = INT64_MAX;
    frame.message.data = -1;
    frame.message.text = std::move(text);
    return frame;
}

} // namespace

TEST(FrameReader, RoundTripsFramesFedByteByByte) {
    // The text holds an embedded NUL. Using sizeof minus 1 keeps that NUL and drops only the
    // terminator, so the string is not cut short.
    static constexpr char kText[] = "with\0nul and UTF-8 \xc3\xbc";
    const std::string text(kText, sizeof(kText) - 1);
    const std::string bytes = encoded(sampleFrame(text)) + encoded(sampleFrame(""));
    FrameReader reader;
    std::vector<Frame> frames;
    // Feeding one byte at a time and draining after each feed makes the reader hold partial
    // headers and bodies across calls. A frame with empty text follows the first frame directly.
    for (char c : bytes) {
        reader.feed(std::string_view(&c, 1));
        while (auto frame = reader.next())
            frames.push_back(std::move(*frame));
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, FrameKind::Send);
    EXPECT_EQ(frames[0].sequence, 0xDEADBEEFu);
    EXPECT_EQ(frames[0].message.id, 33168u);
    EXPECT_EQ(frames[0].message.wParam, INT64_MIN);
    EXPECT_EQ(frames[0].message.lParam, INT64_MAX);
    EXPECT_EQ(frames[0].message.data, -1);
    EXPECT_EQ(frames[0].message.text, text);
    EXPECT_EQ(frames[1].message.text, "");
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.pendingBytes(), 0u);
}

TEST(FrameReader, RefusesMalformedHeaders) {
    const std::string good = encoded(sampleFrame("abc"));
    struct Case {
        const char* name;
        std::size_t offset;
        unsigned char value;
    };
    // Each case overwrites one header byte of a valid frame. The offsets are the header positions
    // that the case names describe.
    const Case cases[] = {
        {"unknown kind", 0, 9},
        {"kind zero", 0, 0},
        {"other version", 1, 7},
        {"flags set", 2, 1},
        {"length above the limit", 15, 0x7F},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes[c.offset] = static_cast<char>(c.value);
        FrameReader reader;
        reader.feed(bytes);
        EXPECT_FALSE(reader.next()) << c.name;
        EXPECT_TRUE(reader.failed()) << c.name;
        // A failed stream stays failed, whatever follows.
        reader.feed(good);
        EXPECT_FALSE(reader.next()) << c.name;
    }
}

TEST(FrameReader, ACutFrameStaysPending) {
    const std::string bytes = encoded(sampleFrame("twelve bytes"));
    FrameReader reader;
    // All bytes but the last are fed. The reader neither fails nor yields a frame, and keeps every
    // byte pending.
    reader.feed(std::string_view(bytes).substr(0, bytes.size() - 1));
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.pendingBytes(), bytes.size() - 1);
}

TEST(FrameEncoder, CutsAnOversizedTextAtACharacterBoundary) {
    // The text is kMaxFrameText minus 1 bytes of 'a' plus a two-byte character, kMaxFrameText plus
    // 1 bytes in all. The encoder drops the whole character instead of splitting it, so
    // kMaxFrameText minus 1 bytes arrive.
    std::string text(kMaxFrameText - 1, 'a');
    text += "\xc3\xbc"; // a two-byte character across the limit
    FrameReader reader;
    reader.feed(encoded(sampleFrame(text)));
    const auto frame = reader.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->message.text.size(), kMaxFrameText - 1);
}
