/*
 * Creates a private temporary folder with mkdtemp and points XDG_RUNTIME_DIR at it for the rest of
 * the process. The destructor removes the folder and its contents; copying is disabled, so only
 * one object removes it.
 */
#pragma once

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace velmora::testing {

// A private runtime folder for the endpoints of one test, removed afterwards.
class TempRuntimeFolder {
public:
    TempRuntimeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~TempRuntimeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRuntimeFolder(const TempRuntimeFolder&) = delete;
    TempRuntimeFolder& operator=(const TempRuntimeFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace velmora::testing
