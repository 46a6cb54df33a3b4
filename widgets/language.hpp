#pragma once

#include "stores/interface_texts.hpp"
#include "stores/language_file.hpp"

#include <QString>
#include <QWidget>
#include <filesystem>
#include <initializer_list>
#include <string_view>

// The language of a program's windows: the interface texts in force and the applier that puts a
// language file's display texts on the controls of a window.
namespace velmora::widgets {

// The program-wide texts: the catalogue's defaults until loadLanguage finds a file.
const stores::InterfaceTexts& interfaceTexts();
// The current language file (may be missing).
const std::filesystem::path& currentLanguageFile();
// Makes `file` the current language and reloads the texts; false when there is no such file
// (the built-in texts are in force then).
bool loadLanguage(const std::filesystem::path& file);

// A text of the catalogue as a QString, with each "%s" filled in turn (see stores::fillText).
QString message(std::string_view key, std::initializer_list<std::string_view> arguments = {});
QString dialogText(std::string_view key);

// Applies the [TRANSLATIONS] lines of `window`'s objectName. Only display texts are set:
// Caption (buttons, labels, group boxes, actions, menus, tab pages, the window), Hint (tool tips),
// Title (group boxes, menus, tab pages, the window), Text (labels and buttons); "@SELF" sets the
// window's title. Input boxes, names and any other property are never touched; labels keep
// showing plain text. Returns how many lines were applied.
int applyTranslations(QWidget* window, const stores::LanguageFile& file);
// Applies the current language file, when there is one, to `window`.
int applyCurrentLanguage(QWidget* window);

} // namespace velmora::widgets
