/*
 * Builds single-quoted POSIX shell words and screens host names before they reach an outside
 * program.
 */
#include "core/shell_quote.hpp"

#include <algorithm>

namespace velmora::core {

std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Inside single quotes only the quote itself is special, so "it's" becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

bool isSafeHostName(std::string_view host) {
    if (host.empty() || host.front() == '-')
        return false;
    return std::none_of(host.begin(), host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // "<= ' '" covers the space and every C0 control below it; DEL is tested separately.
        return byte <= ' ' || byte == 0x7F;
    });
}

} // namespace velmora::core
