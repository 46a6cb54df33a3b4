#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::explorer {

// A file type the explorer opens, as the desktop learns it: a shared MIME-info package that names
// the type by its extension, a desktop entry (hidden from menus) that opens such files with the
// program, and that entry as the type's default application.
struct FileTypeRegistration {
    std::string extension;   // with or without its dot: "upl"
    std::string typeName;    // "uplfile"; empty: the extension + "_auto_file"
    std::string description; // the type's name for people
    std::filesystem::path program;
    std::string icon; // an icon name of the theme; may be empty
};

// Where the desktop keeps a user's types and applications: $XDG_DATA_HOME (mime/, applications/)
// and $XDG_CONFIG_HOME (mimeapps.list, where the default application is kept).
struct DesktopFolders {
    std::filesystem::path dataHome;
    std::filesystem::path configHome;
};

struct FileTypeResult {
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// The MIME type a type name stands for: "application/x-velmora-" + the name.
std::string mimeTypeOf(std::string_view typeName);

// Registers the type; files already as they should be are not written again. An empty extension or
// program does nothing; an extension or type name of other characters than letters, digits (and
// "_" or "-" in a type name) is refused.
[[nodiscard]] FileTypeResult RegisterFileType(const FileTypeRegistration& registration,
                                              const DesktopFolders& folders);
// Removes what RegisterFileType made for the extension; an extension never registered does nothing.
[[nodiscard]] FileTypeResult UnregisterFileType(std::string_view extension, const DesktopFolders& folders);

// The explorer's own list files: ".upl" (scheduled uploads) and ".dnl" (scheduled downloads).
[[nodiscard]] FileTypeResult RegisterListFileTypes(const std::filesystem::path& program,
                                                   const DesktopFolders& folders);
[[nodiscard]] FileTypeResult UnregisterListFileTypes(const DesktopFolders& folders);

} // namespace velmora::explorer
