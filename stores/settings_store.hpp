#pragma once

#include "platform/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The per-user settings the explorer's settings dialog edits, read with the dialog's defaults and
// written in its order. Booleans and integers are kept as 32-bit integers.
namespace velmora::stores {

inline constexpr std::string_view kInterfaceKey = "\\Software\\Brastel\\Quorvex\\UI";
// The WebDAV client's settings exist once the explorer has made them (its first start imports the
// desktop's proxy into them).
inline constexpr std::string_view kWebDavSettingsKey = "Software\\Brastel\\RedOzeRuzar\\";

struct SettingsResult {
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Group 1: the explorer's own window and views.
struct InterfaceSettings {
    bool StatusBar = true;
    bool AlwaysOnTop = false;
    bool ProgressOnTop = true;
    bool ShowMessages = false;
    std::int64_t VerboseLevel = 2;
    std::optional<std::string> Theme; // written only when set
    bool RemoveKeys = false;
    std::int64_t ProgressMode = 0;
    std::int64_t DblClickMode = 0;
    std::int64_t ThumbExtensions = 31;
    bool ThumbLimitSize = true;
    std::int64_t ThumbLimitSizeValue = 64;
    bool ThumbLimitCount = false;
    std::int64_t ThumbLimitCountValue = 32;
    std::int64_t DownloadFilter = 0;
    std::int64_t UploadFilter = 0;
};

// Group 2: connections of every kind. Passive and SSHEnableCompression have no default: a box keeps
// its state when nothing is stored.
struct ConnectionSettings {
    std::int64_t Timeout = 20;
    std::int64_t MaxHistory = 20;
    std::optional<bool> Passive;
    std::int64_t DefaultFTPPort = 21;
    std::int64_t FSynchLevelUp = 1;
    std::int64_t FSynchLevelDown = 1;
    std::optional<bool> SSHEnableCompression;
    std::int64_t DefaultSSHPort = 22;
    bool SSHAcceptNewKeys = true;
    bool SSHAcceptDiffKeys = false;
    std::int64_t DefaultDAVPort = 80;
};

// Group 3: the FTP proxy. The password is kept in its stored form (the typed password passed
// through UnscramblePassword), which may hold any byte.
struct FtpProxySettings {
    std::int64_t Type = 0;
    std::string Name;
    std::int64_t Port = 0;
    std::string User;
    std::string StoredPassword;
};

// Group 4: the WebDAV proxy, its login and the WebDAV client's TCP/IP values.
struct WebDavSettings {
    bool UseProxy = false;
    std::string Server;
    std::string Port = "80";
    std::string IgnoredHosts = "127.0.0.1;localhost";
    bool UseProxyAuthorisation = false;
    std::string Username;
    std::string Password;
    std::int64_t DefPort = 80;
    std::int64_t BoundPort = 0;
    std::string BoundIP = "0.0.0.0";
    std::int64_t Timeout = 0;
    std::string LogFile; // the data folder's webdav.log unless stored
    bool UseLog = false;
    std::int64_t MaxLogSize = 64;
};

// Group 5: transfer modes and permissions by extension (".txt" = "defaultval", a permission text
// such as "-rw-r--r--", or empty).
struct FileTypeEntry {
    std::string extension;
    std::string data;
    bool operator==(const FileTypeEntry&) const = default;
};
struct FileTypeTables {
    std::vector<FileTypeEntry> ascii;
    std::vector<FileTypeEntry> binary;
};

InterfaceSettings readInterfaceSettings(platform::RegistryStore& store);
[[nodiscard]] SettingsResult writeInterfaceSettings(platform::RegistryStore& store,
                                                    const InterfaceSettings& settings);

ConnectionSettings readConnectionSettings(platform::RegistryStore& store);
FtpProxySettings readFtpProxySettings(platform::RegistryStore& store);
// Groups 2 and 3 together, in the order the clients expect to find them complete.
[[nodiscard]] SettingsResult writeConnectionSettings(platform::RegistryStore& store,
                                                     const ConnectionSettings& connection,
                                                     const FtpProxySettings& proxy);

WebDavSettings readWebDavSettings(platform::RegistryStore& store, const std::filesystem::path& dataFolder);
// Every value is written; one that fails does not keep the others from being written.
[[nodiscard]] SettingsResult writeWebDavSettings(platform::RegistryStore& store,
                                                 const WebDavSettings& settings);
// Whether the WebDAV settings have never been made (the explorer's first start).
bool webDavSettingsMissing(platform::RegistryStore& store);
// The WebDAV settings a first start takes from the desktop's proxy: `proxyServer` in the form
// "http=host:port;https=...", or "host:port", or "host".
WebDavSettings importedProxySettings(bool proxyEnabled, const std::optional<std::string>& proxyServer,
                                     const std::filesystem::path& dataFolder);

FileTypeTables readFileTypes(platform::RegistryStore& store);
// Each table replaces its key in one step: a client starting meanwhile sees the old table or the
// new one, never an empty one. A table without types has no key.
[[nodiscard]] SettingsResult writeFileTypes(platform::RegistryStore& store, const FileTypeTables& tables);

// The four mask files of the clients folder, as one line of masks separated by ";".
inline constexpr std::string_view kMaskFiles[] = {"download.ignore", "download.allow", "upload.ignore",
                                                  "upload.allow"};
std::string maskLineOf(std::string_view fileBytes);
std::string maskFileOf(std::string_view maskLine);
std::string readMaskLine(const std::filesystem::path& file);
[[nodiscard]] SettingsResult writeMaskLine(const std::filesystem::path& file, std::string_view maskLine);

} // namespace velmora::stores
