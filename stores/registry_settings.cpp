/*
 * Reads the WebDAV client's startup settings into a RegistrySettings that starts from the struct's
 * defaults, overriding a field only when its stored value passes its check. The path overload
 * opens an existing registry file without creating one and returns the plain defaults when the
 * path is empty or the open fails.
 */
#include "stores/registry_settings.hpp"

#include "platform/registry.hpp"
#include "stores/registry_keys.hpp"

#include <limits>

namespace velmora::stores {

namespace {

// Narrows a 64-bit registry integer to int, returning the fallback instead of truncating; a stored
// 5000000000, for example, gives 80.
int clampedInt(std::int64_t value, int fallback) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}

} // namespace

RegistrySettings readRegistrySettings(platform::RegistryStore& store) {
    RegistrySettings settings;
    settings.useProxy = store.readBool(kProxyConfigurationKey, "UseProxy", false);
    // The proxy values are read only while UseProxy is on; otherwise proxy, proxyUser and
    // proxyPassword stay empty and proxyPort and skipHosts keep their defaults.
    if (settings.useProxy) {
        settings.proxy = store.readText(kProxyConfigurationKey, "Server", "");
        settings.proxyPort = store.readText(kProxyConfigurationKey, "Port", settings.proxyPort);
        settings.skipHosts = store.readText(kProxyConfigurationKey, "IgnoredHosts", settings.skipHosts);
        settings.proxyUser = store.readText(kProxyAuthorisationKey, "Username", "");
        settings.proxyPassword = store.readText(kProxyAuthorisationKey, "Password", "");
    }
    settings.defaultPort = clampedInt(store.readInteger(kTcpIpKey, "DefPort", 80), 80);
    // Accepts 0 up to 2^31 - 1; a negative or larger value keeps 1024.
    if (const auto limit = store.readInteger(kTcpIpKey, "LowSpeedLimit");
        limit && *limit >= 0 && *limit < (1LL << 31))
        settings.lowSpeedLimit = *limit;
    // Only 1 to 86399 seconds are taken; 0 or a full day keeps 60.
    if (const auto time = store.readInteger(kTcpIpKey, "LowSpeedTime"); time && *time > 0 && *time < 86400)
        settings.lowSpeedSeconds = *time;
    if (const auto size = store.readInteger(kTcpIpKey, "MaxAnswerSize"); size && *size > 0)
        settings.maxAnswerBytes = *size;
    settings.caFile = store.readText(kTcpIpKey, "CaFile", "");
    return settings;
}

RegistrySettings readRegistrySettings(const std::filesystem::path& registryFile) {
    platform::RegistryStore store;
    platform::RegistryOptions options;
    options.createIfMissing = false;
    if (registryFile.empty() || !store.open(registryFile, options).ok())
        return {};
    return readRegistrySettings(store);
}

} // namespace velmora::stores
