#pragma once

// Real FTP servers on 127.0.0.1, started and stopped through tests/servers/ftp-server.sh.

#include "support/shell.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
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

// A certificate authority, and a server certificate it signed for the address 127.0.0.1 alone; a second
// authority that signed nothing here.
// Bytes of a fixed pseudo-random sequence: the same seed gives the same bytes.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

inline bool makeCertificates(const std::filesystem::path& folder, std::string& output) {
    const std::string f = shellQuoted(folder.string());
    const std::string command =
        "set -e; cd " + f +
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=velmora "
        "test CA'"
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.crt -days 2 "
        "-subj '/CN=another CA'"
        "; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'"
        "; printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' "
        "> server.ext"
        "; openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile server.ext; chmod 0644 server.key 2>&1";
    return runShell(command + " 2>&1", &output) == 0;
}

class RunningServer {
public:
    // Starts KIND in a fresh folder below base, with ftp-server.sh's `options` (such as "--ipv6"); on
    // failure error() says why.
    RunningServer(const std::string& kind, const std::filesystem::path& base, const std::string& options = "")
        : instance_(base / (kind + instanceSuffix(options))) {
        std::filesystem::remove_all(instance_);
        const auto script = sourceDir() / "tests/servers/ftp-server.sh";
        const std::string command = shellQuoted(script.string()) + " start " + kind + " " +
                                    shellQuoted(instance_.string()) + " --watch " +
                                    std::to_string(::getpid()) + " " + options + " 2>&1";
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
    // "-ipv6" for "--ipv6", "-tls" for "--tls DIR": servers of one kind with other options get folders of
    // their own.
    static std::string instanceSuffix(const std::string& options) {
        const auto first = options.find_first_not_of('-');
        return first == std::string::npos ? std::string()
                                          : "-" + options.substr(first, options.find(' ') - first);
    }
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
