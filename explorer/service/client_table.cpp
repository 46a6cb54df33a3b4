/*
 * Maps service names to protocols, keeps a case-insensitive sorted registry of services, and finds
 * client programs in a clients folder by fixed names. TProtocol runs evaluate() on each client
 * path change, so valid() reflects the files as they were at the last set, not when it is read.
 * scanClientsFolder builds registry entries that add() can then take.
 */
#include "explorer/service/client_table.hpp"

#include <algorithm>
#include <strings.h>

namespace velmora::explorer {

namespace {

int compareIgnoringCase(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    // Only the common prefix is compared case-insensitively; on a tie the shorter name sorts
    // first, so "ab" comes before "abc".
    const int compared = ::strncasecmp(a.data(), b.data(), common);
    if (compared != 0)
        return compared;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

TProtocolType protocolTypeOf(std::string_view serviceName) {
    if (compareIgnoringCase(serviceName, "SSH") == 0)
        return PT_SSH;
    if (compareIgnoringCase(serviceName, "FTP") == 0)
        return PT_FTP;
    if (compareIgnoringCase(serviceName, "WebDAV") == 0)
        return PT_DAV;
    return PT_NOT_IMPLEMENTED;
}

bool programExists(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form gives false instead of throwing for a missing or unreadable path;
    // is_regular_file follows links.
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void TProtocol::setClient(std::filesystem::path path) {
    client_ = std::move(path);
    evaluate();
}

void TProtocol::setBatchClient(std::filesystem::path path) {
    batchClient_ = std::move(path);
    evaluate();
}

void TProtocol::evaluate() {
    // Both programs must exist, so setting one path while the other is still empty leaves the
    // protocol invalid.
    valid_ = programExists(client_) && programExists(batchClient_);
}

void ServiceRegistry::add(Entry entry) {
    // lower_bound in case-insensitive order keeps the vector sorted; a name that compares equal,
    // such as "ssh" after "SSH", is dropped, so the first entry stays.
    const auto place = std::lower_bound(entries_.begin(), entries_.end(), entry.name,
                                        [](const Entry& present, const std::string& name) {
                                            return compareIgnoringCase(present.name, name) < 0;
                                        });
    if (place != entries_.end() && compareIgnoringCase(place->name, entry.name) == 0)
        return;
    entries_.insert(place, std::move(entry));
}

std::optional<ServiceRegistry::Entry> ServiceRegistry::find(std::string_view name) const {
    // A linear scan that returns a copy of the entry.
    for (const Entry& entry : entries_)
        if (compareIgnoringCase(entry.name, name) == 0)
            return entry;
    return std::nullopt;
}

ClientsFolderContents scanClientsFolder(const std::filesystem::path& folder) {
    ClientsFolderContents found;
    std::error_code error;
    // A missing folder, or one that cannot be examined, gives an empty result.
    if (!std::filesystem::is_directory(folder, error))
        return found;
    const auto program = [&](std::string_view name) {
        return folder / std::string(name);
    };
    // SSH needs both of its programs; FTP and WebDAV use one program as both client and batch
    // client.
    if (programExists(program(kSshClient)) && programExists(program(kSshBatchClient)))
        found.services.push_back({"SSH", program(kSshClient), program(kSshBatchClient)});
    if (programExists(program(kFtpClient)))
        found.services.push_back({"FTP", program(kFtpClient), program(kFtpClient)});
    if (programExists(program(kDavClient)))
        found.services.push_back({"WebDAV", program(kDavClient), program(kDavClient)});
    if (programExists(program(kProgressProgram)))
        found.progressProgram = program(kProgressProgram);
    return found;
}

} // namespace velmora::explorer
