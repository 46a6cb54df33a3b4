#pragma once

#include "core/ini.hpp"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Language files (".lng"): INI text with the sections [TRANSLATIONS] (display texts of the
// controls of a window), [Msg] (the interface texts) and [Dialogs] (the captions of message
// boxes). In the values of [TRANSLATIONS] and [Msg] each "~~" is a line break.
namespace velmora::stores {

// One [TRANSLATIONS] line "window.component.property=value".
struct TranslationLine {
    std::string window;
    std::string component; // "@SELF": the window's own caption
    std::string property;
    std::string value; // "~~" already turned into line breaks
};

class LanguageFile {
public:
    static LanguageFile parse(std::string_view bytes);
    // std::nullopt when there is no such file or it cannot be read: the built-in texts stay.
    static std::optional<LanguageFile> load(const std::filesystem::path& path);

    // The lines of one window (names compared without regard to ASCII case), in file order. Lines
    // without "=" or without two "." name no window and are left out.
    std::vector<TranslationLine> translations(std::string_view window) const;
    // Every well-formed [TRANSLATIONS] line.
    std::vector<TranslationLine> allTranslations() const;
    std::optional<std::string> message(std::string_view key) const;    // [Msg], "~~" turned into line breaks
    std::optional<std::string> dialogText(std::string_view key) const; // [Dialogs], as written

private:
    core::IniFile ini_;
};

// The value with each "~~" replaced by a line break.
std::string withLineBreaks(std::string_view value);

// Fills a text from a language file: each "%s" in turn takes the next argument (none left: ""),
// every other "%" stays as it is. A translated text can never make the program read or write
// memory, as a printf format could.
std::string fillText(std::string_view text, std::initializer_list<std::string_view> arguments);

// The suite's installed data folder (language files, help): $VELMORA_DATA_DIR when set, else
// <program>/../share/velmora when it exists, else the program's own folder (a build tree).
std::filesystem::path programDataFolder();

// The remembered choice of language per window: section [Language] of pellumo.ini in
// <data home>/Brastel, one value per form name holding the path of a language file.
std::filesystem::path languageChoiceFile();
std::optional<std::filesystem::path> chosenLanguage(std::string_view formName);
// Returns the error text, empty on success; the folder is created and the file is private.
std::string rememberLanguage(std::string_view formName, const std::filesystem::path& file);

} // namespace velmora::stores
