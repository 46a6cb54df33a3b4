/*
 * Holds the built-in English texts in two constant tables and builds from them the texts in force.
 * messageDefaults and dialogDefaults expose the tables read-only. InterfaceTexts copies every
 * table entry into its own maps on load, taking a language file's value where it has one. Lookups
 * go only to those maps, so load must run before message or dialog can return anything but the
 * key; the constructor runs it.
 */
#include "stores/interface_texts.hpp"

#include <array>

namespace velmora::stores {
namespace {

// Kept verbatim, spelling included: these are the programs' own texts, and language files are
// written against them.
constexpr std::array kMessages = std::to_array<TextDefault>({
    // Messages and prompts
    {"msgDeleteSelected", "Delete selected objects? (The content will also removed)"},
    {"msgEmptyOwner", "Empty owner name"},
    {"msgOwnerTitle", "Lock owner"},
    {"msgOwnerName", "Enter name"},
    {"msgConnectionActive", "At least one connection client is active, close anyway?"},
    {"msgNoMDTM",
     "The current FTP server does not support Month-Day-Time-Marking. This means that after the files "
     "were uploaded, Velmora attempted to preserve the date and time, but current server does not "
     "support this feature\n\nDo you want to disable this option for current server?"},
    {"msgCreateDir", "Create directory"},
    {"msgDirName", "Name"},
    {"msgEnterPass", "Enter password"},
    {"msgPass", "Password"},
    {"msgDiffHostKey", "Different Host Key received"},
    {"msgKeyWarning",
     "The server's host key is different from cached in the registry. You have no guarantee that "
     "the server is the computer you think it is."},
    {"msgNewHostKey", "New Host Key received"},
    {"msgNewKeyWarning",
     "The server's host key is not cached in the registry. You have no guarantee that the "
     "server is the computer you think it is."},
    {"msgBackTo", "Back to"},
    {"msgForwardTo", "Forward to"},
    {"msgNotAvail", "Not available"},
    {"msgCannotAllocMem", "Could not allocate memory."},
    {"msgUploads", "Upload files and folders"},
    {"msgSelectDownloadFolder", "Select download folder"},
    {"msgProperties", "Properties"},
    {"msgObjectTasks", "Object tasks"},
    {"msgDownloadFolder", "Download folder"},
    {"msgRenameFolder", "Rename folder"},
    {"msgFolderProps", "Folder properties"},
    {"msgUploadIn", "Upload in"},
    {"msgDownloadFile", "Download file"},
    {"msgRenameFile", "Rename file"},
    {"msgFileProps", "File properties"},
    {"msgDeleteFile", "Delete file"},
    {"msgDownloadAll", "Download all"},
    {"msgEditProps", "Edit properties"},
    {"msgFolderName", "Folder name:"},
    {"msgFileName", "File name"},
    {"msgMultiple", "Multiple selection"},
    {"msgOpenFav", "Open favorite"},
    {"msgRenameLink", "Rename link"},
    {"msgRemoveFav", "Remove favorite"},
    {"msgApply", "Apply"},
    {"msgConnectCapt", "Connect"},
    {"msgWatchEnd", "File %s modified.\nServer: %s\nRemote directory: %s\nSelect an option to continue"},
    {"msgFileDeleted", "File %s has been deleted."},
    // Columns of the remote view
    {"colName", "Name"},
    {"colType", "Type"},
    {"colPermission", "Permission"},
    {"colLink", "Link"},
    {"colOwner", "Owner"},
    {"colGroup", "Group"},
    {"colSize", "Size"},
    {"colModified", "Modified"},
    {"colCreated", "Created"},
    {"colStatus", "Status"},
    {"colLockOwner", "Lock owner"},
    {"colLockType", "Lock type"},
    {"colLockScope", "Lock scope"},
    {"colLockToken", "Lock token"},
    {"colLockDepth", "Lock depth"},
    {"colLockTimeout", "Lock timeout"},
    {"colVersionName", "Version"},
    {"colCreator", "Creator"},
    {"colBaselinePath", "Baseline"},
    {"colRepositoryUUID", "Rep UUID"},
    {"colVersionConfig", "Version config"},
    {"colCheckedIn", "Checked-in"},
    {"colCheckedOut", "Checked-out"},
    {"colChecksum", "Checksum"},
    {"colAutoVersion", "Auto-version"},
    {"colComment", "Comment"},
    {"colHRef", "HRef"},
    {"colResource", "Resource"},
    // Pages of the settings dialog
    {"pageInterface", "Interface"},
    {"pageVerbose", "Verbose"},
    {"pageTheme", "Theme"},
    {"pageFTP", "FTP"},
    {"pageFTPProxy", "Proxy settings"},
    {"pageFiles", "File types"},
    {"pageSSH", "SSH"},
    {"pageWebDav", "WebDAV"},
    {"pageHTTPProxy", "HTTP Proxy"},
    {"pageSynchrinozation", "Synchronization"},
    {"pageFilter", "Filter"},
    // Groups of the connections list and the remote view
    {"objNewObjects", "New objects"},
    {"objSSH", "SSH connections"},
    {"objWebDAV", "WebDAV connections"},
    {"objWebDAVSVN", "WebDAV / SVN connections"},
    {"objFTP", "FTP connections"},
    {"objFav", "Favorites"},
    {"objParent", "Parent objects"},
    {"objDirs", "Directories"},
    {"objFiles", "Files"},
    {"objSymlinks", "Symbolic links"},
    // Headers of the process list and the watch grid
    {"hdrProcess", "Process"},
    {"hdrStatus", "Status"},
    {"hdrServiceName", "Service name"},
    {"hdrOperation", "Operation"},
    {"hdrServer", "Server"},
    {"hdrFile", "File"},
    {"hdrDone", "Done"},
    {"hdrID", "ID"},
    {"hdrFileID", "File ID"},
    {"hdrFileName", "File name"},
    {"hdrServerW", "Server"},
    {"hdrRemoteDir", "Remote directory"},
    {"hrdChanged", "Changed"},
    {"hdrTempPath", "Temp path"},
    // Task panels
    {"panConnections", "Connections"},
    {"panTasks", "Object tasks"},
    // Synchronisation levels
    {"ulpOpt0", "0 - XCopy - upload all files"},
    {"ulpOpt1", "1 - Upload only new and updated files"},
    {"ulpOpt2", "2 - Upload only new files; do not upload the changed ones"},
    {"ulpOpt3", "3 - Synchronize updated files; do not upload new"},
    {"dnlOpt0", "0 - XCopy - download all files"},
    {"dnlOpt1", "1 - Download only new and updated files"},
    {"dnlOpt2", "2 - Download  only new files; do not upload the changed ones"},
    {"dnlOpt3", "3 - Synchronize updated files; do not download new"},
    // Captions
    {"cptConnectedWith", "connected with"},
    {"cptNotConnected", "Disconnected"},
    {"cptCheckUpdate1",
     "To process your request, Ondrix Velmora has to send the following information to our "
     "main server:"},
    {"cptCheckUpdate2", "Do you want to connect to the Internet and check for available update?"},
    {"cptProdID", "Product ID:"},
    {"cptVerNumber", "Version number:"},
    {"cptBuildNumber", "Build:"},
    // Search panel
    {"searchTitle", "Search a folder hierarchy for files that meet a desired criteria"},
    {"searchFileTitle", "File name or pattern"},
    {"searchLocationTitle", "Search in"},
    {"searchLastChangedTitle", "File was last accessed..."},
    {"searchDayTitle", "One day ago"},
    {"searchWeekTitle", "One week ago"},
    {"searchMonthTitle", "One month ago"},
    {"searchYearTitle", "One year ago"},
    {"searchButtonCaption", "Search"},
    {"searchSButtonCaption", "Stop"},
    {"searchParamsTitle", "Additional parameters"},
    {"searchDereferenceTitle", "Dereference symbolic links"},
    {"searchRecursivTitle", "Search recursiv"},
    {"searchCase", "Case sensitive"},
    // The server manager
    {"cptAdd", "Add connection"},
    {"cptEdit", "Edit connection"},
    {"cptWrongPass", "Passwords in Field 1 and 2 are not then same"},
    {"cptRoot", "Fileserver root"},
    {"cptNotAvail", "Not available"},
    {"cptAutodetect", "Autodetect (recommended)"},
    {"cptExamples", "Examples:"},
    {"cptIllegalChar", "This field contains at least one illegal character: %s"},
    {"cptWrongHost", "Illegal Host or IP"},
});

// Captions4 has an empty default but is still a catalogue key, so a language file can give it a
// text, and a lookup returns the empty string rather than the key.
constexpr std::array kDialogs = std::to_array<TextDefault>({
    {"CancelCap", "Cancel"},
    {"Captions0", "Warning"},
    {"Captions1", "Error"},
    {"Captions2", "Information"},
    {"Captions3", "Confirm"},
    {"Captions4", ""},
    {"BCaptions0", "Yes"},
    {"BCaptions1", "No"},
    {"BCaptions2", "OK"},
    {"BCaptions3", "Cancel"},
    {"BCaptions4", "Abort"},
    {"BCaptions5", "Retry"},
    {"BCaptions6", "Ignore"},
    {"BCaptions7", "All"},
    {"BCaptions8", "No to all"},
    {"BCaptions9", "Yes to all"},
    {"BCaptions10", "Help"},
});

} // namespace

// Both spans view constexpr arrays of static storage, so they stay valid for the whole program;
// the string_views in them point at literals.
std::span<const TextDefault> messageDefaults() {
    return kMessages;
}

// Entries come in table order, CancelCap first.
std::span<const TextDefault> dialogDefaults() {
    return kDialogs;
}

// Loading with no file fills both maps with the defaults, so a fresh object answers every
// catalogue key.
InterfaceTexts::InterfaceTexts() {
    load(nullptr);
}

// Rebuilds from scratch on each call, so switching from one language file to another cannot leave
// texts of the first behind: nothing survives the clear.
void InterfaceTexts::load(const LanguageFile* file) {
    // Both maps are cleared together so that they always reflect the same file.
    messages_.clear();
    dialogs_.clear();
    // Only catalogue keys are looked up, so [Msg] values under keys the tables do not list are
    // never read.
    for (const TextDefault& entry : kMessages) {
        // A null file yields nullopt for every key, which value_or turns into the built-in text.
        std::optional<std::string> text = file != nullptr ? file->message(entry.key) : std::nullopt;
        // emplace does not overwrite, so if a key appeared twice in a table its first text would
        // win. The maps are empty after the clear, so the file's value, when present, is what goes
        // in; a value present but empty in the file replaces the default with an empty text.
        messages_.emplace(entry.key, text.value_or(std::string(entry.text)));
    }
    // Dialog captions are filled from the same file in the same pass, so messages and dialogs
    // never come from different language files.
    for (const TextDefault& entry : kDialogs) {
        // dialogText returns the value as written, so [Dialogs] texts keep any "~~" unchanged,
        // unlike messages.
        std::optional<std::string> text = file != nullptr ? file->dialogText(entry.key) : std::nullopt;
        dialogs_.emplace(entry.key, text.value_or(std::string(entry.text)));
    }
}

// The transparent std::less<> comparator lets find take the string_view directly, with no
// temporary string. The comparison is case-sensitive, so "MsgApply" misses and comes back as
// "MsgApply" itself.
std::string InterfaceTexts::message(std::string_view key) const {
    const auto found = messages_.find(key);
    return found != messages_.end() ? found->second : std::string(key);
}

// The same fallback applies to the [Dialogs] map: an unknown key comes back unchanged, so
// dialog("BCaptions11") returns "BCaptions11".
std::string InterfaceTexts::dialog(std::string_view key) const {
    const auto found = dialogs_.find(key);
    return found != dialogs_.end() ? found->second : std::string(key);
}

} // namespace velmora::stores
