/*
 * Parses one batch-script line into a command word and its argument. It trims the line, splits it
 * at the first space or tab, and trims and unquotes the remainder.
 */
#include "ssh/batch_script.hpp"

#include "ssh/command_line.hpp"

namespace velmora::ssh {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::optional<BatchCommand> parseBatchLine(std::string_view line) {
    line = trimmed(line);
    if (line.empty())
        return std::nullopt;
    // With no blank, substr up to npos takes the whole line as the command and the argument stays
    // empty.
    const auto blank = line.find_first_of(" \t");
    BatchCommand parsed;
    parsed.command = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos)
        parsed.argument = unquoted(trimmed(line.substr(blank)));
    return parsed;
}

} // namespace velmora::ssh
