/*
 * Stateless text helpers for the console: they rewrite a few shorthand cd lines, split a line into
 * tokens, fill in the prompt's "$" codes, work out where a cd goes, and find a redirection's
 * output file, so they may be called in any order.
 */
#include "pluvik/console_text.hpp"

#include "core/comma_text.hpp"
#include "core/text.hpp"
#include "pluvik/command_line.hpp"
#include "webdav/model/dav_url.hpp"

#include <algorithm>

namespace velmora::pluvik {

std::string preparedLine(std::string_view line) {
    if (line == "cd..")
        return "cd ..";
    if (line == "cd/" || line == "cd\\" || line == "cd \\")
        return "cd /";
    return std::string(line);
}

std::vector<std::string> consoleTokens(std::string_view line) {
    std::vector<std::string> tokens = core::splitCommaText(line);
    // Only the first "-pr" is removed; a second one stays among the tokens.
    const auto pr = std::find(tokens.begin(), tokens.end(), "-pr");
    if (pr != tokens.end())
        tokens.erase(pr);
    return tokens;
}

std::string expandPrompt(std::string_view prompt, const PromptValues& values) {
    std::string result;
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        // A "$" at the very end, or before a letter other than H, D, P, M or I, is copied as it
        // is, and the index skips the letter only after a value was put in: "$H:$X" with host "a"
        // gives "a:$X".
        if (prompt[i] == '$' && i + 1 < prompt.size()) {
            const std::string* value = nullptr;
            switch (prompt[i + 1]) {
            case 'H':
                value = &values.host;
                break;
            case 'D':
                value = &values.displayDir;
                break;
            case 'P':
                value = &values.port;
                break;
            case 'M':
                value = &values.protocol;
                break;
            case 'I':
                value = &values.initialDirectory;
                break;
            default:
                break;
            }
            if (value != nullptr) {
                result += *value;
                ++i;
                continue;
            }
        }
        result.push_back(prompt[i]);
    }
    return result;
}

std::string changedDirectory(std::string_view displayDir, std::string_view target,
                             std::string_view initialDirectory) {
    std::string result;
    // ".." drops the last segment and keeps its slash: "/a/b/" loses its trailing "/" to give
    // "/a/b", then everything after the last "/" goes, giving "/a/"; "/" and an empty directory
    // stay "/".
    if (target == "..") {
        result = displayDir.empty() ? "/" : std::string(displayDir);
        if (result != "/") {
            if (result.back() == '/')
                result.pop_back();
            result.erase(result.rfind('/') + 1);
        }
    } else if (!target.empty() && target.front() == '/') {
        result = target;
    } else {
        // Trailing slashes of the base are stripped, so "/a/" with "b" gives "/a/b" and not
        // "/a//b".
        std::string base(displayDir);
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        result = base + "/" + std::string(target);
    }
    // A result shorter than the initial directory, or one IsPathWithin puts outside it, falls back
    // to the initial directory, so ".." at the top stays there; an empty outcome becomes "/".
    if (result.size() < initialDirectory.size() || !webdav::IsPathWithin(initialDirectory, result))
        result = initialDirectory;
    return result.empty() ? "/" : result;
}

std::string redirectionTarget(std::string_view line) {
    const std::size_t mark = line.find('>');
    if (mark == std::string_view::npos)
        return {};
    return core::trimmed(line.substr(mark + 1));
}

} // namespace velmora::pluvik
