#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::explorer {

// The private folder of the jobs' working files inside the clients folder.
std::filesystem::path jobsFolderOf(const std::filesystem::path& clientsFolder);

// A job's client ID and its list file "<id>.lst" in the jobs folder. Creating the file exclusively
// is what reserves the ID: no two jobs, of this explorer or of another one sharing the folder, get
// the same one. The file (and the job's deletion script, if any) is removed when the object goes.
class JobFiles {
public:
    struct Reserved;
    static Reserved reserve(const std::filesystem::path& jobsFolder);

    JobFiles(JobFiles&& other) noexcept;
    JobFiles& operator=(JobFiles&& other) noexcept;
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;
    ~JobFiles();

    std::uint32_t clientId() const { return clientId_; }
    const std::filesystem::path& listFile() const { return listFile_; }
    std::filesystem::path scriptFile() const;

    // Writes the names, one a line. A name holding CR, LF or NUL would be read back as other
    // names: it is left out and told in `refused`. Returns the error text, empty on success.
    [[nodiscard]] std::string writeList(const std::vector<std::string>& names,
                                        std::vector<std::string>& refused);
    // Writes the deletion script (lines ended by CR LF). Returns the error text, empty on success.
    [[nodiscard]] std::string writeScript(const std::vector<std::string>& lines);

private:
    JobFiles(std::uint32_t clientId, std::filesystem::path listFile);
    void removeFiles();

    std::uint32_t clientId_ = 0;
    std::filesystem::path listFile_;
};

struct JobFiles::Reserved {
    std::optional<JobFiles> files;
    std::string error;
};

// Whether a name can be written into a list file as one line.
bool fitsListFile(const std::string& name);

} // namespace velmora::explorer
