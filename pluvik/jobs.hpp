#pragma once

#include "pluvik/command_line.hpp"
#include "pluvik/driver.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::pluvik {

// The name filter of a transfer job and the report line that goes with it ("Ignore files: ..."),
// empty without a filter. `direction` is "download" or "upload".
struct JobFilter {
    std::function<bool(const std::string&)> accepts;
    std::string reportLine;
};
JobFilter loadFilter(FilterKind kind, const std::filesystem::path& folder, std::string_view direction);

// "." and ".." name no object of their own: a job never acts on them.
bool isRefusedObjectName(std::string_view name);

// Runs the job of the command line to its end messages.
void runJob(Driver& driver, const CommandLine& line, std::vector<std::string> objects);

} // namespace velmora::pluvik
