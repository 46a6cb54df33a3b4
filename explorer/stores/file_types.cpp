/*
 * Registers a file extension with the user's freedesktop desktop. RegisterFileType writes a
 * shared-mime-info package and a hidden desktop entry under the data home, both named with the
 * "velmora-" prefix and the type name, runs update-mime-database and update-desktop-database only
 * for the file whose bytes changed, and then always makes the entry the default through xdg-mime.
 * UnregisterFileType finds the type name by searching those packages for the extension's glob,
 * removes both files, drops the type's default from mimeapps.list and reruns both database tools.
 * Each step returns a FileTypeResult, and the first error ends the sequence.
 */
#include "explorer/stores/file_types.hpp"

#include "core/replace_file.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace velmora::explorer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackagePrefix = "velmora-";
// Each desktop tool gets this long before it is terminated and reported.
constexpr std::chrono::seconds kToolTimeout{20};

// Empty text is no word. With allowJoiners, "_" and "-" also pass, as type names need; extensions
// take letters and digits only. The cast keeps isalnum defined for bytes above 0x7f.
bool isWord(std::string_view text, bool allowJoiners) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [allowJoiners](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || (allowJoiners && (c == '_' || c == '-'));
    });
}

// Every dot goes, not only the leading one: ".tar.gz" becomes "targz".
std::string withoutDots(std::string_view extension) {
    std::string bare;
    std::copy_if(extension.begin(), extension.end(), std::back_inserter(bare),
                 [](char c) { return c != '.'; });
    return bare;
}

// Covers what may appear in element text and in the double-quoted attributes the package is
// written with.
std::string xmlEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One argument of a desktop entry's Exec line: in double quotes with ", `, $ and \ escaped, then
// the backslashes escaped again as every string value of the file is; "%" is doubled.
std::string execArgument(std::string_view argument) {
    // Two backslashes go before each special character: "/opt/a$b" gives "/opt/a\\$b", which the
    // file's string unescaping turns into \$ and the Exec quoting into $. A "%" becomes "%%" so it
    // is not read as a field code.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// A value of a desktop entry on one line.
bool fitsOneLine(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// For "uplfile": <data home>/mime/packages/velmora-uplfile.xml.
fs::path packageFile(const DesktopFolders& folders, std::string_view typeName) {
    return folders.dataHome / "mime" / "packages" /
           (std::string(kPackagePrefix) + std::string(typeName) + ".xml");
}

// For "uplfile": <data home>/applications/velmora-uplfile.desktop.
fs::path desktopFile(const DesktopFolders& folders, std::string_view typeName) {
    return folders.dataHome / "applications" /
           (std::string(kPackagePrefix) + std::string(typeName) + ".desktop");
}

// A file that cannot be opened reads as empty.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the file unless it already holds exactly these bytes; true when it was written.
FileTypeResult writeIfChanged(const fs::path& path, const std::string& bytes, bool& written) {
    written = false;
    std::error_code error;
    if (fs::exists(path, error) && readAll(path) == bytes)
        return {};
    if (const platform::FolderResult folder = platform::createMissingFolders(path.parent_path());
        !folder.ok())
        return {folder.error};
    if (const std::string failed = core::replaceFileContents(path, bytes, 0644); !failed.empty())
        return {failed};
    written = true;
    return {};
}

// Runs one of the desktop's tools and waits for it a bounded time. A tool that is not installed is
// no failure: the desktop then reads the files when it next looks.
FileTypeResult runTool(std::vector<std::string> arguments, const DesktopFolders& folders) {
    platform::ProcessStart start;
    start.arguments = std::move(arguments);
    start.extraEnvironment = {{"XDG_DATA_HOME", folders.dataHome.string()},
                              {"XDG_CONFIG_HOME", folders.configHome.string()}};
    start.input = platform::ChildStream::Null;
    start.output = platform::ChildStream::Null;
    start.error = platform::ChildStream::Null;
    start.newSession = true;
    platform::StartResult started = platform::startProcess(start);
    if (!started.child)
        return {started.errorNumber == ENOENT ? std::string() : started.error};
    const std::optional<int> status =
        started.child->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kToolTimeout));
    if (!status) {
        started.child->terminate();
        return {start.arguments.front() + " did not end in time"};
    }
    if (*status != 0)
        return {start.arguments.front() + " failed with status " + std::to_string(*status)};
    return {};
}

// The type name registered for a bare extension, from the packages we wrote.
std::string registeredTypeName(const DesktopFolders& folders, const std::string& extension) {
    // The exact glob element RegisterFileType writes is searched as text; the first matching
    // package in listing order wins. The name is the file name without the prefix and the four
    // characters of ".xml": "velmora-uplfile.xml" gives "uplfile".
    const std::string glob = "<glob pattern=\"*." + extension + "\"/>";
    std::error_code error;
    for (fs::directory_iterator it(folders.dataHome / "mime" / "packages", error), end; !error && it != end;
         it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (!file.starts_with(kPackagePrefix) || !file.ends_with(".xml"))
            continue;
        if (readAll(it->path()).find(glob) != std::string::npos)
            return file.substr(kPackagePrefix.size(), file.size() - kPackagePrefix.size() - 4);
    }
    return {};
}

// Takes the type's line out of the [Default Applications] of mimeapps.list.
FileTypeResult forgetDefaultApplication(const DesktopFolders& folders, const std::string& mimeType) {
    const fs::path list = folders.configHome / "mimeapps.list";
    std::error_code error;
    if (!fs::exists(list, error))
        return {};
    std::istringstream in(readAll(list));
    std::string kept;
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(mimeType + "=")) {
            changed = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!changed)
        return {};
    return {core::replaceFileContents(list, kept)};
}

} // namespace

// "uplfile" gives "application/x-velmora-uplfile".
std::string mimeTypeOf(std::string_view typeName) {
    return "application/x-velmora-" + std::string(typeName);
}

// A missing extension or program registers nothing and is no error. Without a type name, "txt" is
// registered as "txt_auto_file".
FileTypeResult RegisterFileType(const FileTypeRegistration& registration, const DesktopFolders& folders) {
    const std::string extension = withoutDots(registration.extension);
    if (extension.empty() || registration.program.empty())
        return {};
    const std::string typeName =
        registration.typeName.empty() ? extension + "_auto_file" : registration.typeName;
    // The check runs after the dots are removed, so "..upl" is accepted as "upl"; the message
    // shows the text as given.
    if (!isWord(extension, false))
        return {"a file type's extension holds letters and digits only: " + registration.extension};
    if (!isWord(typeName, true))
        return {"a file type's name holds letters, digits, \"_\" and \"-\" only: " + typeName};
    // Keeps the desktop entry's values from breaking their line.
    if (!fitsOneLine(registration.description) || !fitsOneLine(registration.program.string()) ||
        !fitsOneLine(registration.icon))
        return {"a file type's description, program and icon are texts of one line"};
    const std::string mimeType = mimeTypeOf(typeName);

    // Description and icon are escaped; the type and extension go in as they are, having passed
    // the word checks.
    std::string package = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"" +
                          mimeType +
                          "\">\n"
                          "    <comment>" +
                          xmlEscaped(registration.description) + "</comment>\n";
    if (!registration.icon.empty())
        package += "    <icon name=\"" + xmlEscaped(registration.icon) + "\"/>\n";
    package += "    <glob pattern=\"*." + extension +
               "\"/>\n"
               "  </mime-type>\n"
               "</mime-info>\n";
    // Name and Icon are written raw, resting on the one-line check; Exec quotes the program and
    // adds %f for the one file the desktop passes. NoDisplay keeps the entry out of menus.
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" +
                        registration.description +
                        "\n"
                        "Exec=" +
                        execArgument(registration.program.string()) +
                        " %f\n"
                        "MimeType=" +
                        mimeType +
                        ";\n"
                        "NoDisplay=true\n";
    if (!registration.icon.empty())
        entry += "Icon=" + registration.icon + "\n";

    bool packageWritten = false;
    bool entryWritten = false;
    // The package is written before the entry; a write failure returns before any tool runs.
    if (FileTypeResult written = writeIfChanged(packageFile(folders, typeName), package, packageWritten);
        !written.ok())
        return written;
    if (FileTypeResult written = writeIfChanged(desktopFile(folders, typeName), entry, entryWritten);
        !written.ok())
        return written;
    // Each database is rebuilt only for its changed file, while xdg-mime default runs every time,
    // so the default is set again even when nothing changed.
    if (packageWritten)
        if (FileTypeResult ran =
                runTool({"update-mime-database", (folders.dataHome / "mime").string()}, folders);
            !ran.ok())
            return ran;
    if (entryWritten)
        if (FileTypeResult ran =
                runTool({"update-desktop-database", (folders.dataHome / "applications").string()}, folders);
            !ran.ok())
            return ran;
    return runTool({"xdg-mime", "default", desktopFile(folders, typeName).filename().string(), mimeType},
                   folders);
}

// An extension that is not a word, or one with no package, unregisters nothing and is no error.
FileTypeResult UnregisterFileType(std::string_view extension, const DesktopFolders& folders) {
    const std::string bare = withoutDots(extension);
    if (!isWord(bare, false))
        return {};
    const std::string typeName = registeredTypeName(folders, bare);
    if (typeName.empty())
        return {};
    std::error_code error;
    // fs::remove on a missing file is no error, so a half-removed registration can be removed
    // again.
    fs::remove(packageFile(folders, typeName), error);
    if (error)
        return {"cannot remove " + packageFile(folders, typeName).string() + ": " + error.message()};
    fs::remove(desktopFile(folders, typeName), error);
    if (error)
        return {"cannot remove " + desktopFile(folders, typeName).string() + ": " + error.message()};
    if (FileTypeResult forgotten = forgetDefaultApplication(folders, mimeTypeOf(typeName)); !forgotten.ok())
        return forgotten;
    // Both database tools run here whatever changed.
    if (FileTypeResult ran = runTool({"update-mime-database", (folders.dataHome / "mime").string()}, folders);
        !ran.ok())
        return ran;
    return runTool({"update-desktop-database", (folders.dataHome / "applications").string()}, folders);
}

// The upload list type is registered before the download list type; an error for the first stops
// the second.
FileTypeResult RegisterListFileTypes(const fs::path& program, const DesktopFolders& folders) {
    if (FileTypeResult uploads =
            RegisterFileType({"upl", "uplfile", "Scheduled Upload List", program, "document-send"}, folders);
        !uploads.ok())
        return uploads;
    return RegisterFileType({"dnl", "downfile", "Scheduled Download List", program, "document-save"},
                            folders);
}

// Same order as registration; an error for the upload list stops the download list.
FileTypeResult UnregisterListFileTypes(const DesktopFolders& folders) {
    if (FileTypeResult uploads = UnregisterFileType("upl", folders); !uploads.ok())
        return uploads;
    return UnregisterFileType("dnl", folders);
}

} // namespace velmora::explorer
