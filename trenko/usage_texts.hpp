#pragma once

#include <string>

namespace velmora::trenko {

// The texts written to the console, each line ending in "\n" unless said otherwise.
std::string versionBanner();
std::string longUsage();
// Ends with "Hit any key to continue" without a line end.
std::string shortUsage();

} // namespace velmora::trenko
