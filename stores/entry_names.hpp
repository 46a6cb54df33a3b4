#pragma once

#include <string>
#include <string_view>

namespace velmora::stores {

struct EntryNameCheck {
    std::string name;  // trimmed of blanks
    std::string error; // empty when the name can be a key name

    bool ok() const { return error.empty(); }
};

// An entry's name is the name of its registry key: it must not be empty (after trimming), and a
// "\" (which would make nested keys) or a control character is refused.
EntryNameCheck checkEntryName(std::string_view name);

// Whether two entry names name the same key (ASCII letters compared without regard to case).
bool sameEntryName(std::string_view a, std::string_view b);

} // namespace velmora::stores
