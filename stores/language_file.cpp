/*
 * Reads language files and the per-window record of which file is chosen. LanguageFile wraps a
 * parsed IniFile and answers section lookups, turning "~~" into line breaks where the format asks.
 * fillText and withLineBreaks are pure text helpers used on those values. programDataFolder
 * locates installed data, while chosenLanguage and rememberLanguage read and rewrite pellumo.ini
 * under the data home.
 */
#include "stores/language_file.hpp"

#include "core/replace_file.hpp"
#include "platform/folders.hpp"
#include "stores/ascii_case.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace velmora::stores {
namespace {

constexpr std::string_view kTranslations = "TRANSLATIONS";
constexpr std::string_view kMessages = "Msg";
constexpr std::string_view kDialogs = "Dialogs";
constexpr std::string_view kLanguage = "Language";

// Language files are small; anything larger is not one.
constexpr std::uintmax_t kLargestLanguageFile = 4 * 1024 * 1024;

// Splits at the first two dots only: "Main.Button1.Caption" gives window "Main", component
// "Button1" and property "Caption", while "a.b.c.d" gives property "c.d". An empty property is
// kept; an empty window or component drops the line.
std::optional<TranslationLine> splitTranslation(std::string_view name, std::string_view value) {
    const std::size_t firstDot = name.find('.');
    if (firstDot == std::string_view::npos)
        return std::nullopt;
    const std::size_t secondDot = name.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos)
        return std::nullopt;
    TranslationLine line{std::string(name.substr(0, firstDot)),
                         std::string(name.substr(firstDot + 1, secondDot - firstDot - 1)),
                         std::string(name.substr(secondDot + 1)), withLineBreaks(value)};
    if (line.window.empty() || line.component.empty())
        return std::nullopt;
    return line;
}

// Resolves the /proc/self/exe link; on failure the empty path tells programDataFolder there is no
// program folder.
std::filesystem::path runningProgramFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

} // namespace

std::string withLineBreaks(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Pairs are taken left to right and both characters are consumed: "a~~~b" becomes "a", a
        // line break, then "~b".
        if (value[i] == '~' && i + 1 < value.size() && value[i + 1] == '~') {
            text += '\n';
            ++i;
        } else {
            text += value[i];
        }
    }
    return text;
}

std::string fillText(std::string_view text, std::initializer_list<std::string_view> arguments) {
    std::string filled;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' not followed by 's' is copied and scanning moves on one character, so "%%s" gives
        // "%" followed by the next argument. When a "%s" has no argument left it vanishes: "File
        // %s of %s" with {"x"} gives "File x of ". Surplus arguments are ignored.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            if (next != arguments.end())
                filled += *next++;
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

LanguageFile LanguageFile::parse(std::string_view bytes) {
    LanguageFile file;
    file.ini_ = core::IniFile::parse(bytes);
    return file;
}

std::optional<LanguageFile> LanguageFile::load(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size is checked before opening, so an oversized file is never read into memory; a
    // missing file fails file_size and also gives nullopt.
    if (error || size > kLargestLanguageFile)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    return parse(bytes);
}

std::vector<TranslationLine> LanguageFile::allTranslations() const {
    std::vector<TranslationLine> lines;
    for (const std::string& key : ini_.keys(kTranslations)) {
        if (std::optional<TranslationLine> line =
                splitTranslation(key, ini_.readString(kTranslations, key, "")))
            lines.push_back(std::move(*line));
    }
    return lines;
}

std::vector<TranslationLine> LanguageFile::translations(std::string_view window) const {
    std::vector<TranslationLine> lines;
    for (TranslationLine& line : allTranslations()) {
        if (equalIgnoringAsciiCase(line.window, window))
            lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::string> LanguageFile::message(std::string_view key) const {
    // valueExists separates an absent key from an empty value: only absence gives nullopt, so an
    // empty [Msg] value blanks the text.
    if (!ini_.valueExists(kMessages, key))
        return std::nullopt;
    return withLineBreaks(ini_.readString(kMessages, key, ""));
}

std::optional<std::string> LanguageFile::dialogText(std::string_view key) const {
    if (!ini_.valueExists(kDialogs, key))
        return std::nullopt;
    return ini_.readString(kDialogs, key, "");
}

std::filesystem::path programDataFolder() {
    // Only an absolute value counts; a relative or empty VELMORA_DATA_DIR is ignored.
    if (const char* folder = std::getenv("VELMORA_DATA_DIR"); folder != nullptr && *folder == '/')
        return folder;
    const std::filesystem::path programFolder = runningProgramFolder();
    const std::filesystem::path installed = programFolder.parent_path() / "share" / "velmora";
    std::error_code error;
    if (!programFolder.empty() && std::filesystem::is_directory(installed, error))
        return installed;
    // When the program folder is unknown, this returns the empty path.
    return programFolder;
}

std::filesystem::path languageChoiceFile() {
    return platform::dataHome() / "Brastel" / "pellumo.ini";
}

std::optional<std::filesystem::path> chosenLanguage(std::string_view formName) {
    const core::IniLoadResult loaded = core::IniFile::load(languageChoiceFile());
    if (!loaded.ok() || !loaded.ini.valueExists(kLanguage, formName))
        return std::nullopt;
    const std::string path = loaded.ini.readString(kLanguage, formName, "");
    if (path.empty())
        return std::nullopt;
    return std::filesystem::path(path);
}

std::string rememberLanguage(std::string_view formName, const std::filesystem::path& file) {
    const std::filesystem::path choices = languageChoiceFile();
    if (platform::FolderResult folder = platform::ensurePrivateFolder(choices.parent_path()); !folder.ok())
        return folder.error;
    core::IniLoadResult loaded = core::IniFile::load(choices);
    // A choices file that fails to load stops the call here, so the rewrite below never replaces
    // it with a file holding only this one value.
    if (!loaded.ok())
        return loaded.error;
    if (!loaded.ini.writeString(kLanguage, formName, file.string()))
        return "Cannot remember the language file " + file.string() + " for " + std::string(formName) + ".";
    // The whole file is rewritten with mode 0600 through replaceFileContents, keeping the other
    // windows' choices read above.
    return core::replaceFileContents(choices, loaded.ini.toText(), 0600);
}

} // namespace velmora::stores
