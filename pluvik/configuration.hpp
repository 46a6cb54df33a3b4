#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::pluvik {

// The settings a configuration file holds, with the defaults used for missing keys.
struct DavConfiguration {
    std::string host = "127.0.0.1";
    std::string user;
    std::string password;
    std::string root;
    int port = 80;
    bool secure = false;
    std::string currentDir;
    std::string proxy;
    std::string proxyPort = "80";
    std::string proxyUser;
    std::string proxyPassword;
    std::string skipHosts = "localhost";
    std::int64_t lockTime = 410000000;
    bool acceptCookies = false;
    int verboseLevel = 0;
};

struct ConfigurationRead {
    DavConfiguration values;
    // Passwords count only when the file holds them: saved files never do, hand-written ones may.
    bool hasPassword = false;
    bool hasProxyPassword = false;
    std::string error; // empty on success
};

// Reads a configuration file; `defaults` gives nothing: every missing key takes the file default.
ConfigurationRead readConfiguration(const std::filesystem::path& file);

// Writes every key but the two passwords, replacing the file as a whole; the file is private to
// the user (0600). Returns an error text, empty on success.
std::string writeConfiguration(const std::filesystem::path& file, const DavConfiguration& values);

} // namespace velmora::pluvik
