/*
 * Turns WindowMessage frames into bytes and back: each frame is a fixed header of little-endian
 * fields followed by its text. encodeFrame appends to a caller's buffer. FrameReader collects
 * bytes through feed and hands out complete frames through next, with consumed_ marking how much
 * of buffer_ has been read. Once error_ is set, feed and next both do nothing.
 */
#include "platform/frame.hpp"

#include "core/utf8.hpp"

namespace velmora::platform {

namespace {

// With bytes set to 2, the value 0x0102 appends 0x02 and then 0x01.
void putUnsigned(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t getUnsigned(std::string_view in, std::size_t offset, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[offset + i])) << (8 * i);
    return value;
}

bool isKnownKind(std::uint8_t kind) {
    return kind == static_cast<std::uint8_t>(FrameKind::Send) ||
           kind == static_cast<std::uint8_t>(FrameKind::Post) ||
           kind == static_cast<std::uint8_t>(FrameKind::Reply);
}

} // namespace

void encodeFrame(const Frame& frame, std::string& out) {
    // The length written is that of the cut text, so the header and the appended bytes always
    // agree.
    const std::string_view text = core::cutUtf8(frame.message.text, kMaxFrameText);
    out.reserve(out.size() + kFrameHeaderSize + text.size());
    putUnsigned(out, static_cast<std::uint8_t>(frame.kind), 1);
    putUnsigned(out, kFrameVersion, 1);
    putUnsigned(out, 0, 2);
    putUnsigned(out, frame.sequence, 4);
    putUnsigned(out, frame.message.id, 4);
    putUnsigned(out, text.size(), 4);
    // Negative values travel as two's complement: -1 becomes eight 0xFF bytes, and the signed cast
    // in next restores it.
    putUnsigned(out, static_cast<std::uint64_t>(frame.message.wParam), 8);
    putUnsigned(out, static_cast<std::uint64_t>(frame.message.lParam), 8);
    putUnsigned(out, static_cast<std::uint64_t>(frame.message.data), 8);
    out.append(text);
}

void FrameReader::feed(std::string_view bytes) {
    if (failed())
        return;
    // Drop what was consumed before the buffer grows, so a long stream stays small.
    if (consumed_ > 0 && consumed_ >= buffer_.size() / 2) {
        // With 100 bytes buffered and 60 consumed, the 60 are erased before the new bytes are
        // appended.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<Frame> FrameReader::next() {
    if (failed() || pendingBytes() < kFrameHeaderSize)
        return std::nullopt;
    const std::string_view view = std::string_view(buffer_).substr(consumed_);
    const auto kind = static_cast<std::uint8_t>(getUnsigned(view, 0, 1));
    const auto version = static_cast<std::uint8_t>(getUnsigned(view, 1, 1));
    const auto flags = getUnsigned(view, 2, 2);
    const auto textLength = getUnsigned(view, 12, 4);
    // All header checks run before waiting for the text, so a length over the limit fails at once
    // instead of waiting for bytes that may never come.
    if (!isKnownKind(kind)) {
        error_ = "unknown frame kind " + std::to_string(kind);
        return std::nullopt;
    }
    if (version != kFrameVersion || flags != 0) {
        error_ = "unsupported frame version " + std::to_string(version);
        return std::nullopt;
    }
    if (textLength > kMaxFrameText) {
        error_ = "frame text of " + std::to_string(textLength) + " bytes exceeds the limit";
        return std::nullopt;
    }
    // Nothing has been consumed yet, so a later call reads the same header again once more bytes
    // have arrived.
    if (view.size() < kFrameHeaderSize + textLength)
        return std::nullopt;

    Frame frame;
    frame.kind = static_cast<FrameKind>(kind);
    frame.sequence = static_cast<std::uint32_t>(getUnsigned(view, 4, 4));
    frame.message.id = static_cast<std::uint32_t>(getUnsigned(view, 8, 4));
    frame.message.wParam = static_cast<std::int64_t>(getUnsigned(view, 16, 8));
    frame.message.lParam = static_cast<std::int64_t>(getUnsigned(view, 24, 8));
    frame.message.data = static_cast<std::int64_t>(getUnsigned(view, 32, 8));
    frame.message.text.assign(view.substr(kFrameHeaderSize, textLength));
    consumed_ += kFrameHeaderSize + textLength;
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    }
    return frame;
}

} // namespace velmora::platform
