#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::platform {
class RegistryStore;
}

namespace velmora::stores {

// The settings the WebDAV client reads from the registry once at start. Each is set only when its
// value exists.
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

} // namespace velmora::stores
