/*
 * Turns names received from a server into local paths under a given folder, and refuses any name
 * that could lead outside it. safeLocalName and safeLocalPath both reduce to joinChecked.
 * joinChecked tests each name with refusalOf, appends it, and asks the file system about the path
 * after every step, so an existing symbolic link at any depth below the folder stops the join. A
 * final lexical isInside test then compares the finished path with the folder. A refusal comes
 * back as a message in SafePathResult with an empty path. liesInside is a separate test that
 * resolves links through weakly_canonical before comparing.
 */
#include "core/safe_path.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace velmora::core {

namespace {

// The byte limit for one name: 255 bytes passes, 256 is refused.
constexpr std::size_t longestName = 255;

// Why the name cannot be a local file name, or nothing; the reason reads after the name.
std::string refusalOf(std::string_view name) {
    // The tests run in this order, so a 300-byte name that also holds "/" is reported for its
    // length, not for the slash.
    if (name.empty())
        return "is empty";
    if (name == "." || name == "..")
        return "is a folder reference";
    if (name.size() > longestName)
        return "is longer than " + std::to_string(longestName) + " bytes";
    for (const char c : name) {
        // The unsigned view keeps bytes above 0x7F out of the control range; a signed char holding
        // 0xC3 would be negative and so below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/')
            return "contains \"/\"";
        // NUL is tested before the general control range so that it gets its own reason.
        if (byte == 0)
            return "contains NUL";
        if (byte < 0x20 || byte == 0x7F)
            return "contains a control character";
    }
    // An empty reason means the name passes; callers test it with empty().
    return {};
}

SafePathResult refused(std::string_view name, const std::string& reason) {
    // The refused name is escaped so that a control byte in it cannot disturb wherever the message
    // is shown; the path stays empty.
    return {{}, "Refused name \"" + withControlsEscaped(name) + "\": " + reason};
}

bool isInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    const std::filesystem::path base = folder.lexically_normal();
    // lexically_relative gives an empty path when no relative form exists, one starting with ".."
    // when the path lies above the folder, and "." when the two are equal. For folder "/d", "/d/a"
    // gives "a" and passes, while "/d" gives "." and fails.
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

SafePathResult joinChecked(const std::filesystem::path& folder, std::string_view wholeName,
                           const std::vector<std::string_view>& names) {
    // In a path of several names, the message says which of them was refused.
    auto refusedPart = [&](std::string_view name, const std::string& reason) {
        // With several names the message quotes the part that failed, e.g. "a/../b" gives: Refused
        // name "a/../b": ".." is a folder reference; with one name it says "the name".
        return refused(wholeName,
                       (names.size() > 1 ? "\"" + withControlsEscaped(name) + "\" " : "the name ") + reason);
    };
    std::filesystem::path path = folder;
    for (const std::string_view name : names) {
        if (const std::string reason = refusalOf(name); !reason.empty())
            return refusedPart(name, reason);
        // Names are appended one at a time so the status check below sees every intermediate
        // folder, not only the final path.
        path /= std::filesystem::path(std::string(name));
        std::error_code error;
        // symlink_status does not follow a link, so the link itself is what is detected.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
        // A missing entry is expected for a file still to be written, and not_a_directory arises
        // when an earlier part is an ordinary file; both let the loop go on. Any other error
        // refuses, because the part could not be checked.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            return refusedPart(name, "cannot be checked: " + error.message());
        if (std::filesystem::is_symlink(status))
            return refusedPart(name, "is a symbolic link");
    }
    // This is a purely lexical comparison of the finished path with the folder; the file system
    // was already consulted part by part above.
    if (!isInside(folder, path))
        return refused(wholeName, "outside the target folder");
    return {path, {}};
}

} // namespace

SafePathResult safeLocalName(const std::filesystem::path& folder, std::string_view name) {
    // The name is passed as a one-element list, so "a/b" is refused for its "/" rather than split.
    return joinChecked(folder, name, {name});
}

SafePathResult safeLocalPath(const std::filesystem::path& folder, std::string_view relativePath) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relativePath.find('/', start);
        // When no slash remains, npos as the length takes the rest. "a/b" splits into "a" and "b",
        // "a//b" into "a", "" and "b", and "" into a single "". Every empty part is later refused
        // as empty.
        names.push_back(relativePath.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return joinChecked(folder, relativePath, names);
}

bool liesInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    // weakly_canonical resolves links in the existing prefix and normalises the rest lexically;
    // any error makes the answer false.
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error)
        return false;
    const std::filesystem::path inner = std::filesystem::weakly_canonical(path, error);
    if (error)
        return false;
    // The paths are compared element by element, so "/srv/d" does not contain "/srv/d2/x" ("d"
    // differs from "d2"), although it is a string prefix of it.
    const auto [mismatch, unused] = std::mismatch(base.begin(), base.end(), inner.begin(), inner.end());
    (void)unused;
    // All of base must match, and inner must be longer, so the folder itself does not count as
    // inside.
    return mismatch == base.end() && inner != base;
}

} // namespace velmora::core
