#pragma once

// Real FTP servers on 127.0.0.1, started and stopped through tests/servers/ftp-server.sh.

#include "support/shell.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace velmora::ftp::testing {

// The source tree: $VELMORA_SOURCE_DIR, else three folders above this program
// (build/<preset>/tests/<program>).
inline std::filesystem::path sourceDir() {
    if (const char* fromEnvironment = std::getenv("VELMORA_SOURCE_DIR"))
        return fromEnvironment;
    return std::filesystem::read_symlink("/proc/self/exe")
        .parent_path()
        .parent_path()
        .parent_path()
        .parent_path();
}

using velmora::testing::runShell;
using velmora::testing::sha256;
using velmora::testing::shellQuoted;

class RunningServer {
public:
    // Starts KIND in a fresh folder below base; on failure error() says why.
    RunningServer(const std::string& kind, const std::filesystem::path& base) : instance_(base / kind) {
        std::filesystem::remove_all(instance_);
        const auto script = sourceDir() / "tests/servers/ftp-server.sh";
        const std::string command = shellQuoted(script.string()) + " start " + kind + " " +
                                    shellQuoted(instance_.string()) + " --watch " +
                                    std::to_string(::getpid()) + " 2>&1";
        std::string output;
        const int status = runShell(command, &output);
        if (status != 0) {
            error_ = "cannot start " + kind + " (" + command + "): " + output;
            return;
        }
        std::ifstream env(instance_ / "env");
        for (std::string line; std::getline(env, line);)
            if (auto equals = line.find('='); equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
        if (values_["PORT"].empty())
            error_ = "no PORT in " + (instance_ / "env").string() + ": " + output;
    }
    ~RunningServer() {
        runShell(shellQuoted((sourceDir() / "tests/servers/ftp-server.sh").string()) + " stop " +
                 shellQuoted(instance_.string()) + " >/dev/null 2>&1");
    }
    const std::string& error() const { return error_; }
    std::string value(const std::string& key) const {
        auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(value("PORT"))); }
    std::filesystem::path root() const { return value("ROOT"); }

private:
    std::filesystem::path instance_;
    std::map<std::string, std::string> values_;
    std::string error_;
};

} // namespace velmora::ftp::testing
