#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::platform {
class RegistryStore;
}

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

// The settings read from the registry once at start. Each is set only when its value exists.
struct RegistrySettings {
    bool useProxy = false;
    std::string proxy;
    std::string proxyPort = "80";
    std::string skipHosts = "127.0.0.1;localhost";
    std::string proxyUser;
    std::string proxyPassword;
    int defaultPort = 80;
    // A request whose transfer stays below lowSpeedLimit bytes a second for lowSpeedSeconds fails
    // ("LowSpeedLimit", "LowSpeedTime"; a limit of 0 turns the check off); an answer kept in memory may be
    // at most maxAnswerBytes long ("MaxAnswerSize"). All three under kTcpIpKey.
    std::int64_t lowSpeedLimit = 1024;
    std::int64_t lowSpeedSeconds = 60;
    std::int64_t maxAnswerBytes = std::int64_t{256} * 1024 * 1024;
    // The certificate authorities that HTTPS servers are verified with ("CaFile" under kTcpIpKey);
    // empty: the system's.
    std::string caFile;
};

RegistrySettings readRegistrySettings(platform::RegistryStore& store);
RegistrySettings readRegistrySettings(const std::filesystem::path& registryFile);

inline constexpr const char* kProxyConfigurationKey = "Software\\Brastel\\RedOzeRuzar\\Configuration";
inline constexpr const char* kProxyAuthorisationKey = "Software\\Brastel\\RedOzeRuzar\\Authorisation";
inline constexpr const char* kTcpIpKey = "Software\\Brastel\\TCPIP\\";

} // namespace velmora::pluvik
