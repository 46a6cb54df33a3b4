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
