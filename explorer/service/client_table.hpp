#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::explorer {

enum TProtocolType { PT_NOT_IMPLEMENTED, PT_SSH, PT_FTP, PT_DAV };

// The installed names of the programs a job service starts, as links in the clients folder.
inline constexpr std::string_view kSshClient = "pscp";
inline constexpr std::string_view kSshBatchClient = "psftp";
inline constexpr std::string_view kFtpClient = "trenko";
inline constexpr std::string_view kDavClient = "pluvik";
inline constexpr std::string_view kProgressProgram = "progress";
inline constexpr std::string_view kPlinkProgram = "plink";
inline constexpr std::string_view kPuttyProgram = "putty";

// The protocol a service name stands for: "SSH", "FTP", "WebDAV" in any letter case.
TProtocolType protocolTypeOf(std::string_view serviceName);

// The client programs of the active service. Paths are kept as they are (links in the clients
// folder, never resolved): the clients find their working files beside the name they were
// started under.
class TProtocol {
public:
    const std::string& Protocol() const { return protocol_; }
    const std::filesystem::path& Client() const { return client_; }
    const std::filesystem::path& BatchClient() const { return batchClient_; }
    const std::string& TmpService() const { return tmpService_; }

    void setProtocol(std::string name) { protocol_ = std::move(name); }
    void setClient(std::filesystem::path path);
    void setBatchClient(std::filesystem::path path);
    void setTmpService(std::string name) { tmpService_ = std::move(name); }

    // Both programs exist (a link counts when its target exists). Checked again on every set.
    bool valid() const { return valid_; }

private:
    void evaluate();

    std::string protocol_;
    std::filesystem::path client_;
    std::filesystem::path batchClient_;
    std::string tmpService_;
    bool valid_ = false;
};

// The registered services, in the order of their names (letter case ignored), each name once.
class ServiceRegistry {
public:
    struct Entry {
        std::string name;
        std::filesystem::path client;
        std::filesystem::path batchClient;
    };

    // A name already there keeps its first entry.
    void add(Entry entry);
    void clear() { entries_.clear(); }
    // The entry whose name equals `name`, letter case ignored.
    std::optional<Entry> find(std::string_view name) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// What a clients folder offers, found by the fixed program names.
struct ClientsFolderContents {
    std::vector<ServiceRegistry::Entry> services; // "SSH", "FTP", "WebDAV" in this order, when present
    std::optional<std::filesystem::path> progressProgram;
};
ClientsFolderContents scanClientsFolder(const std::filesystem::path& folder);

// A program file that can be started: it exists (through its link) and is a regular file.
bool programExists(const std::filesystem::path& path);

} // namespace velmora::explorer
