// Text that pluvik reads from its user and its files: console and batch lines (tokens, prompt,
// directory changes, redirection), command-line arguments (split at NUL bytes) and configuration
// files. None of it may crash or hang.

#include "core/ini.hpp"
#include "pluvik/command_line.hpp"
#include "pluvik/configuration.hpp"
#include "pluvik/console_text.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::pluvik;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> tokens = consoleTokens(preparedLine(text));
    const std::string first = tokens.empty() ? std::string() : tokens.front();
    (void)expandPrompt(text, {first, text, "80", "http", first});
    (void)changedDirectory(first, text, tokens.size() > 1 ? tokens[1] : std::string());
    (void)redirectionTarget(text);
    (void)normalisedRemoteDir(text);

    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    arguments.push_back(text.substr(start));
    (void)parseCommandLine(arguments);

    char path[] = "/tmp/fuzz-pluvik-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
        (void)!::write(fd, data, size);
        ::close(fd);
        (void)readConfiguration(path);
        ::unlink(path);
    }
    return 0;
}
