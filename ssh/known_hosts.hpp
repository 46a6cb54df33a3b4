#pragma once

#include "platform/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::ssh {

// Unreadable: the store cannot be opened or read, so whether the key is new or changed is unknown.
enum class HostKeyState { Known, New, Changed, Unreadable };

struct HostKey {
    std::string type;        // "ssh-ed25519"
    std::string fingerprint; // "SHA256:..." (base64 without padding)
};

std::string hostKeyValueName(std::string_view host, std::uint16_t port);

// The known host keys in the registry store, under stores::kHostKeysKey.
class KnownHosts {
public:
    // Opens (and creates when missing) the registry file; error() tells when that failed.
    explicit KnownHosts(const std::filesystem::path& registryFile);

    // Unreadable leaves the reason in error().
    HostKeyState check(std::string_view host, std::uint16_t port, const HostKey& key);
    platform::RegistryResult remember(std::string_view host, std::uint16_t port, const HostKey& key);
    const std::string& error() const { return error_; }

private:
    platform::RegistryStore store_;
    std::string error_;
};

} // namespace velmora::ssh
