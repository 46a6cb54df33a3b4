#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// The lines of a list file (objects of a job, filter masks): lines end in LF or CR LF, a byte order
// mark that an editor put at the start is not part of the first name, and empty lines are skipped.
// A lone CR stays in its line: a name that holds one is the caller's to refuse, never two names.
// Nothing when the file cannot be read.
std::optional<std::vector<std::string>> readListFile(const std::filesystem::path& file);

// The same for text already read.
std::vector<std::string> listLines(std::string_view text);

// Writes the lines as a list file, each ended by LF, in place of the file there (as one step: a reader
// never sees half a list). A line holding CR, LF or NUL would read back as other names: nothing is
// written then. Returns the error text, empty on success.
[[nodiscard]] std::string writeListFile(const std::filesystem::path& file,
                                        const std::vector<std::string>& lines);

} // namespace velmora::core
