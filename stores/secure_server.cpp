/*
 * Maps stored connections to and from registry keys: one key per entry under its branch key, where
 * the FTP branch uses its own value names. readServer rebuilds a TSecureServer value by value,
 * keeping each field's default when the value is missing or out of range. saveServer,
 * setServerPassword and renameServer route a kept password through keepPassword, which prefers the
 * keyring and otherwise writes the scrambled form. Keyring items are addressed by serverSecretKey.
 * deleteServer, saveServer, clearServerPassword and renameServer touch an item only after their
 * registry write has succeeded, so a failed write leaves entry and item together.
 */
#include "stores/secure_server.hpp"

#include "stores/ascii_case.hpp"
#include "stores/entry_names.hpp"
#include "stores/registry_keys.hpp"

#include <algorithm>

namespace velmora::stores {
namespace {

using platform::NamedValue;
using platform::RegistryResult;
using platform::RegistryStore;
using platform::RegistryValue;

// The value names of one branch's set; the FTP branch names most of them differently.
struct ValueNames {
    // One registry value name per field; readServer and the rename and password routines look the
    // host name up here.
    std::string_view host, login, homedir, siteUrl, rootUrl, longDesc, userAccount;
};

constexpr ValueNames kStandardNames{"Host",    "Login",    "Homedir",    "SiteURL",
                                    "RootURL", "LongDesc", "UserAccount"};
constexpr ValueNames kFtpNames{"Server", "User",        "InitialDir", "TopDirectory",
                               "TopURL", "Description", "Account"};

// The FTP branch has its own names; SSH, Favorites and WebDAV share the standard set.
const ValueNames& namesOf(ServerBranch branch) {
    return branch == ServerBranch::Ftp ? kFtpNames : kStandardNames;
}

// Booleans are written as the registry integers 0 and 1.
RegistryValue flag(bool value) {
    return std::int64_t{value ? 1 : 0};
}

RegistryValue number(std::int64_t value) {
    return value;
}

// The label the keyring shows for an item; name "web" and host "example.org" give a label ending
// in "web (example.org)".
std::string keyringLabel(std::string_view name, std::string_view host) {
    return "Ondrix Velmora: " + std::string(name) + " (" + std::string(host) + ")";
}

// The registry's Password value for a password that is to be kept: "" when the keyring took it.
std::string keepPassword(ServerBranch branch, std::string_view name, std::string_view host,
                         std::string_view password, const PasswordPolicy& passwords) {
    // When the keyring accepts the password, the registry keeps an empty Password so the secret is
    // held in one place; otherwise the registry gets the form scrambled with the policy's
    // constants.
    if (passwords.keyring.store(serverSecretKey(branch, name), keyringLabel(name, host), password))
        return {};
    return ScramblePassword(password, passwords.scramble);
}

// The message becomes the result's error without the store being touched.
RegistryResult refuse(std::string text) {
    return RegistryResult{std::move(text)};
}

} // namespace

std::string_view branchKey(ServerBranch branch) {
    switch (branch) {
    case ServerBranch::Ssh:
        return "\\Software\\Brastel\\Quorvex\\Servers";
    case ServerBranch::Favorites:
        return "\\Software\\Brastel\\Quorvex\\Favorites";
    case ServerBranch::WebDav:
        return "\\Software\\Brastel\\Quorvex\\WebDav";
    case ServerBranch::Ftp:
        return "\\Software\\Wendlow\\Corvani\\Servers";
    }
    // Reached only for a value outside the four enumerators; the result is then an empty key.
    return {};
}

// No class maps to Favorites; SSH and any value not listed fall through to the SSH branch.
ServerBranch branchOfClass(ServerClass serverClass) {
    switch (serverClass) {
    case ServerClass::Ftp:
        return ServerBranch::Ftp;
    case ServerClass::WebDav:
        return ServerBranch::WebDav;
    case ServerClass::Ssh:
        break;
    }
    return ServerBranch::Ssh;
}

std::string entryKey(ServerBranch branch, std::string_view name) {
    // The name is appended as it stands after one "\", so "web" in the SSH branch gives the branch
    // key followed by "\web".
    return std::string(branchKey(branch)) + "\\" + std::string(name);
}

platform::SecretKey serverSecretKey(ServerBranch branch, std::string_view name) {
    // Lowercasing both the normalised branch path and the name lets "Srv" and "srv" share one
    // keyring item, as they share one registry key.
    return {"server", lowerAscii(platform::normalizedKeyPath(branchKey(branch))), lowerAscii(name)};
}

std::vector<NamedValue> serverValues(ServerBranch branch, const TSecureServer& server,
                                     std::string_view storedPassword) {
    // An entry that does not save its password is written with an empty Password, whatever
    // storedPassword holds.
    const std::string password = server.SavePassword ? std::string(storedPassword) : std::string();
    // FTP entries always write ForceSSH1 false and Class 1, and mirror InitialDir into Location;
    // they add the TLS mode and have no UseKeyFile, SVNEnabled or KeyFile values.
    if (branch == ServerBranch::Ftp) {
        return {
            {"ServerName", server.ServerName},
            {"Server", server.Host},
            {"User", server.Login},
            {"InitialDir", server.Homedir},
            {"Port", number(server.Port)},
            {"Password", password},
            {"ForceSSH1", flag(false)},
            {"SavePassword", flag(server.SavePassword)},
            {"Location", server.Homedir},
            {"Class", number(1)},
            {"TopDirectory", server.SiteURL},
            {"TopURL", server.RootURL},
            {"Description", server.LongDesc},
            {"Account", server.UserAccount},
            {"Access", number(server.Access)},
            {"Anonymous", flag(server.Anonymous)},
            {"KeepFileDate", flag(server.KeepFileDate)},
            {"ServerType", number(server.ServerType)},
            {std::string(kTlsValue), number(server.TlsMode)},
        };
    }
    // Location is the entry's own only for favourites and mirrors Homedir elsewhere; SavePassword
    // is also written true whenever a key file is used.
    return {
        {"ServerName", server.ServerName},
        {"Host", server.Host},
        {"Login", server.Login},
        {"Homedir", server.Homedir},
        {"Port", number(server.Port)},
        {"Password", password},
        {"ForceSSH1", flag(server.ForceSSH1)},
        {"Location", branch == ServerBranch::Favorites ? server.Location : server.Homedir},
        {"Class", number(server.Class)},
        {"SiteURL", server.SiteURL},
        {"RootURL", server.RootURL},
        {"LongDesc", server.LongDesc},
        {"UserAccount", server.UserAccount},
        {"Access", number(server.Access)},
        {"Anonymous", flag(server.Anonymous)},
        {"KeepFileDate", flag(server.KeepFileDate)},
        {"ServerType", number(server.ServerType)},
        {"UseKeyFile", flag(server.UseKeyFile)},
        {"SVNEnabled", flag(server.SVNEnabled)},
        {"SavePassword", flag(server.UseKeyFile || server.SavePassword)},
        {"KeyFile", server.KeyFile},
    };
}

ServerRead readServer(RegistryStore& store, ServerBranch branch, std::string_view name,
                      const PasswordPolicy& passwords) {
    const std::string key = entryKey(branch, name);
    const ValueNames& names = namesOf(branch);
    ServerRead read;
    TSecureServer& server = read.server;
    // The name comes from the key itself, not from a stored value.
    server.ServerName = std::string(name);

    // The text and boolean readers leave the field at its default when the store returns no value.
    const auto text = [&](std::string_view valueName, std::string& field) {
        if (std::optional<std::string> value = store.readText(key, valueName))
            field = std::move(*value);
    };
    const auto boolean = [&](std::string_view valueName, bool& field) {
        if (std::optional<bool> value = store.readBool(key, valueName))
            field = *value;
    };
    // A number out of its range keeps the default: no field ever holds what its type cannot mean.
    const auto ranged = [&](std::string_view valueName, std::int64_t highest) -> std::optional<std::int64_t> {
        const std::optional<std::int64_t> value = store.readInteger(key, valueName);
        if (value && *value >= 0 && *value <= highest)
            return value;
        return std::nullopt;
    };

    // Reports whether the host value exists; every field is still read either way, so a caller may
    // get an entry of defaults with found false.
    read.found = store.valueExists(key, names.host);
    text(names.host, server.Host);
    text(names.login, server.Login);
    text(names.homedir, server.Homedir);
    // Only 0 to 65535 is taken; anything else reads as port 0.
    server.Port = static_cast<std::int32_t>(ranged("Port", 65535).value_or(0));
    boolean("ForceSSH1", server.ForceSSH1);
    boolean("SavePassword", server.SavePassword);
    text("Location", server.Location);
    // A missing value, or one above 2, gives 2 (WebDAV) in the WebDAV branch and 0 elsewhere.
    server.Class =
        static_cast<std::uint8_t>(ranged("Class", 2).value_or(branch == ServerBranch::WebDav ? 2 : 0));
    text(names.siteUrl, server.SiteURL);
    text(names.rootUrl, server.RootURL);
    text(names.longDesc, server.LongDesc);
    text(names.userAccount, server.UserAccount);
    server.Access = static_cast<std::uint8_t>(ranged("Access", 255).value_or(0));
    boolean("Anonymous", server.Anonymous);
    boolean("KeepFileDate", server.KeepFileDate);
    // Stored listing styles must lie in 0 to 22; others read as 0, "detect".
    server.ServerType = static_cast<std::uint8_t>(ranged("ServerType", kServerTypeCount - 1).value_or(0));
    boolean("UseKeyFile", server.UseKeyFile);
    text("KeyFile", server.KeyFile);
    boolean("SVNEnabled", server.SVNEnabled);
    // Whatever is stored, FTP entries get ForceSSH1 off, Location from the initial directory and
    // the FTP class; only here is a TLS mode read, from 0 to 2.
    if (branch == ServerBranch::Ftp) {
        server.ForceSSH1 = false;
        server.Location = server.Homedir;
        server.Class = static_cast<std::uint8_t>(ServerClass::Ftp);
        server.TlsMode = static_cast<std::uint8_t>(ranged(kTlsValue, 2).value_or(0));
    }

    // A non-empty registry Password takes precedence; the keyring is asked only when it is empty
    // and SavePassword is set, and a missing item gives "".
    const std::string stored = store.readText(key, "Password", "");
    if (!stored.empty()) {
        server.Password = UnscramblePassword(stored, passwords.scramble);
    } else if (server.SavePassword) {
        server.Password = passwords.keyring.lookup(serverSecretKey(branch, name)).value_or("");
    }
    return read;
}

RegistryResult saveServer(RegistryStore& store, ServerBranch branch, const TSecureServer& server,
                          const PasswordPolicy& passwords, std::string_view previousName) {
    // check.name is the name as checkEntryName accepts it; a name that differs from it is refused
    // with the blanks message, not stored in changed form.
    const EntryNameCheck check = checkEntryName(server.ServerName);
    if (!check.ok())
        return refuse(check.error);
    if (check.name != server.ServerName)
        return refuse("The name must not begin or end with blanks.");

    // A password is kept only when SavePassword is set and it is non-empty; keepPassword runs
    // before the write because serverValues needs the text it returns.
    const bool keeps = server.SavePassword && !server.Password.empty();
    const std::string storedPassword =
        keeps ? keepPassword(branch, server.ServerName, server.Host, server.Password, passwords)
              : std::string();
    // An empty previousName means there is no other key to delete in the same transaction.
    const std::string previousKey = previousName.empty() ? std::string() : entryKey(branch, previousName);
    RegistryResult result = store.replaceKey(entryKey(branch, server.ServerName),
                                             serverValues(branch, server, storedPassword), previousKey);
    if (!result.ok())
        return result;
    // Once the write succeeded, an entry that keeps no password must have no keyring item under
    // its name.
    if (!keeps)
        passwords.keyring.clear(serverSecretKey(branch, server.ServerName));
    // A change of letter case maps to the same lowercase secret key, so clearing it would remove
    // the item just stored; only a different name drops the old item.
    if (!previousName.empty() && !sameEntryName(previousName, server.ServerName))
        passwords.keyring.clear(serverSecretKey(branch, previousName));
    return result;
}

RegistryResult deleteServer(RegistryStore& store, ServerBranch branch, std::string_view name,
                            const PasswordPolicy& passwords) {
    // The keyring item is cleared only when the key was deleted, so a failed delete keeps the
    // password with its entry.
    RegistryResult result = store.deleteKey(entryKey(branch, name));
    if (result.ok())
        passwords.keyring.clear(serverSecretKey(branch, name));
    return result;
}

RegistryResult setServerPassword(RegistryStore& store, ServerBranch branch, std::string_view name,
                                 std::string_view password, const PasswordPolicy& passwords) {
    const std::string key = entryKey(branch, name);
    if (!store.keyExists(key))
        return refuse("There is no entry \"" + std::string(name) + "\".");
    // The host is used only for the keyring label; a missing host gives "".
    const std::string host = store.readText(key, namesOf(branch).host, "");
    // An empty password stores "" and clears any keyring item, yet SavePassword is still written
    // true.
    const std::string storedPassword =
        password.empty() ? std::string() : keepPassword(branch, name, host, password, passwords);
    if (password.empty())
        passwords.keyring.clear(serverSecretKey(branch, name));
    // Password and SavePassword go to the store in one setValues call.
    return store.setValues(key, {{"Password", storedPassword}, {"SavePassword", flag(true)}});
}

RegistryResult clearServerPassword(RegistryStore& store, ServerBranch branch, std::string_view name,
                                   const PasswordPolicy& passwords) {
    const std::string key = entryKey(branch, name);
    if (!store.keyExists(key))
        return refuse("There is no entry \"" + std::string(name) + "\".");
    RegistryResult result =
        store.setValues(key, {{"Password", std::string()}, {"SavePassword", flag(false)}});
    // The keyring item is removed only when both values were written.
    if (result.ok())
        passwords.keyring.clear(serverSecretKey(branch, name));
    return result;
}

RegistryResult renameServer(RegistryStore& store, ServerBranch branch, std::string_view from,
                            std::string_view to, const PasswordPolicy& passwords) {
    const EntryNameCheck check = checkEntryName(to);
    if (!check.ok())
        return refuse(check.error);
    const std::string oldKey = entryKey(branch, from);
    const std::string newKey = entryKey(branch, check.name);
    if (!store.keyExists(oldKey))
        return refuse("There is no entry \"" + std::string(from) + "\".");
    // A respelling names the same entry in other letter case, so newKey would find the entry
    // itself; the existence check is skipped for it.
    const bool respelling = sameEntryName(from, check.name);
    if (!respelling && store.keyExists(newKey))
        return refuse("An entry named \"" + check.name + "\" exists already.");
    RegistryResult result = store.renameKey(oldKey, newKey);
    // A failed move returns its error; a respelling keeps the same lowercase secret key, so its
    // keyring item needs no move.
    if (!result.ok() || respelling)
        return result;

    const platform::SecretKey oldSecret = serverSecretKey(branch, from);
    // A scrambled registry Password already moved with the key; only a keyring item is taken over,
    // stored under the new name, and the old item is cleared when no write failed.
    if (std::optional<std::string> password = passwords.keyring.lookup(oldSecret)) {
        // When the keyring refuses the item under its new name, the password stays with the entry
        // in the registry instead.
        const std::string host = store.readText(newKey, namesOf(branch).host, "");
        std::string storedPassword = keepPassword(branch, check.name, host, *password, passwords);
        if (!storedPassword.empty())
            result = store.writeText(newKey, "Password", storedPassword);
        if (result.ok())
            passwords.keyring.clear(oldSecret);
    }
    return result;
}

} // namespace velmora::stores
