/*
 * An in-memory SecretStore for tests. Items are keyed by "kind|branch|entry". When takes is false,
 * the keyring reports itself unavailable and refuses to store, while lookup and clear still work
 * on whatever it already holds.
 */
#pragma once

#include "platform/secret_store.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

// A keyring in memory that can be told to refuse what it is given.
class MemoryKeyring final : public platform::SecretStore {
public:
    bool takes = true;
    std::map<std::string, std::string> items; // "kind|branch|entry" -> secret

    static std::string id(const platform::SecretKey& key) {
        return key.kind + "|" + key.branch + "|" + key.entry;
    }
    bool available() override { return takes; }
    // The unnamed second argument is not kept; only the secret is stored.
    bool store(const platform::SecretKey& key, std::string_view, std::string_view secret) override {
        if (!takes)
            return false;
        items[id(key)] = std::string(secret);
        return true;
    }
    std::optional<std::string> lookup(const platform::SecretKey& key) override {
        const auto found = items.find(id(key));
        return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    // Clearing reports success even when there was nothing to remove.
    bool clear(const platform::SecretKey& key) override {
        items.erase(id(key));
        return true;
    }
};

} // namespace velmora::testing
