#pragma once

#include "stores/secure_server.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The connection file (".cfe"): one server entry as one fixed record of 2832 bytes, little-endian,
// each text a length byte and 255 bytes.
namespace velmora::stores {

inline constexpr std::size_t kEntryRecordSize = 2832;
inline constexpr std::size_t kEntryTextLimit = 255;

// The record of an entry; texts longer than 255 bytes are cut at a character boundary. The
// password goes in (in plain text) only when `withPassword`; otherwise its field is empty.
std::string encodeEntryRecord(const TSecureServer& server, bool withPassword);

struct EntryFileRead {
    std::optional<TSecureServer> server;
    std::string error; // set when there is no server

    bool ok() const { return server.has_value(); }
};

// Reads the bytes of a connection file. Several records may follow each other: the last one
// counts. Refused with a message: no record, a size that is not a whole number of records (a
// truncated file), a Class other than 0, 1 or 2. Texts that are not UTF-8 are read as Latin-1;
// a ServerType beyond the known styles reads as 0.
EntryFileRead decodeEntryFile(std::string_view bytes);

// Writes the file through the replace-file helper; with the password it is private (0600).
// Returns the error text, empty on success.
std::string exportEntryFile(const std::filesystem::path& path, const TSecureServer& server,
                            bool withPassword);
EntryFileRead importEntryFile(const std::filesystem::path& path);

// The first of "name", "name(1)", "name(2)", ... that no entry of the branch uses.
std::string freeEntryName(platform::RegistryStore& store, ServerBranch branch, std::string_view name);

struct ImportedEntry {
    ServerBranch branch = ServerBranch::Ssh;
    std::string name;
    std::string error; // empty when the entry was written

    bool ok() const { return error.empty(); }
};

// Reads a connection file and writes its entry into the branch of its class under a free name.
// A refused file or a name that cannot be a key name writes nothing and says why.
ImportedEntry importServer(platform::RegistryStore& store, const std::filesystem::path& path,
                           const PasswordPolicy& passwords);

} // namespace velmora::stores
