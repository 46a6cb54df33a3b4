#pragma once

#include "client/proxy_report.hpp"
#include "pluvik/help_texts.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pluvik {

struct RunEnvironment {
    std::vector<std::string> arguments;  // without the program path
    std::filesystem::path programFolder; // where the working files are
    std::optional<std::string> environmentPassword;
    std::filesystem::path registryFile;
    std::istream& in;
    std::ostream& out;
    bool terminal = false;
    BoxStyle boxStyle = BoxStyle::Ascii;
    client::EnvironmentReader environment;
    client::DesktopReader desktopProxy;
};

// Stops the run from a signal handler (async-signal-safe): the running request and every later
// one fail at once, and the run ends with an error and its end messages.
void interruptRun();

// One run: the command line, the settings, the start messages, the job (or the console) and the
// end messages. Returns the exit status: 0 when all went well, 1 after an error.
int runClient(const RunEnvironment& environment);

} // namespace velmora::pluvik
