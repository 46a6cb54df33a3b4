#pragma once

#include <string_view>

namespace velmora::core {

// Writes all of `data` to the descriptor, again after a partial write or an interruption.
// Returns false on an error (errno tells which).
bool writeAll(int fd, std::string_view data);

} // namespace velmora::core
