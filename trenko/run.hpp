#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmora::trenko {

struct RunEnvironment {
    std::vector<std::string> arguments;  // without the program name
    std::filesystem::path programFolder; // where the working files are
    std::optional<std::string> environmentPassword;
    std::filesystem::path registryFile;
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// One run of the client: arguments, settings, the opening messages, the job and the end messages.
// Returns the exit status: 0 when everything went well, 1 after an argument error, an error
// reported by the server or the connection, or an unexpected failure.
int runClient(const RunEnvironment& environment);

} // namespace velmora::trenko
