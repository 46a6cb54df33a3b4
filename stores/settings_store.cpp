/*
 * Reads and writes the explorer's interface, connection, FTP proxy and WebDAV settings and the two
 * file-type tables, each against its own registry key, and converts mask lists between a
 * ";"-joined line and a text file with one mask per CRLF line. Readers start from the struct
 * defaults and replace only values the store returns. Writers go through Writes, which still
 * attempts every later value after a failed one and reports the first error. The file-type tables
 * are replaced whole, and an empty table removes its key.
 */
#include "stores/settings_store.hpp"

#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "stores/registry_keys.hpp"

#include <fstream>

namespace velmora::stores {

namespace {

// Collects the first failure of a run of writes and goes on with the rest.
class Writes {
public:
    // key_ is a string_view, so the text it is given must outlive the object; every caller here
    // passes a key constant.
    Writes(platform::RegistryStore& store, std::string_view key) : store_(store), key_(key) {}

    void integer(std::string_view name, std::int64_t value) { keep(store_.writeInteger(key_, name, value)); }
    // Booleans go to the registry as the integers 1 and 0.
    void flag(std::string_view name, bool value) { integer(name, value ? 1 : 0); }
    void text(std::string_view name, std::string_view value) { keep(store_.writeText(key_, name, value)); }
    // Later writes go to the new key; an error already collected is kept.
    void key(std::string_view key) { key_ = key; }
    // An empty error means every write of the run succeeded.
    SettingsResult result() const { return {error_}; }

private:
    // Only the first failure is kept, so the message names the earliest value that could not be
    // written.
    void keep(const platform::RegistryResult& result) {
        if (!result.ok() && error_.empty())
            error_ = result.error;
    }

    platform::RegistryStore& store_;
    std::string_view key_;
    std::string error_;
};

// One entry per value name under the key, its data read as text ("" when unreadable); a missing
// key gives an empty table.
std::vector<FileTypeEntry> readTable(platform::RegistryStore& store, std::string_view key) {
    std::vector<FileTypeEntry> table;
    for (const std::string& name : store.valueNames(key).value_or(std::vector<std::string>{}))
        table.push_back({name, store.readText(key, name, "")});
    return table;
}

SettingsResult writeTable(platform::RegistryStore& store, std::string_view key,
                          const std::vector<FileTypeEntry>& table) {
    // An empty table is kept as no key at all: the key is deleted when present, and nothing is
    // done when it is absent.
    if (table.empty()) {
        if (!store.keyExists(key))
            return {};
        return {store.deleteKey(key).error};
    }
    std::vector<platform::NamedValue> values;
    for (const FileTypeEntry& entry : table)
        values.push_back({entry.extension, entry.data});
    // The key is replaced with exactly these values, so an extension dropped from the table is
    // dropped from the registry too.
    return {store.replaceKey(key, values).error};
}

} // namespace

InterfaceSettings readInterfaceSettings(platform::RegistryStore& store) {
    const std::string_view key = kInterfaceKey;
    InterfaceSettings settings;
    settings.StatusBar = store.readBool(key, "StatusBar", settings.StatusBar);
    settings.AlwaysOnTop = store.readBool(key, "AlwaysOnTop", settings.AlwaysOnTop);
    settings.ProgressOnTop = store.readBool(key, "ProgressOnTop", settings.ProgressOnTop);
    settings.ShowMessages = store.readBool(key, "ShowMessages", settings.ShowMessages);
    settings.VerboseLevel = store.readInteger(key, "VerboseLevel", settings.VerboseLevel);
    // Theme is read without a default and stays unset when absent; the writer then leaves the
    // stored value alone.
    settings.Theme = store.readText(key, "Theme");
    settings.RemoveKeys = store.readBool(key, "RemoveKeys", settings.RemoveKeys);
    settings.ProgressMode = store.readInteger(key, "ProgressMode", settings.ProgressMode);
    settings.DblClickMode = store.readInteger(key, "DblClickMode", settings.DblClickMode);
    // Only the low 8 bits are kept, so a stored 0x1FF reads as 0xFF.
    settings.ThumbExtensions = store.readInteger(key, "ThumbExtensions", settings.ThumbExtensions) & 0xFF;
    settings.ThumbLimitSize = store.readBool(key, "ThumbLimitSize", settings.ThumbLimitSize);
    settings.ThumbLimitSizeValue =
        store.readInteger(key, "ThumbLimitSizeValue", settings.ThumbLimitSizeValue);
    settings.ThumbLimitCount = store.readBool(key, "ThumbLimitCount", settings.ThumbLimitCount);
    settings.ThumbLimitCountValue =
        store.readInteger(key, "ThumbLimitCountValue", settings.ThumbLimitCountValue);
    settings.DownloadFilter = store.readInteger(key, "DownloadFilter", settings.DownloadFilter);
    settings.UploadFilter = store.readInteger(key, "UploadFilter", settings.UploadFilter);
    return settings;
}

SettingsResult writeInterfaceSettings(platform::RegistryStore& store, const InterfaceSettings& settings) {
    Writes writes(store, kInterfaceKey);
    writes.flag("StatusBar", settings.StatusBar);
    writes.flag("AlwaysOnTop", settings.AlwaysOnTop);
    writes.flag("ProgressOnTop", settings.ProgressOnTop);
    writes.flag("ShowMessages", settings.ShowMessages);
    writes.integer("VerboseLevel", settings.VerboseLevel);
    if (settings.Theme)
        writes.text("Theme", *settings.Theme);
    writes.flag("RemoveKeys", settings.RemoveKeys);
    writes.integer("ProgressMode", settings.ProgressMode);
    writes.integer("DblClickMode", settings.DblClickMode);
    writes.integer("ThumbExtensions", settings.ThumbExtensions);
    writes.flag("ThumbLimitSize", settings.ThumbLimitSize);
    writes.integer("ThumbLimitSizeValue", settings.ThumbLimitSizeValue);
    writes.flag("ThumbLimitCount", settings.ThumbLimitCount);
    writes.integer("ThumbLimitCountValue", settings.ThumbLimitCountValue);
    writes.integer("DownloadFilter", settings.DownloadFilter);
    writes.integer("UploadFilter", settings.UploadFilter);
    return writes.result();
}

ConnectionSettings readConnectionSettings(platform::RegistryStore& store) {
    const std::string_view key = kConnectKey;
    ConnectionSettings settings;
    settings.Timeout = store.readInteger(key, "Timeout", settings.Timeout);
    settings.MaxHistory = store.readInteger(key, "MaxHistory", settings.MaxHistory);
    // Passive and SSHEnableCompression stay unset when absent; writeConnectionSettings stores an
    // unset one as false.
    settings.Passive = store.readBool(key, "Passive");
    settings.DefaultFTPPort = store.readInteger(key, "DefaultFTPPort", settings.DefaultFTPPort);
    settings.FSynchLevelUp = store.readInteger(key, "FSynchLevelUp", settings.FSynchLevelUp);
    settings.FSynchLevelDown = store.readInteger(key, "FSynchLevelDown", settings.FSynchLevelDown);
    settings.SSHEnableCompression = store.readBool(key, "SSHEnableCompression");
    settings.DefaultSSHPort = store.readInteger(key, "DefaultSSHPort", settings.DefaultSSHPort);
    settings.SSHAcceptNewKeys = store.readBool(key, "SSHAcceptNewKeys", settings.SSHAcceptNewKeys);
    settings.SSHAcceptDiffKeys = store.readBool(key, "SSHAcceptDiffKeys", settings.SSHAcceptDiffKeys);
    settings.DefaultDAVPort = store.readInteger(key, "DefaultDAVPort", settings.DefaultDAVPort);
    return settings;
}

FtpProxySettings readFtpProxySettings(platform::RegistryStore& store) {
    const std::string_view key = kProxyKey;
    FtpProxySettings settings;
    settings.Type = store.readInteger(key, "Type", settings.Type);
    // Name and User fall back to "", not to the struct's values; the password is kept in its
    // stored form and not unscrambled here.
    settings.Name = store.readText(key, "Name", "");
    settings.Port = store.readInteger(key, "Port", settings.Port);
    settings.User = store.readText(key, "User", "");
    settings.StoredPassword = store.readText(key, "Password", "");
    return settings;
}

// Both keys are written in one run: the connection values under kConnectKey first, then the proxy
// values under kProxyKey, with one result for all of them.
SettingsResult writeConnectionSettings(platform::RegistryStore& store, const ConnectionSettings& connection,
                                       const FtpProxySettings& proxy) {
    Writes writes(store, kConnectKey);
    writes.integer("Timeout", connection.Timeout);
    writes.integer("MaxHistory", connection.MaxHistory);
    writes.flag("Passive", connection.Passive.value_or(false));
    writes.integer("DefaultFTPPort", connection.DefaultFTPPort);
    writes.integer("FSynchLevelUp", connection.FSynchLevelUp);
    writes.integer("FSynchLevelDown", connection.FSynchLevelDown);
    writes.flag("SSHEnableCompression", connection.SSHEnableCompression.value_or(false));
    writes.integer("DefaultSSHPort", connection.DefaultSSHPort);
    writes.flag("SSHAcceptNewKeys", connection.SSHAcceptNewKeys);
    writes.flag("SSHAcceptDiffKeys", connection.SSHAcceptDiffKeys);
    writes.integer("DefaultDAVPort", connection.DefaultDAVPort);
    writes.key(kProxyKey);
    writes.integer("Type", proxy.Type);
    writes.text("Name", proxy.Name);
    writes.integer("Port", proxy.Port);
    writes.text("User", proxy.User);
    writes.text("Password", proxy.StoredPassword);
    return writes.result();
}

WebDavSettings readWebDavSettings(platform::RegistryStore& store, const std::filesystem::path& dataFolder) {
    WebDavSettings settings;
    // The log file default depends on dataFolder, so it is set before the registry value that may
    // replace it is read.
    settings.LogFile = (dataFolder / "webdav.log").string();
    const std::string_view proxy = kProxyConfigurationKey;
    settings.UseProxy = store.readBool(proxy, "UseProxy", settings.UseProxy);
    settings.Server = store.readText(proxy, "Server", settings.Server);
    settings.Port = store.readText(proxy, "Port", settings.Port);
    settings.IgnoredHosts = store.readText(proxy, "IgnoredHosts", settings.IgnoredHosts);
    const std::string_view login = kProxyAuthorisationKey;
    settings.UseProxyAuthorisation =
        store.readBool(login, "UseProxyAuthorisation", settings.UseProxyAuthorisation);
    settings.Username = store.readText(login, "Username", settings.Username);
    settings.Password = store.readText(login, "Password", settings.Password);
    const std::string_view tcp = kTcpIpKey;
    settings.DefPort = store.readInteger(tcp, "DefPort", settings.DefPort);
    settings.BoundPort = store.readInteger(tcp, "BoundPort", settings.BoundPort);
    settings.BoundIP = store.readText(tcp, "BoundIP", settings.BoundIP);
    settings.Timeout = store.readInteger(tcp, "Timeout", settings.Timeout);
    settings.LogFile = store.readText(tcp, "LogFile", settings.LogFile);
    settings.UseLog = store.readBool(tcp, "UseLog", settings.UseLog);
    settings.MaxLogSize = store.readInteger(tcp, "MaxLogSize", settings.MaxLogSize);
    return settings;
}

SettingsResult writeWebDavSettings(platform::RegistryStore& store, const WebDavSettings& settings) {
    Writes writes(store, kProxyConfigurationKey);
    writes.flag("UseProxy", settings.UseProxy);
    writes.text("Server", settings.Server);
    writes.text("Port", settings.Port);
    // The login values live under their own key; the writer then returns to the proxy key for
    // IgnoredHosts.
    writes.key(kProxyAuthorisationKey);
    writes.flag("UseProxyAuthorisation", settings.UseProxyAuthorisation);
    writes.text("Username", settings.Username);
    writes.text("Password", settings.Password);
    writes.key(kProxyConfigurationKey);
    // The ignored hosts are stored without surrounding blanks.
    writes.text("IgnoredHosts", core::trimmed(settings.IgnoredHosts, core::kBlanks));
    writes.key(kTcpIpKey);
    writes.integer("DefPort", settings.DefPort);
    writes.integer("BoundPort", settings.BoundPort);
    writes.text("BoundIP", settings.BoundIP);
    writes.integer("Timeout", settings.Timeout);
    writes.text("LogFile", settings.LogFile);
    writes.flag("UseLog", settings.UseLog);
    writes.integer("MaxLogSize", settings.MaxLogSize);
    return writes.result();
}

// The WebDAV settings count as missing when their key is absent, whatever other keys hold.
bool webDavSettingsMissing(platform::RegistryStore& store) {
    return !store.keyExists(kWebDavSettingsKey);
}

// Builds WebDAV settings from a proxy flag and an optional server text; without a text only
// UseProxy and the log file differ from the defaults.
WebDavSettings importedProxySettings(bool proxyEnabled, const std::optional<std::string>& proxyServer,
                                     const std::filesystem::path& dataFolder) {
    WebDavSettings settings;
    settings.LogFile = (dataFolder / "webdav.log").string();
    settings.UseProxy = proxyEnabled;
    if (!proxyServer)
        return settings;
    std::string text = *proxyServer;
    // For a per-protocol list such as "http=proxy:8080;https=other:8443", the text after "http="
    // is taken, at most 100 characters, then cut at the first ";", leaving "proxy:8080".
    if (const auto http = text.find("http="); http != std::string::npos)
        text = text.substr(http + 5, 100);
    if (const auto end = text.find(';'); end != std::string::npos)
        text.resize(end);
    // A bracketed IPv6 address holds colons of its own: the port follows the "]".
    const auto closing = text.starts_with('[') ? text.find(']') : std::string::npos;
    const auto colon = text.find(':', closing == std::string::npos ? 0 : closing);
    if (colon != std::string::npos) {
        settings.Server = text.substr(0, colon);
        settings.Port = text.substr(colon + 1, 100);
    } else {
        // With no port the whole text is the server and the port is "80".
        settings.Server = text;
        settings.Port = "80";
    }
    return settings;
}

FileTypeTables readFileTypes(platform::RegistryStore& store) {
    return {readTable(store, kAsciiKey), readTable(store, kBinaryKey)};
}

SettingsResult writeFileTypes(platform::RegistryStore& store, const FileTypeTables& tables) {
    // The ascii table is written first; when it fails, the binary table is not written.
    if (SettingsResult ascii = writeTable(store, kAsciiKey, tables.ascii); !ascii.ok())
        return ascii;
    return writeTable(store, kBinaryKey, tables.binary);
}

std::string maskLineOf(std::string_view fileBytes) {
    std::string line;
    // Trims blanks and line ends at both ends, drops every CR and turns each LF into ";", so
    // "*.txt\r\n*.log\r\n" gives "*.txt;*.log" and an empty line inside gives ";;".
    for (const char c : core::trimmed(fileBytes, core::kBlanksAndLineEnds)) {
        if (c == '\r')
            continue;
        line += c == '\n' ? ';' : c;
    }
    return line;
}

// The reverse of maskLineOf: each ";" becomes CRLF and a final CRLF is added unless the line
// already ends with ";", so "*.txt;*.log" gives "*.txt\r\n*.log\r\n"; an empty line gives an empty
// file.
std::string maskFileOf(std::string_view maskLine) {
    if (maskLine.empty())
        return {};
    std::string file;
    for (const char c : maskLine)
        file += c == ';' ? std::string("\r\n") : std::string(1, c);
    if (maskLine.back() != ';')
        file += "\r\n";
    return file;
}

std::string readMaskLine(const std::filesystem::path& file) {
    // The file is read in binary so that CR bytes reach maskLineOf as they are; a file that cannot
    // be opened reads as empty and gives "".
    std::ifstream in(file, std::ios::binary);
    return maskLineOf(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

SettingsResult writeMaskLine(const std::filesystem::path& file, std::string_view maskLine) {
    // An empty mask line still replaces the file, with empty contents; the text
    // replaceFileContents returns becomes the result's error.
    return {core::replaceFileContents(file, maskFileOf(maskLine))};
}

} // namespace velmora::stores
