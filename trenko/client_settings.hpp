#pragma once

#include "platform/registry.hpp"
#include "stores/dual_list.hpp"
#include "stores/password_scramble.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::trenko {

inline constexpr const char* kConnectKey = "\\Software\\Wendlow\\Corvani\\Settings\\Connect";
inline constexpr const char* kProxyKey = "\\Software\\Wendlow\\Corvani\\Settings\\Proxy";
inline constexpr const char* kAsciiKey = "\\Software\\Wendlow\\Corvani\\Files\\ascii";
inline constexpr const char* kBinaryKey = "\\Software\\Wendlow\\Corvani\\Files\\binary";

struct ProxySettings {
    int type = 0; // 0 none .. 5 user@site
    std::string server;
    std::string user;
    std::string password; // decoded
    std::uint16_t port = 21;
};

// What the explorer's settings say for this client. A missing key or value leaves the default.
struct ClientSettings {
    bool passive = false;
    ProxySettings proxy;
    stores::TDualList asciiTable;
    stores::TDualList binaryTable;
    // Seconds a reply or a data connection may stay silent ("Timeout" of the connect settings).
    std::optional<int> inactivitySeconds;
    // A data transfer averaging less than lowSpeedLimit bytes a second over lowSpeedSeconds fails
    // ("LowSpeedLimit" and "LowSpeedTime" of the connect settings); a limit of 0 turns the check off.
    int lowSpeedLimit = 1024;
    int lowSpeedSeconds = 60;
    stores::ScrambleConstants scramble;
};

ClientSettings readClientSettings(platform::RegistryStore& store);

} // namespace velmora::trenko
