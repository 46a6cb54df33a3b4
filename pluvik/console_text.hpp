#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pluvik {

// The console line as the interpreter reads it: "cd.." becomes "cd ..", "cd/", "cd\" and "cd \"
// become "cd /" (whole lines only).
std::string preparedLine(std::string_view line);

// The tokens of a console line: blanks and commas separate, a token in double quotes may hold
// both and two double quotes inside stand for one; the first "-pr" token is dropped.
std::vector<std::string> consoleTokens(std::string_view line);

struct PromptValues {
    std::string host;
    std::string displayDir;
    std::string port;
    std::string protocol;
    std::string initialDirectory;
};

// The prompt with "$H", "$D", "$P", "$M" and "$I" replaced in one pass, so that a value that
// itself holds "$" and a letter stays as it is.
std::string expandPrompt(std::string_view prompt, const PromptValues& values);

// The directory "cd DIR" goes to from `displayDir`; never above `initialDirectory`.
std::string changedDirectory(std::string_view displayDir, std::string_view target,
                             std::string_view initialDirectory);

// The output file of a help command: the text after the first ">" of the line, trimmed; empty
// when the line has none.
std::string redirectionTarget(std::string_view line);

} // namespace velmora::pluvik
