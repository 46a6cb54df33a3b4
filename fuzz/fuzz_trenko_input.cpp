// Outside input that trenko reads as text: command-line arguments (split at NUL bytes) and the date
// column of listing lines used by the synchronisation levels. Neither may crash or hang on anything.

#include "trenko/command_line.hpp"
#include "trenko/sync_compare.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    arguments.push_back(text.substr(start));

    const auto line = velmora::trenko::parseCommandLine(arguments, {});
    (void)line;
    (void)velmora::trenko::remoteDate(text);
    (void)velmora::trenko::cleanHost(text);
    (void)velmora::trenko::unquoted(text);
    return 0;
}
