/*
 * Finds installed client programs and keeps a folder of symbolic links to them.
 * findInstalledProgram searches the caller's folders, then libexec/velmora beside the running
 * program's folder, then that folder, and for two names also PATH; the first executable regular
 * file found wins. updateClientLinks leaves non-link files alone and keeps links that already
 * point at their target. It replaces missing or changed links with a temporary link renamed over
 * the old one, and sorts each name into a list of the report.
 */
#include "platform/clients_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

bool isProgram(const fs::path& path) {
    std::error_code error;
    // is_regular_file follows links; the file must also be executable for this user.
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

fs::path runningProgramFolder() {
    std::error_code error;
    // On failure the error is set and the path is empty, so its parent is empty too and the caller
    // skips the own folders.
    return fs::read_symlink("/proc/self/exe", error).parent_path();
}

std::vector<fs::path> pathFolders() {
    std::vector<fs::path> folders;
    const char* path = std::getenv("PATH");
    // An unset PATH is treated as empty.
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // Relative and empty entries are skipped, so the current folder is never searched. For
        // example, "/usr/bin::bin" yields only /usr/bin.
        if (const std::string_view folder = rest.substr(0, colon); folder.starts_with('/'))
            folders.emplace_back(folder);
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return folders;
}

std::string temporaryName(const std::string& name) {
    // Seeded once per process and shared by every call.
    static std::mt19937_64 random{std::random_device{}()};
    // The leading dot hides the temporary link, as in ".putty.link-123456789".
    return "." + name + ".link-" + std::to_string(random() % 1000000000u);
}

// Puts a link to `target` in place of `link` in one step.
std::string replaceLink(const fs::path& link, const fs::path& target) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const fs::path temporary = link.parent_path() / temporaryName(link.filename().string());
        if (::symlink(target.c_str(), temporary.c_str()) != 0) {
            // EEXIST means the random name is taken, so another name is tried, up to ten in all.
            if (errno == EEXIST)
                continue;
            return "Cannot make a link in " + link.parent_path().string() + ": " + std::strerror(errno);
        }
        // Renaming within one folder replaces an existing link in one step, so the link is never
        // absent in between; on failure the temporary link is removed.
        if (::rename(temporary.c_str(), link.c_str()) != 0) {
            const std::string error = std::strerror(errno);
            ::unlink(temporary.c_str());
            return "Cannot put the link " + link.string() + " in place: " + error;
        }
        return {};
    }
    return "Cannot make a link in " + link.parent_path().string();
}

} // namespace

const std::vector<std::string>& clientProgramNames() {
    static const std::vector<std::string> names = {"trenko", "pluvik", "pscp",    "psftp",
                                                   "plink",  "putty",  "progress"};
    return names;
}

std::optional<fs::path> findInstalledProgram(const std::string& name,
                                             const std::vector<fs::path>& extraFolders) {
    std::vector<fs::path> folders = extraFolders;
    const fs::path own = runningProgramFolder();
    if (!own.empty()) {
        folders.push_back(own.parent_path() / "libexec" / "velmora");
        folders.push_back(own);
    }
    // Only trenko and pluvik are looked up on PATH, and only after the program's own folders.
    if (name == "trenko" || name == "pluvik")
        for (const fs::path& folder : pathFolders())
            folders.push_back(folder);
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / name;
        if (isProgram(candidate))
            return fs::absolute(candidate);
    }
    return std::nullopt;
}

ClientLinksReport updateClientLinks(const fs::path& clientsFolder, const std::vector<ProgramLink>& programs) {
    ClientLinksReport report;
    for (const ProgramLink& program : programs) {
        const fs::path link = clientsFolder / program.name;
        struct stat info {};
        // lstat does not follow the link, so a dangling link is still seen as a link and replaced.
        if (::lstat(link.c_str(), &info) == 0) {
            // A real file or folder placed here is kept and reported, never overwritten.
            if (!S_ISLNK(info.st_mode)) {
                report.keptUserFiles.push_back(program.name);
                continue;
            }
            std::error_code error;
            if (fs::read_symlink(link, error) == program.target && !error) {
                report.unchanged.push_back(program.name);
                continue;
            }
        } else if (errno != ENOENT) {
            report.errors.push_back("Cannot look at " + link.string() + ": " + std::strerror(errno));
            continue;
        }
        if (std::string error = replaceLink(link, program.target); !error.empty())
            report.errors.push_back(std::move(error));
        else
            report.linked.push_back(program.name);
    }
    return report;
}

ClientLinksReport updateClientLinks(const fs::path& clientsFolder,
                                    const std::vector<fs::path>& extraFolders) {
    std::vector<ProgramLink> programs;
    std::vector<std::string> missing;
    for (const std::string& name : clientProgramNames()) {
        // A program that cannot be found is listed as missing, but its existing link is left
        // untouched.
        if (const auto found = findInstalledProgram(name, extraFolders))
            programs.push_back({name, *found});
        else
            missing.push_back(name);
    }
    ClientLinksReport report = updateClientLinks(clientsFolder, programs);
    report.missing = std::move(missing);
    return report;
}

} // namespace velmora::platform
