#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::testing {

// Runs a shell command line; its standard output goes to `output` when given. Returns the status
// as pclose gives it.
inline int runShell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    if (output != nullptr)
        *output = text;
    return ::pclose(pipe);
}

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string sha256(const std::filesystem::path& file) {
    std::string output;
    runShell("sha256sum " + shellQuoted(file.string()), &output);
    return output.substr(0, output.find(' '));
}

// A trace line of velmora-listen in short form: "[id]: NAME<blanks>\tLPARAM=..\tWPARAM=v" becomes
// "NAME v", "...\tDWDATA=..\tTEXT=t" becomes "NAME t".
inline std::string compactTraceLine(const std::string& line) {
    const auto nameStart = line.find("]: ");
    if (nameStart == std::string::npos)
        return line;
    const auto tab = line.find('\t', nameStart);
    std::string name = line.substr(nameStart + 3, tab - nameStart - 3);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    for (const char* key : {"\tWPARAM=", "\tTEXT="})
        if (const auto at = line.find(key); at != std::string::npos)
            return name + " " + line.substr(at + std::string(key).size());
    return name;
}

} // namespace velmora::testing
