/*
 * Reserves job numbers by creating their list files exclusively in a shared jobs folder, and
 * removes those files when the owning object goes. reserve draws rising candidates from the
 * monotonic clock and tries each until a create succeeds. The resulting JobFiles is move-only and
 * owns the list file and the .bat script beside it, which writeList and writeScript fill.
 */
#include "explorer/service/job_files.hpp"

#include "core/list_file.hpp"
#include "core/replace_file.hpp"
#include "platform/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <time.h>

namespace velmora::explorer {

namespace {

constexpr std::uint32_t kIdRange = 0x7fffffffu;
constexpr int kAttempts = 100000;

// Client IDs follow the clock (milliseconds since boot, as other explorers on the machine see it
// too) and never repeat within this process.
std::uint32_t nextCandidate() {
    // The compare-exchange loop makes each ID greater than the last one issued in this process,
    // even across threads. A clock value of 5000 after 5000 was issued gives 5001, and 0 or a
    // value at the range wraps to 1.
    static std::atomic<std::uint32_t> lastIssued{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t milliseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    std::uint32_t candidate = static_cast<std::uint32_t>(milliseconds % kIdRange);
    std::uint32_t last = lastIssued.load();
    std::uint32_t chosen;
    do {
        chosen = candidate > last ? candidate : last + 1;
        if (chosen == 0 || chosen >= kIdRange)
            chosen = 1;
    } while (!lastIssued.compare_exchange_weak(last, chosen));
    return chosen;
}

} // namespace

std::filesystem::path jobsFolderOf(const std::filesystem::path& clientsFolder) {
    return clientsFolder / "jobs";
}

bool fitsListFile(const std::string& name) {
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

JobFiles::Reserved JobFiles::reserve(const std::filesystem::path& jobsFolder) {
    Reserved result;
    // Up to 100000 tries are made. O_EXCL makes a create fail with EEXIST when another job holds
    // the number, which moves on to the next candidate, and O_NOFOLLOW refuses a link at that
    // name. Any other error ends the search.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::uint32_t id = nextCandidate();
        std::filesystem::path file = jobsFolder / (std::to_string(id) + ".lst");
        const platform::UniqueFd fd(
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            result.files.emplace(JobFiles(id, std::move(file)));
            return result;
        }
        if (errno != EEXIST) {
            result.error = "Cannot create the job's list file " + file.string() + ": " + std::strerror(errno);
            return result;
        }
    }
    result.error = "No free job number in " + jobsFolder.string();
    return result;
}

JobFiles::JobFiles(std::uint32_t clientId, std::filesystem::path listFile)
    : clientId_(clientId), listFile_(std::move(listFile)) {}

// The moved-from object is left with an empty path, so its destructor removes nothing.
JobFiles::JobFiles(JobFiles&& other) noexcept
    : clientId_(std::exchange(other.clientId_, 0)), listFile_(std::exchange(other.listFile_, {})) {}

JobFiles& JobFiles::operator=(JobFiles&& other) noexcept {
    if (this != &other) {
        // Removes this object's own files before taking over the other's.
        removeFiles();
        clientId_ = std::exchange(other.clientId_, 0);
        listFile_ = std::exchange(other.listFile_, {});
    }
    return *this;
}

JobFiles::~JobFiles() {
    removeFiles();
}

std::filesystem::path JobFiles::scriptFile() const {
    std::filesystem::path script = listFile_;
    return script.replace_extension(".bat");
}

void JobFiles::removeFiles() {
    if (listFile_.empty())
        return;
    // Removal errors are ignored; the cleared path makes a second call do nothing.
    std::error_code ignored;
    std::filesystem::remove(scriptFile(), ignored);
    std::filesystem::remove(listFile_, ignored);
    listFile_.clear();
}

std::string JobFiles::writeList(const std::vector<std::string>& names, std::vector<std::string>& refused) {
    std::vector<std::string> lines;
    lines.reserve(names.size());
    for (const std::string& name : names) {
        if (fitsListFile(name))
            lines.push_back(name);
        else
            refused.push_back(name);
    }
    return core::writeListFile(listFile_, lines);
}

std::string JobFiles::writeScript(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return core::replaceFileContents(scriptFile(), text, 0600);
}

} // namespace velmora::explorer
