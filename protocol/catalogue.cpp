/*
 * Holds the name of every protocol message for tracing and looks names up by number. messageName
 * searches the table with a binary search, so it must stay in ascending order of id.
 */
#include "protocol/catalogue.hpp"

#include <algorithm>
#include <iterator>

namespace velmora::protocol {

namespace {

// WM_COPYDATA is not listed, so its name comes back empty.
constexpr CatalogueEntry kCatalogue[] = {
    {WM_STD_OUT_CHAR, "WM_STD_OUT_CHAR"},
    {WM_STD_ERR_CHAR, "WM_STD_ERR_CHAR"},
    {WM_STATS_CHAR, "WM_STATS_CHAR"},
    {WM_STATS_SIZE, "WM_STATS_SIZE"},
    {WM_STATS_PERCENT, "WM_STATS_PERCENT"},
    {WM_STATS_ELAPSED, "WM_STATS_ELAPSED"},
    {WM_RET_ERR_CNT, "WM_RET_ERR_CNT"},
    {WM_LS_RET_ERR_CNT, "WM_LS_RET_ERR_CNT"},
    {WM_STATS_DONE, "WM_STATS_DONE"},
    {WM_STATS_ETA, "WM_STATS_ETA"},
    {WM_STATS_RATEBS, "WM_STATS_RATEBS"},
    {WM_USER_ABORT_NOTIFY, "WM_USER_ABORT_NOTIFY"},
    {WM_PROGRESS_APPLIES, "WM_PROGRESS_APPLIES"},
    {WM_CLIENT_HANDLE, "WM_CLIENT_HANDLE"},
    {WM_SSH_DIRECTORY_CHANGED, "WM_SSH_DIRECTORY_CHANGED"},
    {WM_SSH_ABORT_PROCESS, "WM_SSH_ABORT_PROCESS"},
    {WM_ALL_DONE, "WM_ALL_DONE"},
    {WM_SFTP_AVAILABLE, "WM_SFTP_AVAILABLE"},
    {WM_SSH_FILES_TOTAL, "WM_SSH_FILES_TOTAL"},
    {WM_SSH_FILE_DELETED, "WM_SSH_FILE_DELETED"},
    {WM_SSH_FILE_RENAMED, "WM_SSH_FILE_RENAMED"},
    {WM_SSH_CHMOD_CHANGED, "WM_SSH_CHMOD_CHANGED"},
    {WM_SSH_CREATE_DIRS, "WM_SSH_CREATE_DIRS"},
    {WM_SSH_CHANGE_PERMISSIONS, "WM_SSH_CHANGE_PERMISSIONS"},
    {WM_SSH_DIRS_TOTAL, "WM_SSH_DIRS_TOTAL"},
    {WM_SEND_FILENAME, "WM_SEND_FILENAME"},
    {WM_BEGIN_PASTE, "WM_BEGIN_PASTE"},
    {WM_SETTINGS_DONE, "WM_SETTINGS_DONE"},
    {WM_SSH_CLIENT_ACTIVATED, "WM_SSH_CLIENT_ACTIVATED"},
    {WM_SSH_SIZE_TOTAL, "WM_SSH_SIZE_TOTAL"},
    {WM_SSH_FILES_READY, "WM_SSH_FILES_READY"},
    {WM_STATS_CHAR_DIR, "WM_STATS_CHAR_DIR"},
    {WM_SSH_DIFF_KEY, "WM_SSH_DIFF_KEY"},
    {WM_SSH_NEW_KEY, "WM_SSH_NEW_KEY"},
    {WM_SSH_DEL_MESSAGE, "WM_SSH_DEL_MESSAGE"},
    {WM_MDTM_FAILED, "WM_MDTM_FAILED"},
    {WM_SERVER_DETECTED, "WM_SERVER_DETECTED"},
    {WM_FILE_SKIPPED, "WM_FILE_SKIPPED"},
    {WM_OBJECT_ADDED, "WM_OBJECT_ADDED"},
    {WM_FILE_ADDED, "WM_FILE_ADDED"},
    {WM_DIRECTORY_ADDED, "WM_DIRECTORY_ADDED"},
    {WM_INSTANCE_ENABLE, "WM_INSTANCE_ENABLE"},
    {WM_SSH_PLINK_SEND, "WM_SSH_PLINK_SEND"},
    {WM_DIRECTORY_REVERTED, "WM_DIRECTORY_REVERTED"},
    {WM_ITEM_FOUND, "WM_ITEM_FOUND"},
};

} // namespace

// The pointers span a static array of literal names, so the views they expose stay valid for the
// whole run.
const CatalogueEntry* catalogueBegin() {
    return std::begin(kCatalogue);
}
const CatalogueEntry* catalogueEnd() {
    return std::end(kCatalogue);
}

std::string_view messageName(std::uint32_t id) {
    // Only an exact match gives a name: 33179, between WM_STATS_RATEBS and WM_USER_ABORT_NOTIFY,
    // gives an empty view.
    const auto* entry =
        std::lower_bound(catalogueBegin(), catalogueEnd(), id,
                         [](const CatalogueEntry& e, std::uint32_t value) { return e.id < value; });
    return entry != catalogueEnd() && entry->id == id ? entry->name : std::string_view();
}

// Only these four ids give true; WM_STATS_CHAR_DIR, for one, gives false.
bool isCharacterModeMessage(std::uint32_t id) {
    return id == WM_STD_OUT_CHAR || id == WM_STD_ERR_CHAR || id == WM_STATS_CHAR ||
           id == WM_SSH_DIRECTORY_CHANGED;
}

} // namespace velmora::protocol
