#pragma once

#include "platform/registry.hpp"
#include "stores/dual_list.hpp"
#include "stores/password_scramble.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::stores {

struct ProxySettings {
    int type = 0; // 0 none .. 5 user@site
    std::string server;
    std::string user;
    std::string password; // decoded
    std::uint16_t port = 21;
};

// What the explorer's settings say for the FTP client. A missing key or value leaves the default.
struct ClientSettings {
    bool passive = false;
    ProxySettings proxy;
    TDualList asciiTable;
    TDualList binaryTable;
    // Seconds a reply or a data connection may stay silent ("Timeout" of the connect settings).
    std::optional<int> inactivitySeconds;
    // A data transfer averaging less than lowSpeedLimit bytes a second over lowSpeedSeconds fails
    // ("LowSpeedLimit" and "LowSpeedTime" of the connect settings); a limit of 0 turns the check off.
    int lowSpeedLimit = 1024;
    int lowSpeedSeconds = 60;
    // List with MLSD where the server offers it ("UseMlsd" of the connect settings).
    bool useMlsd = true;
    // FTP over TLS: 0 never, 1 when offered, 2 required ("Tls"); the CA file to verify with ("TlsCaFile",
    // empty for the system's store).
    int tlsMode = 0;
    std::string tlsCaFile;
    ScrambleConstants scramble;
};

ClientSettings readClientSettings(platform::RegistryStore& store);

} // namespace velmora::stores
