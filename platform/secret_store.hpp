#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Secrets in the desktop's keyring (the freedesktop Secret Service, through libsecret), for the
// passwords of stored servers.
namespace velmora::platform {

// The attributes of one item: kind ("server"), the branch key and the entry name, both in lower case.
struct SecretKey {
    std::string kind;
    std::string branch;
    std::string entry;

    bool operator==(const SecretKey&) const = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a keyring answers; when not, every call below does nothing and gives false/nullopt.
    virtual bool available() = 0;
    // true when the keyring has taken the secret.
    virtual bool store(const SecretKey& key, std::string_view label, std::string_view secret) = 0;
    virtual std::optional<std::string> lookup(const SecretKey& key) = 0;
    // true when no item is left (also when there was none).
    virtual bool clear(const SecretKey& key) = 0;
};

// The stand-in where no keyring is to be used: it keeps nothing.
class NoKeyring final : public SecretStore {
public:
    bool available() override { return false; }
    bool store(const SecretKey&, std::string_view, std::string_view) override { return false; }
    std::optional<std::string> lookup(const SecretKey&) override { return std::nullopt; }
    bool clear(const SecretKey&) override { return true; }
};

// How long one keyring call may take before it counts as "no answer".
inline constexpr std::chrono::milliseconds kKeyringCallLimit{3000};

// The desktop's keyring. Whether one answers (a session bus that is already there, never one
// started for us, with the Secret Service on it) is decided once per process, at the first use;
// every call is cancelled when it takes longer than kKeyringCallLimit, so a stuck or locked
// keyring never holds a program.
SecretStore& desktopKeyring();

} // namespace velmora::platform
