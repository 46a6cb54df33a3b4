/*
 * Validates, cuts, decodes and converts UTF-8 text, all built on validSequenceAt, which measures
 * one well-formed sequence at a byte position. cutUtf8 and decodeUtf8 treat a byte that starts no
 * valid sequence as a one-byte unit, so broken text is processed byte by byte instead of refused.
 * isValidUtf8 stops at the first such byte.
 */
#include "core/utf8.hpp"

namespace velmora::core {

namespace {

bool isContinuation(unsigned char byte) {
    // Continuation bytes have the form 10xxxxxx.
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence that starts with `lead`, or 0 when `lead` cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 fall outside every range because they can only begin overlong two-byte forms;
    // leads from 0xF5 up would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Length of a complete, valid sequence at `pos`, or 0.
std::size_t validSequenceAt(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = sequenceLength(lead);
    // A sequence cut short by the end of the text counts as invalid.
    if (length == 0 || pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if (!isContinuation(static_cast<unsigned char>(text[pos + i])))
            return 0;
    // For these four leads the second byte alone decides the remaining range limits; the other
    // three- and four-byte leads accept any continuation bytes.
    if (length >= 3) {
        const auto second = static_cast<unsigned char>(text[pos + 1]);
        if (lead == 0xE0 && second < 0xA0)
            return 0; // overlong
        if (lead == 0xED && second >= 0xA0)
            return 0; // surrogate
        if (lead == 0xF0 && second < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && second >= 0x90)
            return 0; // above U+10FFFF
    }
    return length;
}

} // namespace

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = 0;
    while (end < maxBytes) {
        std::size_t length = validSequenceAt(text, end);
        if (length == 0)
            length = 1;
        // Stops before a sequence that would cross the limit: "aé" (61 C3 A9) with maxBytes 2
        // gives "a".
        if (end + length > maxBytes)
            break;
        end += length;
    }
    return text.substr(0, end);
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = validSequenceAt(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return {};
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = validSequenceAt(text, pos);
    if (length == 0)
        return {static_cast<char32_t>(0xDC00 + lead), 1};
    if (length == 1)
        return {lead, 1};
    // Indexed by length: a two-byte lead keeps 5 bits, three-byte 4, four-byte 3. C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    static constexpr unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t codePoint = lead & leadMask[length];
    for (std::size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {codePoint, length};
}

std::string latin1ToUtf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            result += c;
        } else {
            // A byte from 0x80 up becomes two bytes: 0xE9 gives 0xC0 | 0x03 = C3 and 0x80 | 0x29 =
            // A9.
            result += static_cast<char>(0xC0 | (byte >> 6));
            result += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return result;
}

} // namespace velmora::core
