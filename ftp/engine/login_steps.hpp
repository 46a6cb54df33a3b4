#pragma once

#include "ftp/listing/server_type.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ftp {

enum class TMFtpProxyType : std::uint8_t {
    proxyNone,
    proxyHost,
    proxyHostUser,
    proxyOpen,
    proxySite,
    proxyUserSite
};

// What a login step sends after its verb.
enum class LoginArgument {
    User,
    Password,
    Account,
    ProxyUser,
    ProxyPassword,
    TargetHost,   // "host"
    HostBangUser, // "host!user" or "host:port!user"
    UserAtHost,   // "user@host" or "user@host:port"
};

// One command of a login dialogue. A step marked onlyWhenAsked is sent only when the reply to the step
// before it asked for more (3xx); after a 2xx it is skipped.
struct LoginStep {
    std::string_view verb;
    LoginArgument argument;
    bool onlyWhenAsked;
    std::string_view acceptedClasses; // first reply characters that move on
    int errorWhenRefused;
};

// The login dialogue of each proxy scheme, from the first command to the last credential.
std::span<const LoginStep> loginSteps(TMFtpProxyType proxy);

// "host", or "host:port" when the port is not 21; an IPv6 address in brackets ("[::1]:2121").
std::string hostWithPort(const std::string& host, std::uint16_t port);

// The listing style named by a SYST reply ("215 UNIX Type: L8" gives ftpstUNIX); ftpstDefault for a
// refusal (5xx) or an unknown system.
TMFtpServerType serverTypeFromSystReply(std::string_view reply);

} // namespace velmora::ftp
