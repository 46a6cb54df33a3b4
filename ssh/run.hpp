#pragma once

#include "ssh/command_line.hpp"

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::ssh {

// What a run needs from the process around it.
struct RunEnvironment {
    Options options;
    std::filesystem::path programFolder; // working files: file.lst, filter lists, dirs.txt, files.txt
    std::filesystem::path registryFile;  // the known host keys
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

class Reporter;

// Runs a job that reports to the window of -gui in the frame every client shares: an escaped failure
// is the run's fatal error, and the end messages go out once.
int runReportedJob(const RunEnvironment& environment, const std::function<int(Reporter&)>& job);

// Each returns the exit status: 0 when everything succeeded.
int runPscp(const RunEnvironment& environment);
int runPsftp(const RunEnvironment& environment);
int runPlink(const RunEnvironment& environment);

// The argument vector that opens a terminal window running an interactive plink session, the
// start command first (putty's "user@host^command" form). The password travels in the
// environment, never in the vector.
std::vector<std::string> terminalArguments(const Options& options, const std::filesystem::path& plink);

// Starts the terminal through `launch` (which replaces the process on success).
using Launcher = std::function<std::string(const std::vector<std::string>& arguments)>;
int runPutty(const RunEnvironment& environment, const Launcher& launch);

} // namespace velmora::ssh
