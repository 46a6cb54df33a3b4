#pragma once

#include "stores/language_file.hpp"

#include <map>
#include <span>
#include <string>
#include <string_view>

// The catalogue of interface texts: every text the programs compose themselves, by key, with its
// built-in English default, and the captions of the message boxes. A language file replaces them.
namespace velmora::stores {

struct TextDefault {
    std::string_view key;
    std::string_view text;
};

// The [Msg] keys with their built-in texts (line breaks as "\n").
std::span<const TextDefault> messageDefaults();
// The [Dialogs] keys: box titles (Captions0..4), button captions (BCaptions0..10), CancelCap.
std::span<const TextDefault> dialogDefaults();

// The texts in force: the defaults, replaced by what the current language file has.
class InterfaceTexts {
public:
    InterfaceTexts();

    // Back to the defaults, then the values the file has (no file: the defaults stay).
    void load(const LanguageFile* file);

    // A key the catalogue lacks gives the key itself, so a typo shows instead of an empty text.
    std::string message(std::string_view key) const;
    std::string dialog(std::string_view key) const;

private:
    std::map<std::string, std::string, std::less<>> messages_;
    std::map<std::string, std::string, std::less<>> dialogs_;
};

} // namespace velmora::stores
