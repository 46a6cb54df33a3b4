#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::protocol {

// The messages by which clients report to the explorer, and the explorer talks to the
// progress window and the server manager. The numbers are fixed: every program uses them.
inline constexpr std::uint32_t WM_COPYDATA = 74;

inline constexpr std::uint32_t WM_STD_OUT_CHAR = 33168;
inline constexpr std::uint32_t WM_STD_ERR_CHAR = 33169;
inline constexpr std::uint32_t WM_STATS_CHAR = 33170;
inline constexpr std::uint32_t WM_STATS_SIZE = 33171;
inline constexpr std::uint32_t WM_STATS_PERCENT = 33172;
inline constexpr std::uint32_t WM_STATS_ELAPSED = 33173;
inline constexpr std::uint32_t WM_RET_ERR_CNT = 33174;
inline constexpr std::uint32_t WM_LS_RET_ERR_CNT = 33175;
inline constexpr std::uint32_t WM_STATS_DONE = 33176;
inline constexpr std::uint32_t WM_STATS_ETA = 33177;
inline constexpr std::uint32_t WM_STATS_RATEBS = 33178;
inline constexpr std::uint32_t WM_USER_ABORT_NOTIFY = 33188;
inline constexpr std::uint32_t WM_PROGRESS_APPLIES = 33189;
inline constexpr std::uint32_t WM_CLIENT_HANDLE = 33190;
inline constexpr std::uint32_t WM_SSH_DIRECTORY_CHANGED = 33191;
inline constexpr std::uint32_t WM_SSH_ABORT_PROCESS = 33192;
inline constexpr std::uint32_t WM_ALL_DONE = 33193;
inline constexpr std::uint32_t WM_SFTP_AVAILABLE = 33268;
inline constexpr std::uint32_t WM_SSH_FILES_TOTAL = 33270;
inline constexpr std::uint32_t WM_SSH_FILE_DELETED = 33271;
inline constexpr std::uint32_t WM_SSH_FILE_RENAMED = 33272;
inline constexpr std::uint32_t WM_SSH_CHMOD_CHANGED = 33273;
inline constexpr std::uint32_t WM_SSH_CREATE_DIRS = 33274;
inline constexpr std::uint32_t WM_SSH_CHANGE_PERMISSIONS = 33275;
inline constexpr std::uint32_t WM_SSH_DIRS_TOTAL = 33276;
inline constexpr std::uint32_t WM_SEND_FILENAME = 33468;
inline constexpr std::uint32_t WM_BEGIN_PASTE = 33668;
inline constexpr std::uint32_t WM_SETTINGS_DONE = 33669;
inline constexpr std::uint32_t WM_SSH_CLIENT_ACTIVATED = 33768;
inline constexpr std::uint32_t WM_SSH_SIZE_TOTAL = 33769;
inline constexpr std::uint32_t WM_SSH_FILES_READY = 33770;
inline constexpr std::uint32_t WM_STATS_CHAR_DIR = 33771;
inline constexpr std::uint32_t WM_SSH_DIFF_KEY = 33772;
inline constexpr std::uint32_t WM_SSH_NEW_KEY = 33773;
inline constexpr std::uint32_t WM_SSH_DEL_MESSAGE = 33774;
inline constexpr std::uint32_t WM_MDTM_FAILED = 33778;
inline constexpr std::uint32_t WM_SERVER_DETECTED = 33779;
inline constexpr std::uint32_t WM_FILE_SKIPPED = 33780;
inline constexpr std::uint32_t WM_OBJECT_ADDED = 33781;
inline constexpr std::uint32_t WM_FILE_ADDED = 33782;
inline constexpr std::uint32_t WM_DIRECTORY_ADDED = 33783;
inline constexpr std::uint32_t WM_INSTANCE_ENABLE = 33784;
inline constexpr std::uint32_t WM_SSH_PLINK_SEND = 34769;
inline constexpr std::uint32_t WM_DIRECTORY_REVERTED = 34770;
inline constexpr std::uint32_t WM_ITEM_FOUND = 34771;

struct CatalogueEntry {
    std::uint32_t id;
    std::string_view name;
};

// Every message of the catalogue in ascending order of its number.
const CatalogueEntry* catalogueBegin();
const CatalogueEntry* catalogueEnd();

// The name of a catalogue message; empty for a number that is not in the catalogue.
std::string_view messageName(std::uint32_t id);

// The texts of these four messages go one character at a time in character mode.
bool isCharacterModeMessage(std::uint32_t id);

} // namespace velmora::protocol
