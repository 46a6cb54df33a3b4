#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

// The text as one word of a POSIX shell command: in single quotes, each "'" written as
// '\'' (end the quotes, an escaped quote, quotes again); the empty text gives ''.
// A NUL cannot be passed to a shell at all; callers must refuse such text.
std::string shellQuote(std::string_view text);

// Whether a host name can be passed as an argument to an outside program: not empty, not
// beginning with "-" (it would be read as an option), without blanks or control characters.
bool isSafeHostName(std::string_view host);

} // namespace velmora::core
