/*
 * Finds the folder of the running program. A name with a slash gives its own folder, made
 * absolute; a bare name gives the first folder on PATH where it is executable; otherwise the
 * folder of /proc/self/exe is used.
 */
#include "ssh/run.hpp"

#include <cstdlib>
#include <unistd.h>

namespace velmora::ssh {

std::filesystem::path programFolderOf(const std::string& invokedAs) {
    if (invokedAs.find('/') != std::string::npos)
        return std::filesystem::absolute(std::filesystem::path(invokedAs).parent_path());
    if (const char* path = std::getenv("PATH")) {
        std::string_view folders = path;
        while (!folders.empty()) {
            const auto colon = folders.find(':');
            const std::filesystem::path folder(std::string(folders.substr(0, colon)));
            // An empty entry, as in "/bin::/usr/bin", is skipped and not read as the current
            // folder.
            if (!folder.empty() && ::access((folder / invokedAs).c_str(), X_OK) == 0)
                return std::filesystem::absolute(folder);
            // Without a colon the last entry is dropped, which ends the loop.
            folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        }
    }
    std::error_code ignored;
    // When the link cannot be read, the error is ignored and the result is an empty path.
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
}

} // namespace velmora::ssh
