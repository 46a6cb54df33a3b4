/*
 * Validates an entry name before it becomes a registry key name, and compares names the way keys
 * match. checkEntryName trims blanks first, so the returned name is the one callers store, and it
 * stops at the first refused character.
 */
#include "stores/entry_names.hpp"

#include "core/text.hpp"
#include "stores/ascii_case.hpp"

namespace velmora::stores {

EntryNameCheck checkEntryName(std::string_view name) {
    EntryNameCheck check{core::trimmed(name, core::kBlanks), {}};
    if (check.name.empty()) {
        check.error = "The name must not be empty.";
        return check;
    }
    for (const char c : check.name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            check.error = "The name must not contain \"\\\".";
            return check;
        }
        // Bytes 0x80 and above pass, so UTF-8 names are kept.
        if (byte < 0x20 || byte == 0x7F) {
            check.error = "The name must not contain control characters.";
            return check;
        }
    }
    return check;
}

bool sameEntryName(std::string_view a, std::string_view b) {
    return equalIgnoringAsciiCase(a, b);
}

} // namespace velmora::stores
