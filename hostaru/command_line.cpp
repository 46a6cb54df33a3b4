/*
 * Turns the program's positional arguments into Arguments. The first is the window handle to tell;
 * the second and third are the entry name and a kind from 0 to 2, and they switch on edit mode
 * only when the kind is valid.
 */
#include "hostaru/command_line.hpp"

#include <charconv>
#include <optional>

namespace velmora::hostaru {
namespace {

std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first non-digit, so "12x" leaves stop before end and is refused, as
    // is empty text.
    if (error != std::errc() || stop != end || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

Arguments parseArguments(const std::vector<std::string>& arguments) {
    Arguments parsed;
    if (!arguments.empty()) {
        const std::optional<int> handle = wholeNumber(arguments[0]);
        // A missing, zero or negative handle all become 0, which means no window is told.
        parsed.handle = handle && *handle > 0 ? *handle : 0;
    }
    if (arguments.size() >= 3) {
        const std::optional<int> kind = wholeNumber(arguments[2]);
        if (kind && *kind >= 0 && *kind <= 2) {
            parsed.name = arguments[1];
            parsed.kind = *kind;
            parsed.editing = true;
        }
    }
    return parsed;
}

} // namespace velmora::hostaru
