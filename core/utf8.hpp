#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// The longest prefix of `text` that has at most `maxBytes` bytes and does not end
// inside a UTF-8 sequence. Bytes that are not valid UTF-8 count as single characters.
std::string_view cutUtf8(std::string_view text, std::size_t maxBytes);

bool isValidUtf8(std::string_view text);

// Each byte taken as a Latin-1 character.
std::string latin1ToUtf8(std::string_view text);

struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0; // bytes taken from the text; 0 only at or past its end
};

// The character that starts at byte `pos`. A byte that does not start a valid sequence is
// taken alone as U+DC00 + byte (U+DC80..U+DCFF, never the result of valid UTF-8), so
// broken text still compares byte for byte.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

} // namespace velmora::core
