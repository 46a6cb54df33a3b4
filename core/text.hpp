#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// The text without the given characters at either end.
std::string trimmed(std::string_view text, std::string_view characters = kBlanksAndLineEnds);

// The text as a message shows it: every control character (below 0x20, and 0x7F) written as "\xNN".
std::string withControlsEscaped(std::string_view text);

} // namespace velmora::core
