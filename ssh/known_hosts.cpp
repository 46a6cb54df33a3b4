#include "ssh/known_hosts.hpp"

#include "stores/registry_keys.hpp"

namespace velmora::ssh {

std::string hostKeyValueName(std::string_view host, std::uint16_t port) {
    // An IPv6 address in brackets: its own colons would run into the port's.
    if (host.find(':') != std::string_view::npos)
        return "[" + std::string(host) + "]:" + std::to_string(port);
    return std::string(host) + ":" + std::to_string(port);
}

KnownHosts::KnownHosts(const std::filesystem::path& registryFile) {
    error_ = store_.open(registryFile).error;
}

HostKeyState KnownHosts::check(std::string_view host, std::uint16_t port, const HostKey& key) {
    if (!store_.isOpen())
        return HostKeyState::Unreadable;
    const auto stored = store_.readText(stores::kHostKeysKey, hostKeyValueName(host, port));
    if (!stored) {
        // A failed read is no missing key: the key stored there may be another one.
        if (!store_.lastError().empty()) {
            error_ = store_.lastError();
            return HostKeyState::Unreadable;
        }
        return HostKeyState::New;
    }
    return *stored == key.type + " " + key.fingerprint ? HostKeyState::Known : HostKeyState::Changed;
}

platform::RegistryResult KnownHosts::remember(std::string_view host, std::uint16_t port, const HostKey& key) {
    if (!store_.isOpen())
        return {"the registry is not open: " + error_};
    return store_.writeText(stores::kHostKeysKey, hostKeyValueName(host, port),
                            key.type + " " + key.fingerprint);
}

} // namespace velmora::ssh
