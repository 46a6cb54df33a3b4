// Outside input of the SSH programs: command-line arguments of every role (split at NUL bytes),
// lines of a psftp batch script and the file lines of a server's scp. Nothing may crash or hang.

#include "ssh/batch_script.hpp"
#include "ssh/command_line.hpp"
#include "ssh/run.hpp"
#include "ssh/scp.hpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::ssh;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(text.substr(start, end - start));
    arguments.push_back(text.substr(start));

    for (const Role role : {Role::Pscp, Role::Psftp, Role::Plink, Role::Putty}) {
        const auto options = parseOptions(role, arguments, std::nullopt);
        if (role == Role::Putty)
            (void)terminalArguments(options, "/clients/plink");
    }
    for (const auto& line : arguments) {
        (void)parseBatchLine(line);
        (void)scpAnnouncedSize(line);
    }
    return 0;
}
