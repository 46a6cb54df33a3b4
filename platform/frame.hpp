#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// One window message as it travels between two processes of the suite.
struct WindowMessage {
    std::uint32_t id = 0;
    std::int64_t wParam = 0;
    std::int64_t lParam = 0;
    std::int64_t data = 0; // dwData of a copy-data message
    std::string text;      // the copied text of a copy-data message, else empty
};

enum class FrameKind : std::uint8_t {
    Send = 1,  // waits for a Reply with the same sequence number
    Post = 2,  // no reply
    Reply = 3, // wParam carries the handler's result
};

struct Frame {
    FrameKind kind = FrameKind::Post;
    std::uint32_t sequence = 0;
    WindowMessage message;
};

// Wire layout, little-endian: kind (1), version (1), flags (2, zero), sequence (4),
// id (4), text length (4), wParam (8), lParam (8), data (8), then the text bytes.
inline constexpr std::size_t kFrameHeaderSize = 40;
inline constexpr std::uint8_t kFrameVersion = 1;
// Far above any text of the message catalogue; a larger length marks a broken or hostile peer.
inline constexpr std::size_t kMaxFrameText = 1u << 20;

// Appends the encoded frame to `out`. A text longer than kMaxFrameText is cut to it.
void encodeFrame(const Frame& frame, std::string& out);

// Turns a byte stream into frames. After an error the reader stays failed: the stream
// cannot be resynchronised, so the connection has to be dropped.
class FrameReader {
public:
    void feed(std::string_view bytes);

    // The next complete frame, or nothing when more bytes are needed or the stream is broken.
    std::optional<Frame> next();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Bytes of an unfinished frame: a stream that ends here was cut mid-frame.
    std::size_t pendingBytes() const { return buffer_.size() - consumed_; }

private:
    std::string buffer_;
    std::size_t consumed_ = 0;
    std::string error_;
};

} // namespace velmora::platform
