/*
 * Trims chosen characters from both ends of text and escapes control bytes for display in
 * messages.
 */
#include "core/text.hpp"

namespace velmora::core {

std::string trimmed(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    // Text made only of the trimmed characters, or empty text, gives an empty string.
    if (first == std::string_view::npos)
        return {};
    // "  ab  " gives first 2 and last 3, so a length of 2.
    return std::string(text.substr(first, text.find_last_not_of(characters) - first + 1));
}

std::string withControlsEscaped(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            // The high and low nibbles each become one upper-case hex digit.
            escaped += kHexDigits[byte >> 4];
            escaped += kHexDigits[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace velmora::core
