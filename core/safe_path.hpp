#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::core {

struct SafePathResult {
    std::filesystem::path path;
    std::string error; // empty when the path may be used
    bool ok() const { return error.empty(); }
};

// The one way a name that comes from a server becomes a local path. A name is refused when
// it is empty, "." or "..", holds "/", NUL or another control character (below 0x20 or 0x7F),
// or is longer than a file name may be; "\" is an ordinary character of a name here. The result must stay
// inside `folder`, and no part of it below `folder` that already exists may be a symbolic link, since writing
// through one would reach outside.
SafePathResult safeLocalName(const std::filesystem::path& folder, std::string_view name);

// The same for a relative path of names separated by "/" ("a/b/c"): every name is checked
// as above, so a leading, doubled or trailing "/" is refused, and "\" is never a separator.
SafePathResult safeLocalPath(const std::filesystem::path& folder, std::string_view relativePath);

// Whether `path` lies strictly inside `folder` once links and ".." are resolved by the file system.
bool liesInside(const std::filesystem::path& folder, const std::filesystem::path& path);

} // namespace velmora::core
