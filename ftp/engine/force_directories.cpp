#include "ftp/engine/ftp.hpp"

namespace velmora::ftp {

// Every level of a path, below a start folder: CWD start, then for each component LIST, MKD when it is
// missing, CWD into it. Each step waits for the one before; the first failure stops the walk.

void TMFtp::ForceDirectories(const std::string& path, const std::string& startFolder) {
    if (path.empty()) {
        lastResult_ = FtpResult{};
        if (OnRemoteDirectoryCreated)
            OnRemoteDirectoryCreated(*this, path);
        return;
    }
    const bool wasAsynchronous = asynchronous_;
    asynchronous_ = false;
    std::string remaining = path[0] == '/' ? path.substr(1) : path;
    if (remaining.empty() || remaining.back() != '/')
        remaining += '/';
    const std::string reported = remaining;

    auto walk = [&]() -> FtpResult {
        ChangeDirectory(startFolder);
        if (!lastResult_.ok)
            return lastResult_;
        for (std::size_t start = 0, slash; (slash = remaining.find('/', start)) != std::string::npos;
             start = slash + 1) {
            const std::string component = remaining.substr(start, slash - start);
            if (component.empty())
                continue;
            ListDirectory();
            if (!lastResult_.ok)
                return lastResult_;
            if (FindDirectory(component) < 0) {
                MakeDirectory(component);
                if (!lastResult_.ok)
                    return lastResult_;
            }
            ChangeDirectory(component);
            if (!lastResult_.ok)
                return lastResult_;
        }
        return FtpResult{};
    };
    const FtpResult result = walk();
    asynchronous_ = wasAsynchronous;
    lastResult_ = result;
    if (OnRemoteDirectoryCreated)
        OnRemoteDirectoryCreated(*this, reported);
}

void TMFtp::ForceDirectoriesList(const std::vector<std::string>& paths, const std::string& startFolder) {
    for (const auto& path : paths) {
        ForceDirectories(path, startFolder);
        if (!lastResult_.ok)
            return;
    }
}

} // namespace velmora::ftp
