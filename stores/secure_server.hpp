#pragma once

#include "platform/registry.hpp"
#include "platform/secret_store.hpp"
#include "stores/password_scramble.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The stored connections: one registry key per entry, in four branches by kind. The explorer's
// list and the server manager read and write them through this one place.
namespace velmora::stores {

// The number of FTP listing styles a ServerType may name (0 is "detect").
inline constexpr int kServerTypeCount = 23;

enum class ServerClass : std::uint8_t { Ssh = 0, Ftp = 1, WebDav = 2 };

enum class ServerBranch { Ssh, Favorites, WebDav, Ftp };

struct TSecureServer {
    std::string ServerName;
    std::string Host;
    std::string Login;
    std::string Homedir;
    std::string Password; // plain text, in memory only
    std::int32_t Port = 0;
    bool ForceSSH1 = false;
    bool SavePassword = false;
    std::string Location;
    std::uint8_t Class = 0;
    std::string SiteURL;
    std::string RootURL;
    std::string LongDesc;
    std::string UserAccount;
    std::uint8_t Access = 0;
    bool Anonymous = false;
    bool KeepFileDate = true;
    std::uint8_t ServerType = 0;
    bool UseKeyFile = false;
    std::string KeyFile;
    bool SVNEnabled = false;
    // FTP over TLS for this connection: 0 never, 1 when the server offers it, 2 required. Kept by
    // FTP entries only, in the registry; the connection file has no field for it.
    std::uint8_t TlsMode = 0;

    bool operator==(const TSecureServer&) const = default;
};

std::string_view branchKey(ServerBranch branch);
// The branch where entries of a class are kept (favourites have no class of their own).
ServerBranch branchOfClass(ServerClass serverClass);
// The full key of one entry.
std::string entryKey(ServerBranch branch, std::string_view name);

// Where the keyring keeps the password of one entry: the branch and the name in lower case,
// because the registry does not tell "Srv" from "srv".
platform::SecretKey serverSecretKey(ServerBranch branch, std::string_view name);

// How passwords are stored: the keyring (when it takes them) or the stored form in the registry.
struct PasswordPolicy {
    platform::SecretStore& keyring;
    ScrambleConstants scramble;
};

// The values an entry is written with, in the order of its branch's set, the password given as
// it goes to the registry.
std::vector<platform::NamedValue> serverValues(ServerBranch branch, const TSecureServer& server,
                                               std::string_view storedPassword);

struct ServerRead {
    TSecureServer server;
    bool found = false; // the entry has its host value ("Host", FTP branch "Server")
};

// Reads an entry: the name from the key, each value only when it exists, the defaults otherwise.
// The password: a non-empty registry value in the stored form, else the keyring's item when the
// entry keeps its password.
ServerRead readServer(platform::RegistryStore& store, ServerBranch branch, std::string_view name,
                      const PasswordPolicy& passwords);

// Writes the whole entry under server.ServerName in one transaction. The password goes to the
// keyring when it takes it (the registry then holds ""), else in the stored form to the registry;
// an entry that keeps no password has no keyring item. A `previousName` of another entry (a
// renamed one) is deleted in the same transaction and its keyring item removed.
platform::RegistryResult saveServer(platform::RegistryStore& store, ServerBranch branch,
                                    const TSecureServer& server, const PasswordPolicy& passwords,
                                    std::string_view previousName = {});

platform::RegistryResult deleteServer(platform::RegistryStore& store, ServerBranch branch,
                                      std::string_view name, const PasswordPolicy& passwords);

// "Set password": keeps the password (keyring or stored form) and SavePassword true.
platform::RegistryResult setServerPassword(platform::RegistryStore& store, ServerBranch branch,
                                           std::string_view name, std::string_view password,
                                           const PasswordPolicy& passwords);
// "Clear password": an empty Password, SavePassword false, no keyring item.
platform::RegistryResult clearServerPassword(platform::RegistryStore& store, ServerBranch branch,
                                             std::string_view name, const PasswordPolicy& passwords);

// Renames an entry in its branch. Refused with a message: a name that fails checkEntryName, a
// missing entry, a name used by another entry. A change of letter case only respells the key.
// The move is one transaction; the keyring item follows afterwards.
platform::RegistryResult renameServer(platform::RegistryStore& store, ServerBranch branch,
                                      std::string_view from, std::string_view to,
                                      const PasswordPolicy& passwords);

} // namespace velmora::stores
