#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ssh {

struct BatchCommand {
    std::string command;  // the first word
    std::string argument; // the rest, trimmed, one pair of surrounding double quotes removed
};

// One line of a psftp batch script ("del \"a b.txt\""); nothing for a blank line. Quotes inside
// a name stay as they are: the script quotes only names with blanks, and only around the whole.
std::optional<BatchCommand> parseBatchLine(std::string_view line);

} // namespace velmora::ssh
