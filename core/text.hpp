#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// The text without the given characters at either end.
std::string trimmed(std::string_view text, std::string_view characters = kBlanksAndLineEnds);

// The text as a message shows it: every control character (below 0x20, and 0x7F) written as "\xNN".
std::string withControlsEscaped(std::string_view text);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole text as a decimal number of type T: no blanks, no sign other than a leading "-", nothing
// after the digits, and within T's range.
template <typename T> std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace velmora::core
