#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

// The current user's registry: a tree of keys holding typed values, kept in one SQLite file that
// all programs of the suite use at the same time.
//
// Key paths are separated by "\"; a leading "\" and empty parts ("\\") are ignored, so "" and "\"
// both name the root. A key name may contain "/". Key and value names compare with ASCII case
// folding only (letters outside ASCII must match exactly) and keep the spelling they were first
// written with. The default value of a key has the name "".
namespace velmora::platform {

using Bytes = std::vector<std::uint8_t>;

enum class ValueType { Text, Integer, Boolean, Binary };

// The alternatives are in the order of ValueType.
using RegistryValue = std::variant<std::string, std::int64_t, bool, Bytes>;

ValueType typeOf(const RegistryValue& value);
std::string_view typeName(ValueType type); // "text", "integer", "boolean", "binary"

// One value of a key, for the writes that set several in one transaction.
struct NamedValue {
    std::string name;
    RegistryValue value;
};

struct RegistryResult {
    std::string error; // empty on success

    bool ok() const { return error.empty(); }
};

struct RegistryOptions {
    // How long a write waits for another program's write to finish before it fails.
    std::chrono::milliseconds busyTimeout{5000};
    // Create the file (mode 0600) and its missing folders (mode 0700) when it does not exist.
    bool createIfMissing = true;
};

// A key path in its plain form, \A\B (a lone backslash for the root): empty parts dropped, spelling kept.
std::string normalizedKeyPath(std::string_view key);

// One connection to the store. Every write is one transaction of its own. An object is used by
// one thread at a time; each process and thread opens its own.
//
// Nothing throws: writes return a RegistryResult, reads return std::nullopt (or the given
// default) when the key or value is missing or the store fails; lastError() tells the two apart.
class RegistryStore {
public:
    RegistryStore();
    ~RegistryStore();
    RegistryStore(RegistryStore&& other) noexcept;
    RegistryStore& operator=(RegistryStore&& other) noexcept;
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Opens the store, first creating it when allowed (a new file is made beside the path and put
    // in place whole). A file that is not a registry, is damaged or has a newer format is refused
    // and left exactly as it is.
    RegistryResult open(const std::filesystem::path& file, const RegistryOptions& options = {});
    void close();
    bool isOpen() const;
    const std::filesystem::path& path() const;

    // The error of the last operation; empty when it succeeded or only found nothing.
    const std::string& lastError() const;

    // Creates the key and all missing keys above it.
    RegistryResult createKey(std::string_view key);
    bool keyExists(std::string_view key);
    // Deletes the key with all its sub-keys and values. The root cannot be deleted.
    RegistryResult deleteKey(std::string_view key);
    // Names of the sub-keys / values, in case-insensitive alphabetical order; std::nullopt when the
    // key does not exist.
    std::optional<std::vector<std::string>> subKeys(std::string_view key);
    std::optional<std::vector<std::string>> valueNames(std::string_view key);

    // Sets the value, creating the key (and the keys above it) when missing. A value of another
    // type is replaced; the name keeps its first spelling.
    RegistryResult setValue(std::string_view key, std::string_view name, const RegistryValue& value);
    RegistryResult writeText(std::string_view key, std::string_view name, std::string_view text);
    RegistryResult writeInteger(std::string_view key, std::string_view name, std::int64_t number);
    RegistryResult writeBool(std::string_view key, std::string_view name, bool flag);
    RegistryResult writeBinary(std::string_view key, std::string_view name, const Bytes& data);

    // Sets every value in one transaction, creating the key when missing: all are written or none.
    RegistryResult setValues(std::string_view key, const std::vector<NamedValue>& values);
    // Makes `key` hold exactly `values` (its former values and sub-keys go, its last part takes the
    // spelling given) and deletes `previousKey` when that names another key, all in one
    // transaction: an entry saved under a new name is never lost halfway. A `previousKey` that
    // contains `key` is refused.
    RegistryResult replaceKey(std::string_view key, const std::vector<NamedValue>& values,
                              std::string_view previousKey = {});
    // Moves `from` with its sub-keys and values to `to` in one transaction. Refused when `to`
    // names another key that exists or lies inside `from`; a `to` that names `from` in other
    // letter case only changes its spelling.
    RegistryResult renameKey(std::string_view from, std::string_view to);

    std::optional<RegistryValue> readValue(std::string_view key, std::string_view name);
    bool valueExists(std::string_view key, std::string_view name);
    RegistryResult deleteValue(std::string_view key, std::string_view name);

    // Typed reads give std::nullopt for a value of another type, with two exceptions that follow
    // how Booleans are kept as integers: readInteger takes a Boolean as 0 or 1, and readBool takes
    // an integer as false for 0 and true otherwise. Texts are never converted.
    std::optional<std::string> readText(std::string_view key, std::string_view name);
    std::optional<std::int64_t> readInteger(std::string_view key, std::string_view name);
    std::optional<bool> readBool(std::string_view key, std::string_view name);
    std::optional<Bytes> readBinary(std::string_view key, std::string_view name);

    // The same, with `fallback` for a missing value, a type mismatch or a failure.
    std::string readText(std::string_view key, std::string_view name, std::string_view fallback);
    std::int64_t readInteger(std::string_view key, std::string_view name, std::int64_t fallback);
    bool readBool(std::string_view key, std::string_view name, bool fallback);

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    RegistryResult fail(std::string text);
    RegistryResult failSqlite(std::string_view action, int rc);
    RegistryResult prepareSchema();
    std::optional<std::int64_t> findKey(const std::vector<std::string>& parts);
    std::optional<std::int64_t> ensureKey(const std::vector<std::string>& parts);
    bool upsertValue(std::int64_t keyId, std::string_view name, const RegistryValue& value);
    bool runStatement(const char* sql, std::int64_t first, std::string_view second = {});
    std::optional<std::vector<std::string>> listNames(std::string_view key, const char* sql);
    bool startOperation();
    // Runs `body` on the parts of `key` inside one write transaction; `body` returns false after
    // recording the error.
    template <typename Body> RegistryResult writeTransaction(std::string_view key, Body&& body);
    // Runs `body` with the id of an existing `key` inside one read transaction; gives `missing`
    // when the key does not exist or the read failed (the error recorded).
    template <typename Result, typename Body>
    Result readTransaction(std::string_view key, Result missing, Body&& body);

    std::unique_ptr<sqlite3, Closer> db_;
    std::filesystem::path path_;
    std::string lastError_;
};

} // namespace velmora::platform
