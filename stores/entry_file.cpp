/*
 * Converts connection entries to and from fixed-size binary records, and moves them between such
 * files and the registry. Text fields occupy 256-byte slots: a length byte followed by the bytes.
 * Most other fields are single bytes; the port is four bytes, little-endian. Export writes one
 * record through a ReplacementFile. Import checks the file's size, decodes its last record,
 * validates the entry name, numbers the name until it is free in the registry, and saves the
 * entry.
 */
#include "stores/entry_file.hpp"

#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "stores/entry_names.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace velmora::stores {
namespace {

// Field offsets of the record.
enum Offset : std::size_t {
    // Each text slot spans 256 bytes, with single-byte fields between them: Location starts at
    // 1286, so Class follows at 1286 + 256 = 1542.
    kServerName = 0,
    kHost = 256,
    kLogin = 512,
    kHomedir = 768,
    kPassword = 1024,
    kPort = 1280,
    kForceSsh1 = 1284,
    kSavePassword = 1285,
    kLocation = 1286,
    kClass = 1542,
    kSiteUrl = 1543,
    kRootUrl = 1799,
    kLongDesc = 2055,
    kUserAccount = 2311,
    kAccess = 2567,
    kAnonymous = 2568,
    kKeepFileDate = 2569,
    kServerType = 2570,
    kUseKeyFile = 2571,
    kKeyFile = 2572,
    kSvnEnabled = 2828,
};

// Larger files are refused unread: a connection file is one record, a few at most.
constexpr std::uintmax_t kLargestEntryFile = 1024 * kEntryRecordSize;

void putText(std::string& record, std::size_t offset, std::string_view text) {
    // The text is cut at a UTF-8 character boundary, and the length byte records the cut size.
    const std::string_view cut = core::cutUtf8(text, kEntryTextLimit);
    record[offset] = static_cast<char>(cut.size());
    std::copy(cut.begin(), cut.end(), record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

void putByte(std::string& record, std::size_t offset, unsigned value) {
    // Only the low byte is kept.
    record[offset] = static_cast<char>(value & 0xFF);
}

std::string getText(std::string_view record, std::size_t offset) {
    const auto length = static_cast<unsigned char>(record[offset]);
    // substr stops at the record's end if the length byte overruns it. Bytes that are not valid
    // UTF-8 are read as Latin-1 and converted.
    const std::string_view text = record.substr(offset + 1, length);
    return core::isValidUtf8(text) ? std::string(text) : core::latin1ToUtf8(text);
}

std::uint8_t getByte(std::string_view record, std::size_t offset) {
    return static_cast<std::uint8_t>(record[offset]);
}

bool getFlag(std::string_view record, std::size_t offset) {
    return record[offset] != 0;
}

} // namespace

std::string encodeEntryRecord(const TSecureServer& server, bool withPassword) {
    std::string record(kEntryRecordSize, '\0');
    putText(record, kServerName, server.ServerName);
    putText(record, kHost, server.Host);
    putText(record, kLogin, server.Login);
    putText(record, kHomedir, server.Homedir);
    // Without withPassword, the password slot stays at length 0.
    putText(record, kPassword, withPassword ? std::string_view(server.Password) : std::string_view());
    const auto port = static_cast<std::uint32_t>(server.Port);
    // Least significant byte first: port 2222 (0x08AE) is stored as AE 08 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        putByte(record, kPort + i, port >> (8 * i));
    putByte(record, kForceSsh1, server.ForceSSH1);
    putByte(record, kSavePassword, server.SavePassword);
    putText(record, kLocation, server.Location);
    putByte(record, kClass, server.Class);
    putText(record, kSiteUrl, server.SiteURL);
    putText(record, kRootUrl, server.RootURL);
    putText(record, kLongDesc, server.LongDesc);
    putText(record, kUserAccount, server.UserAccount);
    putByte(record, kAccess, server.Access);
    putByte(record, kAnonymous, server.Anonymous);
    putByte(record, kKeepFileDate, server.KeepFileDate);
    putByte(record, kServerType, server.ServerType);
    putByte(record, kUseKeyFile, server.UseKeyFile);
    putText(record, kKeyFile, server.KeyFile);
    putByte(record, kSvnEnabled, server.SVNEnabled);
    return record;
}

EntryFileRead decodeEntryFile(std::string_view bytes) {
    EntryFileRead read;
    if (bytes.empty()) {
        read.error = "The connection file is empty.";
        return read;
    }
    // A file that is not a whole multiple of the record size is refused rather than partly read.
    if (bytes.size() % kEntryRecordSize != 0) {
        read.error = "The connection file is incomplete: it is not made of whole records of " +
                     std::to_string(kEntryRecordSize) + " bytes.";
        return read;
    }
    // When the file holds several records, the last one is taken.
    const std::string_view record = bytes.substr(bytes.size() - kEntryRecordSize);
    const std::uint8_t serverClass = getByte(record, kClass);
    // A class byte beyond ServerClass::WebDav is refused, which keeps branchOfClass's cast in
    // range during import.
    if (serverClass > static_cast<std::uint8_t>(ServerClass::WebDav)) {
        read.error =
            "The connection file holds an unknown connection class (" + std::to_string(serverClass) + ").";
        return read;
    }
    TSecureServer server;
    server.ServerName = getText(record, kServerName);
    server.Host = getText(record, kHost);
    server.Login = getText(record, kLogin);
    server.Homedir = getText(record, kHomedir);
    server.Password = getText(record, kPassword);
    std::uint32_t port = 0;
    for (std::size_t i = 0; i < 4; ++i)
        port |= static_cast<std::uint32_t>(getByte(record, kPort + i)) << (8 * i);
    server.Port = static_cast<std::int32_t>(port);
    server.ForceSSH1 = getFlag(record, kForceSsh1);
    server.SavePassword = getFlag(record, kSavePassword);
    server.Location = getText(record, kLocation);
    server.Class = serverClass;
    server.SiteURL = getText(record, kSiteUrl);
    server.RootURL = getText(record, kRootUrl);
    server.LongDesc = getText(record, kLongDesc);
    server.UserAccount = getText(record, kUserAccount);
    server.Access = getByte(record, kAccess);
    server.Anonymous = getFlag(record, kAnonymous);
    server.KeepFileDate = getFlag(record, kKeepFileDate);
    const std::uint8_t serverType = getByte(record, kServerType);
    // An out-of-range server type becomes 0 instead of failing the read.
    server.ServerType = serverType < kServerTypeCount ? serverType : 0;
    server.UseKeyFile = getFlag(record, kUseKeyFile);
    server.KeyFile = getText(record, kKeyFile);
    server.SVNEnabled = getFlag(record, kSvnEnabled);
    read.server = std::move(server);
    return read;
}

std::string exportEntryFile(const std::filesystem::path& path, const TSecureServer& server,
                            bool withPassword) {
    auto created =
        core::ReplacementFile::create(path, withPassword ? std::optional<unsigned>(0600) : std::nullopt);
    if (!created.file)
        return created.error;
    core::ReplacementFile& file = *created.file;
    if (!file.write(encodeEntryRecord(server, withPassword)))
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    // The new file takes the mode of the one it replaces: a password makes that one private first.
    struct stat existing {};
    // lstat does not follow a symbolic link, so only a regular file at the path is changed. Its
    // group and other bits are cleared, and owner bits are kept: 0644 becomes 0600 and 0755
    // becomes 0700.
    if (withPassword && ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::chmod(path.c_str(), existing.st_mode & 0700) != 0)
        return "cannot make " + path.string() + " private: " + std::strerror(errno);
    // The result of commit is returned as the function's result.
    return file.commit();
}

EntryFileRead importEntryFile(const std::filesystem::path& path) {
    EntryFileRead read;
    std::error_code error;
    // This fails for a missing path and is reported with the system's message.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        read.error = "Cannot read " + path.string() + ": " + error.message();
        return read;
    }
    // An oversized file is refused before any byte is read.
    if (size > kLargestEntryFile) {
        read.error = "The file " + path.string() + " is too large to be a connection file.";
        return read;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A read that falls short of the size reported above fails the import.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        read.error = "Cannot read " + path.string() + ".";
        return read;
    }
    return decodeEntryFile(bytes);
}

std::string freeEntryName(platform::RegistryStore& store, ServerBranch branch, std::string_view name) {
    std::string candidate(name);
    // Each number is appended to the original name, not to the previous candidate: if "Site" and
    // "Site(1)" exist, the result is "Site(2)".
    for (int number = 1; store.keyExists(entryKey(branch, candidate)); ++number)
        candidate = std::string(name) + "(" + std::to_string(number) + ")";
    return candidate;
}

ImportedEntry importServer(platform::RegistryStore& store, const std::filesystem::path& path,
                           const PasswordPolicy& passwords) {
    ImportedEntry imported;
    EntryFileRead read = importEntryFile(path);
    if (!read.ok()) {
        imported.error = read.error;
        return imported;
    }
    TSecureServer& server = *read.server;
    // The name returned by the check, not the raw name, is what gets numbered and saved.
    const EntryNameCheck name = checkEntryName(server.ServerName);
    if (!name.ok()) {
        imported.error = "The connection file names its entry \"" +
                         core::withControlsEscaped(server.ServerName) + "\": " + name.error;
        return imported;
    }
    imported.branch = branchOfClass(static_cast<ServerClass>(server.Class));
    server.ServerName = freeEntryName(store, imported.branch, name.name);
    imported.name = server.ServerName;
    // If the save fails, the branch and name are still set alongside the error.
    if (const platform::RegistryResult saved = saveServer(store, imported.branch, server, passwords);
        !saved.ok())
        imported.error = saved.error;
    return imported;
}

} // namespace velmora::stores
