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

} // namespace velmora::core
