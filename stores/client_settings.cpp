/*
 * Builds ClientSettings from the registry's connect, proxy and extension-table keys. Each number
 * is checked against its range, and a value that is missing or out of range keeps the struct's
 * default.
 */
#include "stores/client_settings.hpp"

#include "stores/registry_keys.hpp"

namespace velmora::stores {

namespace {

// Each value name under the key becomes a pair's name, and its text becomes the pair's value. A
// missing key gives an empty table.
TDualList readExtensionTable(platform::RegistryStore& store, std::string_view key) {
    TDualList table;
    for (const auto& name : store.valueNames(key).value_or(std::vector<std::string>{}))
        table.Append(name, store.readText(key, name, ""));
    return table;
}

} // namespace

ClientSettings readClientSettings(platform::RegistryStore& store) {
    ClientSettings settings;
    // These are read first because decoding the proxy password below needs them.
    settings.scramble = readScrambleConstants(store);
    settings.passive = store.readBool(kConnectKey, "Passive", false);
    settings.useMlsd = store.readBool(kConnectKey, kUseMlsdValue, true);
    // Only 0 to 2 are taken: a stored 3 leaves tlsMode at 0.
    if (const auto tls = store.readInteger(kConnectKey, kTlsValue); tls && *tls >= 0 && *tls <= 2)
        settings.tlsMode = static_cast<int>(*tls);
    settings.tlsCaFile = store.readText(kConnectKey, kTlsCaFileValue, "");
    // The value must be 1 to 86399 seconds; otherwise inactivitySeconds stays empty.
    if (const auto timeout = store.readInteger(kConnectKey, "Timeout");
        timeout && *timeout > 0 && *timeout < 86400)
        settings.inactivitySeconds = static_cast<int>(*timeout);
    // 0 is accepted and turns the check off. The upper bound keeps the value within int.
    if (const auto limit = store.readInteger(kConnectKey, "LowSpeedLimit");
        limit && *limit >= 0 && *limit < (1LL << 31))
        settings.lowSpeedLimit = static_cast<int>(*limit);
    if (const auto time = store.readInteger(kConnectKey, "LowSpeedTime"); time && *time > 0 && *time < 86400)
        settings.lowSpeedSeconds = static_cast<int>(*time);

    const auto type = store.readInteger(kProxyKey, "Type").value_or(0);
    // A type of 0, or one outside 1 to 5, leaves the whole proxy at its defaults, and no other
    // proxy value is read.
    if (type > 0 && type <= 5) {
        settings.proxy.type = static_cast<int>(type);
        settings.proxy.server = store.readText(kProxyKey, "Name", "");
        settings.proxy.user = store.readText(kProxyKey, "User", "");
        // The stored text passes through ScramblePassword with the constants read above.
        settings.proxy.password =
            ScramblePassword(store.readText(kProxyKey, "Password", ""), settings.scramble);
        // A port outside 1 to 65535 keeps 21.
        if (const auto port = store.readInteger(kProxyKey, "Port"); port && *port > 0 && *port <= 65535)
            settings.proxy.port = static_cast<std::uint16_t>(*port);
    }
    settings.asciiTable = readExtensionTable(store, kAsciiKey);
    settings.binaryTable = readExtensionTable(store, kBinaryKey);
    return settings;
}

} // namespace velmora::stores
