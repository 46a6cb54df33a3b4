#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmora::client {

// Which source the proxy report reads: the environment of the process (in the place of the
// registry source), the desktop's proxy settings (in the place of the system query), or the
// desktop and, when that cannot be read, the environment.
enum class TAskFor { afRegistry = 0, afInet = 1, afBoth = 2 };

enum class TTraceMessageLevel { tmlNone = 0, tmlError = 1, tmlWarning = 2, tmlMessage = 3 };

struct TServerSpec {
    std::uint8_t Kind = 0; // 0 Direct, 1 Proxy, 2 Socks
    std::string Address;
    std::string Port;
};

using EnvironmentReader = std::function<std::optional<std::string>(const std::string&)>;
// Desktop settings as key/value pairs ("mode", "autoconfig-url", "ignore-hosts", "http.host",
// "http.port", "https.host", ...); nothing when they cannot be read.
using DesktopReader = std::function<std::optional<std::vector<std::pair<std::string, std::string>>>()>;

// Reads the proxy configuration the way the desktop and the shell see it. Credentials written
// into a proxy address are never kept; an automatic configuration script is never fetched.
class TProxyInfo {
public:
    TProxyInfo(EnvironmentReader environment, DesktopReader desktop);

    TAskFor AskFor = TAskFor::afBoth;
    TTraceMessageLevel TraceLevel = TTraceMessageLevel::tmlError;

    void ReadSettings();
    TServerSpec ServerEntry(std::size_t index) const { return servers_.at(index); }
    void AddTrace(TTraceMessageLevel level, const std::string& text);

    bool ProxyEnabled = false;
    bool BypassLocal = false;
    bool Active = false;
    bool Direct = false, Proxy = false, AutoURL = false, Autodetect = false;
    std::string ProxyServer;
    std::string ProxyBypass;
    std::string AutoConfigUrl;
    std::string ScriptUrl;
    std::vector<std::string> Exceptions;
    std::vector<std::string> Trace;

private:
    bool readEnvironment();
    bool readDesktop();
    void parseProxyServer();
    void parseBypass();

    EnvironmentReader environment_;
    DesktopReader desktop_;
    std::array<TServerSpec, 5> servers_{};
};

// "host:port" of a proxy address such as "http://user:secret@host:3128/": the scheme, the
// credentials and any path left out.
std::string proxyHostPort(std::string_view address);

// An HTTP proxy as an address names it.
struct TProxyAddress {
    std::string Host; // an IPv6 address keeps its brackets
    int Port = 1080;  // libcurl's default for a proxy
    std::string User; // percent-escapes decoded
    std::string Password;
};

// The parts of "[http://][user[:password]@]host[:port][/...]"; nothing when the address names
// another kind of proxy (https://, socks5://, ...), no host, or a port that is no number.
std::optional<TProxyAddress> ParseProxyAddress(std::string_view address);

// The proxy the environment names for a request to `host`, as programs on libcurl read it:
// https_proxy (secure) or http_proxy, else all_proxy, upper-case names beside lower-case ones (but
// not HTTP_PROXY); nothing when none is set or no_proxy exempts the host.
std::optional<TProxyAddress> EnvironmentProxy(const EnvironmentReader& environment, bool secure,
                                              std::string_view host);

// The proxy report on `out`.
void ProxyReport(std::ostream& out, TAskFor source, const EnvironmentReader& environment,
                 const DesktopReader& desktop);

// The desktop settings from gsettings (org.gnome.system.proxy), run from an argument vector.
std::optional<std::vector<std::pair<std::string, std::string>>> readGnomeProxySettings();

} // namespace velmora::client
