#pragma once

#include "explorer/service/client_table.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::explorer {

enum TOperation {
    oDownload,
    oUpload,
    oDelete,
    oProperties,
    oCreateDir,
    oRename,
    oMove,
    oLock,
    oListing,
    oSearch,
    oFeat,
    oHelp,
    oPending,
    oThumbnails,
    oCopy,
    oCheckout
};

enum TVerboseLevel { vlMin, vlCommon, vlMax };

// The connection and job settings a command line is made from.
struct ConnectionSettings {
    std::string host;
    int port = 0;
    std::string username;
    std::string password;
    std::string remotePath;
    std::string localPath; // empty: the data folder's temp folder
    int serverType = 0;
    bool preserveFiletime = false;
    bool useCompression = false;
    bool forcePscp = false;
    TVerboseLevel verboseLevel = vlMax;
    bool acceptNewKeys = false;
    bool acceptDiffKeys = false;
    std::uint8_t manualTransfer = 0; // 0 automatic, 1 ASCII, 2 binary
    std::uint8_t downloadFilter = 0; // 0 none, 1 ignore list, 2 allow list
    std::uint8_t uploadFilter = 0;
    bool useKeyFile = false;
    std::string keyFile;
    // FTP over TLS of a stored entry: 0 never, 1 when offered, 2 required. Unset (a quick
    // connection) leaves trenko to its own setting.
    std::optional<std::uint8_t> ftpTls;
};

// The host and remote folder a job goes to, after a host such as "ftp://h/a/b" was taken apart.
struct NormalisedTarget {
    std::string host;
    std::string remotePath;
    std::vector<std::string> notes; // the texts for OnSysMessage
};
NormalisedTarget normaliseHostAndPath(const std::string& host, const std::string& remotePath);

// One job of a client as the service asks for it.
struct JobRequest {
    TProtocolType protocol = PT_NOT_IMPLEMENTED;
    TOperation operation = oPending; // the base part
    std::uint32_t clientId = 0;
    std::int32_t serviceHandle = 0;
    ConnectionSettings settings;
    std::filesystem::path defaultLocalFolder; // for an empty LocalPath
    std::optional<std::filesystem::path> listFile;

    std::optional<int> syncLevel;                // " -s N" before the base
    std::optional<std::string> target;           // move, copy
    std::optional<std::string> oldName, newName; // rename
    std::vector<std::string> newFolders;         // make collection
    std::optional<std::string> properties;       // " -chmod" as given
    bool propertiesQuoted = false;               // the lock values stand in double quotes
    std::optional<std::string> searchMask;
};

// A client's start: the text the user sees (with the password as "******") and the argument
// vector the program really gets (no password: that goes in VELMORA_PASSWORD).
struct ClientCommand {
    std::string argumentsText; // CommandLine: the job's arguments
    std::string fullText;      // the wrapped arguments, for OnBeforeCommand and the log
    std::vector<std::string> arguments;
    std::vector<std::string> notes; // host and path conversions, for OnSysMessage
    std::string error;              // set when the job cannot be given to the program
};

ClientCommand buildClientCommand(const JobRequest& request);

// The batch client's run of a deletion script: psftp -b SCRIPT host:/ (the text as the log shows it).
struct BatchRequest {
    std::uint32_t clientId = 0;
    std::int32_t serviceHandle = 0;
    ConnectionSettings settings;
    std::filesystem::path script;
};
ClientCommand buildBatchCommand(const BatchRequest& request);

// The lock and unlock values of a WebDAV job; a lock owner holding "|", CR or LF is refused.
std::optional<std::string> lockValue(const std::string& lockOwner);
std::string unlockValue();

// The environment a client gets beside ours: the password, when there is one to give.
std::vector<std::pair<std::string, std::string>> clientEnvironment(const ConnectionSettings& settings);

} // namespace velmora::explorer
