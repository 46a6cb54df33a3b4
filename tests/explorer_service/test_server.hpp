#pragma once

// A server of tests/servers on 127.0.0.1, started for one test and stopped at its end.

#include "support/shell.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::explorer::testing {

using velmora::testing::runShell;
using velmora::testing::shellQuoted;

// One server of tests/servers, stopped at the end.
class Server {
public:
    Server(std::string script, const std::vector<std::string>& arguments,
           const std::filesystem::path& instance)
        : script_(std::string(SOURCE_DIR) + "/tests/servers/" + std::move(script)), instance_(instance) {
        std::string command = shellQuoted(script_) + " start";
        for (const std::string& argument : arguments)
            command += " " + shellQuoted(argument);
        command += " --watch " + std::to_string(::getpid()) + " 2>&1";
        std::string output;
        status_ = runShell(command, &output);
        if (status_ != 0) {
            error_ = output;
            return;
        }
        std::ifstream env(instance_ / "env");
        for (std::string line; std::getline(env, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ~Server() {
        runShell(shellQuoted(script_) + " stop " + shellQuoted(instance_.string()) + " >/dev/null 2>&1");
    }
    // 77: the server cannot run here (the test is skipped); anything else non-zero is a failure.
    int status() const { return status_; }
    const std::string& error() const { return error_; }
    std::string operator[](const std::string& key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }

private:
    std::string script_;
    std::filesystem::path instance_;
    int status_ = 0;
    std::string error_;
    std::map<std::string, std::string> values_;
};

} // namespace velmora::explorer::testing
