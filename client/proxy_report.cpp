#include "client/proxy_report.hpp"

#include "core/comma_text.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::client {

namespace {

constexpr const char* kTracePrefixes[] = {"", "[ERR] ", "[WRN] ", "[MSG] "};
constexpr const char* kKindNames[] = {"Direct", "Proxy", "Socks"};
constexpr const char* kServerNames[] = {"http", "https", "ftp", "gopher", "socks"};
constexpr const char* kGsettings = "/usr/bin/gsettings";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> result;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        std::string piece(text.substr(0, end));
        piece.erase(0, piece.find_first_not_of(" \t"));
        piece.erase(piece.find_last_not_of(" \t") + 1);
        if (!piece.empty())
            result.push_back(piece);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return result;
}

std::pair<std::string, std::string> splitEntry(std::string_view entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos)
        return {std::string(entry), ""};
    return {std::string(entry.substr(0, colon)), std::string(entry.substr(colon + 1))};
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// A gsettings text value without its quotes: "'manual'" -> "manual".
std::string unquotedSetting(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Standard output of gsettings with these arguments, or nothing when it could not run or failed.
std::optional<std::string> runGsettings(std::vector<std::string> arguments) {
    if (::access(kGsettings, X_OK) != 0)
        return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::string program = kGsettings;
    argv.push_back(program.data());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, kGsettings, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    bool finished = false;
    if (spawned == 0) {
        char buffer[1024];
        // gsettings answers at once; a stuck one is not waited for longer than 5 s.
        pollfd poller{fds[0], POLLIN, 0};
        while (!finished && ::poll(&poller, 1, 5000) > 0) {
            const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
            if (count <= 0)
                finished = true;
            else
                output.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(fds[0]);
    if (spawned != 0)
        return std::nullopt;
    if (!finished)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

} // namespace

std::string proxyHostPort(std::string_view address) {
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    address = address.substr(0, address.find('/'));
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos)
        address.remove_prefix(at + 1);
    return std::string(address);
}

namespace {

std::string percentDecoded(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && core::hexDigitValue(text[i + 1]) >= 0 &&
            core::hexDigitValue(text[i + 2]) >= 0) {
            result.push_back(
                static_cast<char>(core::hexDigitValue(text[i + 1]) * 16 + core::hexDigitValue(text[i + 2])));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// no_proxy: "*", or hosts and domains separated by commas; "example.org" and ".example.org" both
// take in every host of that domain.
bool exemptFromProxy(std::string_view noProxy, std::string_view host) {
    const std::string wanted = lowered(std::string(host));
    for (std::string entry : pieces(noProxy, ',')) {
        entry = lowered(entry);
        if (entry == "*")
            return true;
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (!entry.empty() && (wanted == entry || wanted.ends_with("." + entry)))
            return true;
    }
    return false;
}

} // namespace

std::optional<TProxyAddress> ParseProxyAddress(std::string_view address) {
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        if (lowered(std::string(address.substr(0, scheme))) != "http")
            return std::nullopt;
        address.remove_prefix(scheme + 3);
    }
    address = address.substr(0, address.find('/'));
    TProxyAddress proxy;
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = address.substr(0, at);
        const std::size_t colon = credentials.find(':');
        proxy.User = percentDecoded(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            proxy.Password = percentDecoded(credentials.substr(colon + 1));
        address.remove_prefix(at + 1);
    }
    // The port follows the last ":" outside an IPv6 address in brackets.
    const std::size_t bracket = address.rfind(']');
    const std::size_t colon = address.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view port = address.substr(colon + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || value <= 0 ||
            value > 65535)
            return std::nullopt;
        proxy.Port = value;
        address = address.substr(0, colon);
    }
    if (address.empty())
        return std::nullopt;
    proxy.Host = std::string(address);
    return proxy;
}

std::optional<TProxyAddress> EnvironmentProxy(const EnvironmentReader& environment, bool secure,
                                              std::string_view host) {
    if (!environment)
        return std::nullopt;
    const auto variable = [&environment](const std::string& name, bool upperCaseToo) {
        if (auto value = environment(name); value && !value->empty())
            return *value;
        if (!upperCaseToo)
            return std::string();
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return environment(upper).value_or("");
    };
    if (exemptFromProxy(variable("no_proxy", true), host))
        return std::nullopt;
    // HTTP_PROXY is not read: in a program a web server starts it holds a request's "Proxy:" header.
    std::string address = secure ? variable("https_proxy", true) : variable("http_proxy", false);
    if (address.empty())
        address = variable("all_proxy", true);
    if (address.empty())
        return std::nullopt;
    return ParseProxyAddress(address);
}

TProxyInfo::TProxyInfo(EnvironmentReader environment, DesktopReader desktop)
    : environment_(std::move(environment)), desktop_(std::move(desktop)) {}

void TProxyInfo::AddTrace(TTraceMessageLevel level, const std::string& text) {
    if (level != TTraceMessageLevel::tmlNone && TraceLevel >= level)
        Trace.push_back(kTracePrefixes[static_cast<int>(level)] + text);
}

void TProxyInfo::ReadSettings() {
    ProxyEnabled = BypassLocal = Active = false;
    Exceptions.clear();
    Trace.clear();
    for (TServerSpec& server : servers_) {
        server.Address.clear();
        server.Port.clear();
    }
    Direct = Proxy = AutoURL = Autodetect = false;
    ProxyServer.clear();
    ProxyBypass.clear();
    AutoConfigUrl.clear();
    ScriptUrl.clear();
    Active = true;
    bool read = false;
    switch (AskFor) {
    case TAskFor::afRegistry:
        read = readEnvironment();
        break;
    case TAskFor::afInet:
        read = readDesktop();
        break;
    case TAskFor::afBoth:
        // The desktop's settings while they name a proxy; a desktop without one leaves the proxy
        // of the environment, which programs started from a shell use, to count.
        read = readDesktop() && !Direct;
        if (!read) {
            ProxyServer.clear();
            ProxyBypass.clear();
            read = readEnvironment();
        }
        break;
    }
    if (read) {
        parseProxyServer();
        parseBypass();
    }
}

bool TProxyInfo::readEnvironment() {
    const auto variable = [this](const std::string& name) -> std::string {
        if (!environment_)
            return {};
        if (auto value = environment_(name); value && !value->empty())
            return *value;
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return environment_(upper).value_or("");
    };
    const std::string all = variable("all_proxy");
    const bool allIsSocks = lowered(all).starts_with("socks");
    std::vector<std::string> entries;
    for (const char* name : {"http", "https", "ftp"}) {
        std::string value = variable(std::string(name) + "_proxy");
        if (value.empty() && !allIsSocks)
            value = all;
        if (!value.empty())
            entries.push_back(std::string(name) + "=" + proxyHostPort(value));
    }
    if (allIsSocks)
        entries.push_back("socks=" + proxyHostPort(all));
    for (const std::string& entry : entries)
        ProxyServer += (ProxyServer.empty() ? "" : ";") + entry;
    ProxyEnabled = !entries.empty();
    Proxy = ProxyEnabled;
    Direct = !ProxyEnabled;
    for (const std::string& host : pieces(variable("no_proxy"), ','))
        ProxyBypass += (ProxyBypass.empty() ? "" : ";") + host;
    return true;
}

bool TProxyInfo::readDesktop() {
    const auto settings = desktop_ ? desktop_() : std::nullopt;
    if (!settings) {
        AddTrace(TTraceMessageLevel::tmlWarning,
                 "Loading of gsettings org.gnome.system.proxy failed: error 2 (No such file or directory)");
        return false;
    }
    const auto value = [&settings](std::string_view key) {
        for (const auto& [name, text] : *settings)
            if (name == key)
                return text;
        return std::string();
    };
    const std::string mode = value("mode");
    Direct = mode == "none" || mode.empty();
    Proxy = mode == "manual";
    AutoConfigUrl = value("autoconfig-url");
    AutoURL = mode == "auto" && !AutoConfigUrl.empty();
    Autodetect = mode == "auto" && AutoConfigUrl.empty();
    if (Proxy) {
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string host = proxyHostPort(value(std::string(kServerNames[i]) + ".host"));
            const std::string port = value(std::string(kServerNames[i]) + ".port");
            if (!host.empty())
                ProxyServer += (ProxyServer.empty() ? "" : ";") + std::string(kServerNames[i]) + "=" + host +
                               (port.empty() || port == "0" ? "" : ":" + port);
        }
    }
    for (const std::string& host : core::splitCommaText(value("ignore-hosts")))
        ProxyBypass += (ProxyBypass.empty() ? "" : ";") + host;
    if (AutoURL)
        ScriptUrl = AutoConfigUrl;
    if (!ScriptUrl.empty())
        AddTrace(TTraceMessageLevel::tmlMessage, "The automatic configuration script '" + ScriptUrl +
                                                     "' is not loaded: scripts are never run here");
    ProxyEnabled = Proxy;
    return true;
}

void TProxyInfo::parseProxyServer() {
    if (ProxyServer.empty())
        return;
    if (ProxyServer.find('=') == std::string::npos) {
        const auto [address, port] = splitEntry(ProxyServer);
        for (TServerSpec& server : servers_)
            server = {1, address, port};
        return;
    }
    const std::vector<std::string> settings = pieces(ProxyServer, ';');
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        std::string found;
        for (const std::string& setting : settings) {
            const std::size_t equals = setting.find('=');
            if (equals != std::string::npos && lowered(setting.substr(0, equals)) == kServerNames[i]) {
                found = setting.substr(equals + 1);
                break;
            }
        }
        if (found.empty()) {
            servers_[i] = {0, "", ""};
        } else {
            const auto [address, port] = splitEntry(found);
            servers_[i] = {1, address, port};
        }
    }
}

void TProxyInfo::parseBypass() {
    const std::vector<std::string> hosts = pieces(ProxyBypass, ';');
    for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) {
        if (lowered(*it) == "<local>")
            BypassLocal = true;
        else
            Exceptions.push_back(*it);
    }
}

void ProxyReport(std::ostream& out, TAskFor source, const EnvironmentReader& environment,
                 const DesktopReader& desktop) {
    out << "Ondrix WebDav command-line client Version 1.22\n"
        << "Made by Brastel for the Ondrix Velmora suite\n\n"
        << "Receiving proxy info...\n";
    TProxyInfo info(environment, desktop);
    info.TraceLevel = TTraceMessageLevel::tmlMessage;
    info.AskFor = source;
    info.ReadSettings();
    const auto yesNo = [](bool value) {
        return value ? "yes" : "no";
    };
    const auto yesNoBlank = [](bool value) {
        return value ? "yes" : "no ";
    };
    out << "System HTTP proxy settings\n---------    Values    --------\n\n"
        << "Proxy enabled:              " << yesNo(info.ProxyEnabled) << "\n"
        << "Bypass local addresses:     " << yesNoBlank(info.BypassLocal) << "\n"
        << "Active:                     " << yesNoBlank(info.Active) << "\n\n"
        << "Proxy types\n\n"
        << padded("Direct:", 28) << yesNo(info.Direct) << "\n"
        << padded("Proxy:", 28) << yesNo(info.Proxy) << "\n"
        << padded("AutoURL:", 28) << yesNo(info.AutoURL) << "\n"
        << padded("Autodetect:", 28) << yesNo(info.Autodetect) << "\n\n"
        << "---------  Proxy list  --------\n";
    const std::pair<const char*, std::size_t> titles[] = {
        {"HTTP", 27}, {"HTTPS", 28}, {"FTP", 26}, {"Gopher", 29}, {"Socks", 28}};
    for (std::size_t i = 0; i < 5; ++i) {
        const TServerSpec server = info.ServerEntry(i);
        out << padded(titles[i].first, titles[i].second) << "\n"
            << padded("Address:", 27) << server.Address << "\n"
            << padded("Port:", 27) << server.Port << "\n"
            << padded("Kind:", 27) << kKindNames[server.Kind < 3 ? server.Kind : 0] << "\n";
    }
    out << "\n---------  Exceptions  --------\n";
    if (info.Exceptions.empty())
        out << "none\n";
    for (const std::string& exception : info.Exceptions)
        out << exception << "\n";
    out << "\n---------  Trace log   --------\n";
    for (const std::string& line : info.Trace)
        out << line << "\n";
    out << "\n... done\n" << std::flush;
}

std::optional<std::vector<std::pair<std::string, std::string>>> readGnomeProxySettings() {
    const auto read = [](const std::string& schema, const std::string& key) {
        return runGsettings({"get", schema, key});
    };
    const auto mode = read("org.gnome.system.proxy", "mode");
    if (!mode)
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> settings = {{"mode", unquotedSetting(*mode)}};
    if (const auto url = read("org.gnome.system.proxy", "autoconfig-url"))
        settings.emplace_back("autoconfig-url", unquotedSetting(*url));
    if (const auto hosts = read("org.gnome.system.proxy", "ignore-hosts")) {
        // "['localhost', '127.0.0.0/8']" -> "localhost,127.0.0.0/8"
        std::string list;
        for (const std::string& item : core::splitCommaText(*hosts)) {
            std::string host = item;
            std::erase_if(host, [](char c) { return c == '[' || c == ']' || c == '\''; });
            if (!host.empty())
                list += (list.empty() ? "" : ",") + host;
        }
        settings.emplace_back("ignore-hosts", list);
    }
    for (const char* server : kServerNames) {
        if (std::string(server) == "gopher")
            continue;
        const std::string schema = "org.gnome.system.proxy." + std::string(server);
        if (const auto host = read(schema, "host"))
            settings.emplace_back(std::string(server) + ".host", unquotedSetting(*host));
        if (const auto port = read(schema, "port"))
            settings.emplace_back(std::string(server) + ".port", unquotedSetting(*port));
    }
    return settings;
}

} // namespace velmora::client
