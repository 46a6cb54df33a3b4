/*
 * Holds the fixed login dialogue of each proxy scheme as constant step arrays and hands out the
 * right one by proxy type; it also formats a host with its port and maps a SYST reply to a listing
 * style. Every dialogue ends with USER, then PASS and ACCT, and the last two are sent only when
 * the server asks for more. The arrays have static storage, so the span loginSteps() returns stays
 * valid for the whole program.
 */
#include "ftp/engine/login_steps.hpp"

#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp_codes.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::ftp {

namespace {

using A = LoginArgument;

// USER is never skipped; a reply starting with 2 (logged in) or 3 (more wanted) moves on, and
// anything else fails with access denied.
constexpr LoginStep user(LoginArgument argument) {
    return {"USER", argument, false, "23", kErrAccessDenied};
}
// PASS and ACCT follow only when the server asks for them (3xx).
constexpr LoginStep kPass{"PASS", A::Password, true, "23", kErrAccessDenied};
// ACCT accepts only 2xx because it is the last step of every dialogue, so no later step could
// answer a further 3xx.
constexpr LoginStep kAcct{"ACCT", A::Account, true, "2", kErrAccessDenied};

// Direct login: the user name goes to the server as given.
constexpr std::array kNone{user(A::User), kPass, kAcct};
// Some gateways answer HOST with 220 rather than 3xx: both move on.
constexpr std::array kHost{LoginStep{"HOST", A::TargetHost, false, "23", kErrServerDown}, user(A::User),
                           kPass, kAcct};
// The target host travels inside the USER argument, so the proxy needs no command of its own
// before the login.
constexpr std::array kHostUser{user(A::HostBangUser), kPass, kAcct};
constexpr std::array kOpen{LoginStep{"OPEN", A::TargetHost, false, "2", kErrServerDown}, user(A::User), kPass,
                           kAcct};
// The proxy first takes its own user and password, and that PASS must get 2xx; then SITE names the
// target and the target's own login follows.
constexpr std::array kSite{user(A::ProxyUser),
                           LoginStep{"PASS", A::ProxyPassword, true, "2", kErrAccessDenied},
                           LoginStep{"SITE", A::TargetHost, false, "2", kErrUnexpectedReply},
                           user(A::User),
                           kPass,
                           kAcct};
constexpr std::array kUserSite{user(A::UserAtHost), kPass, kAcct};

} // namespace

// A value the switch does not list, proxyNone included, falls through to the direct login.
std::span<const LoginStep> loginSteps(TMFtpProxyType proxy) {
    switch (proxy) {
    case TMFtpProxyType::proxyHost:
        return kHost;
    case TMFtpProxyType::proxyHostUser:
        return kHostUser;
    case TMFtpProxyType::proxyOpen:
        return kOpen;
    case TMFtpProxyType::proxySite:
        return kSite;
    case TMFtpProxyType::proxyUserSite:
        return kUserSite;
    case TMFtpProxyType::proxyNone:
        break;
    }
    return kNone;
}

// Brackets keep an IPv6 address's colons apart from the port: "::1" with 2121 gives "[::1]:2121",
// while "ftp.host" with 21 stays "ftp.host".
std::string hostWithPort(const std::string& host, std::uint16_t port) {
    const std::string shown = isNumericIPv6(host) ? "[" + host + "]" : host;
    return port == 21 ? shown : shown + ":" + std::to_string(port);
}

// The match is a plain substring search, so any reply that contains a known system name selects
// that style.
TMFtpServerType serverTypeFromSystReply(std::string_view reply) {
    using T = TMFtpServerType;
    if (!reply.empty() && reply[0] == '5')
        return T::ftpstDefault;
    // The first four characters (the code and its blank) are skipped and at most 99 are read, then
    // upper-cased so case does not matter: "215 UNIX Type: L8" gives "UNIX TYPE: L8".
    std::string system(reply.size() > 4 ? reply.substr(4, 99) : std::string_view());
    std::transform(system.begin(), system.end(), system.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto has = [&](std::string_view text) {
        return system.find(text) != std::string::npos;
    };
    struct Rule {
        std::string_view text;
        T type;
    };
    // The first rule found wins, so a text that names both UNIX and BSD gives ftpstUNIX.
    static constexpr std::array rules{
        Rule{"UNIX", T::ftpstUNIX},
        Rule{"BSD", T::ftpstBSD},
        Rule{"SUNOS", T::ftpstSunOS},
        Rule{"CLIX", T::ftpstClix},
        Rule{"ULTRIX", T::ftpstULTRIX},
        Rule{"MVS", T::ftpstMVS},
        Rule{"QVT", T::ftpstQVT},
        Rule{"NCSA", T::ftpstNCSA},
        Rule{"WFTPD", T::ftpstWFTPD},
        Rule{"WINDOWS_NT", T::ftpstIIS},
        Rule{"CHAMELEON", T::ftpstChameleon},
    };
    for (const auto& rule : rules)
        if (has(rule.text))
            return rule.type;
    // VMS is tested before VM because every text containing VMS also contains VM.
    if (has("VMS"))
        return has("MULTINET") ? T::ftpstVmsMultinet : T::ftpstVmsUcx;
    if (has("VM"))
        return has("VPS") ? T::ftpstVMVPS : T::ftpstVM;
    return T::ftpstDefault;
}

} // namespace velmora::ftp
