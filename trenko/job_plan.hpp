#pragma once

#include "client/name_filter.hpp"
#include "trenko/command_line.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::trenko {

// A job as prepared from the command line and the working files, before connecting.
struct JobPlan {
    JobKind job = JobKind::LegacyCopy; // the body to run; a legacy copy becomes a download or an upload
    std::optional<std::string> initialDirectory; // entered after login; none: the server's default
    std::vector<std::string> objects;
    std::string remotePath;
    std::string remoteFolder; // the remote path before its last "/"
    std::string remoteName;   // after it (the whole path without "/")
    std::string localTarget;  // download target folder, ending in "/"
    client::NameFilter filter;
    std::vector<std::string> batchLines;
    std::string directoryName; // -mkcol
    bool listMode = false;     // a download takes only the objects of the list

    std::vector<std::string> errors;       // argument errors, in the order checked
    std::vector<std::string> reports;      // informational lines sent before connecting
    std::vector<std::string> consoleLines; // written to the console without -batch
};

// `programFolder` holds the working files (file.lst, list.txt, the filter lists, batch files).
JobPlan prepareJob(const CommandLine& line, const std::filesystem::path& programFolder);

} // namespace velmora::trenko
