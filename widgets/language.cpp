/*
 * Keeps one program-wide language state (the path, the parsed file and the interface texts) in a
 * function-local static that every function here reads. Applying a window takes the file's lines
 * for the window's objectName and finds each line's control by a case-insensitive name search. It
 * then hands the value to a setter chosen first by property name and then by the control's Qt
 * type. Nothing is applied until loadLanguage has found a file.
 */
#include "widgets/language.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <optional>

namespace velmora::widgets {
namespace {

// Created on first use through state(). `loaded` is empty after a failed load, while `file` keeps
// the requested path either way.
struct LanguageState {
    stores::InterfaceTexts texts;
    std::filesystem::path file;
    std::optional<stores::LanguageFile> loaded;
};

LanguageState& state() {
    static LanguageState current;
    return current;
}

// Object names match ignoring case, so a line naming "okbutton" reaches a control named
// "OkButton".
bool named(const QObject* object, const QString& name) {
    return object->objectName().compare(name, Qt::CaseInsensitive) == 0;
}

// findChildren searches all descendants, not only direct children. The first match in its order
// wins, so a second control with the same name is never reached.
QObject* findComponent(QWidget* window, const QString& name) {
    const QList<QObject*> children = window->findChildren<QObject*>();
    for (QObject* child : children) {
        if (named(child, name))
            return child;
    }
    return nullptr;
}

// The tab widget that shows `page` as one of its tabs, and its index there.
std::pair<QTabWidget*, int> tabOf(QWidget* page) {
    // Stops at the nearest enclosing QTabWidget. If page is not one of its tabs, for example a
    // control nested inside a tab page, the result is no tab rather than a search further up.
    for (QWidget* parent = page->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(parent)) {
            const int index = tabs->indexOf(page);
            return {index >= 0 ? tabs : nullptr, index};
        }
    }
    return {nullptr, -1};
}

void setLabelText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// Caption and Title of the things that carry one; false when `object` has none.
bool setCaption(QObject* object, const QString& text, bool title) {
    if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(text);
        return true;
    }
    if (auto* menu = qobject_cast<QMenu*>(object)) {
        menu->setTitle(text);
        return true;
    }
    // Title skips buttons, labels and actions, so only group boxes, menus, windows, dock widgets
    // and tab pages take it.
    if (!title) {
        if (auto* button = qobject_cast<QAbstractButton*>(object)) {
            button->setText(text);
            return true;
        }
        if (auto* label = qobject_cast<QLabel*>(object)) {
            setLabelText(label, text);
            return true;
        }
        if (auto* action = qobject_cast<QAction*>(object)) {
            action->setText(text);
            return true;
        }
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return false;
    if (widget->isWindow() || qobject_cast<QDockWidget*>(widget) != nullptr) {
        widget->setWindowTitle(text);
        return true;
    }
    if (const auto [tabs, index] = tabOf(widget); tabs != nullptr) {
        tabs->setTabText(index, text);
        return true;
    }
    return false;
}

bool setHint(QObject* object, const QString& text) {
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setToolTip(text);
        action->setStatusTip(text);
        return true;
    }
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        widget->setToolTip(text);
        return true;
    }
    return false;
}

bool setText(QObject* object, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(object)) {
        setLabelText(label, text);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
        return true;
    }
    return false;
}

// Returns false when the control is missing, when the property is none of Caption, Title, Hint or
// Text, or when the control's type does not carry that property. applyTranslations counts only
// true results.
bool applyLine(QWidget* window, const stores::TranslationLine& line) {
    const QString value = QString::fromStdString(line.value);
    // Only the exact, case-sensitive string @SELF targets the window itself, and it is checked
    // before any name search.
    if (line.component == "@SELF") {
        window->setWindowTitle(value);
        return true;
    }
    QObject* component = findComponent(window, QString::fromStdString(line.component));
    if (component == nullptr)
        return false;
    const QString property = QString::fromStdString(line.property);
    const auto is = [&](const char* name) {
        return property.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("Caption"))
        return setCaption(component, value, false);
    if (is("Title"))
        return setCaption(component, value, true);
    if (is("Hint"))
        return setHint(component, value);
    if (is("Text"))
        return setText(component, value);
    return false;
}

} // namespace

const stores::InterfaceTexts& interfaceTexts() {
    return state().texts;
}

const std::filesystem::path& currentLanguageFile() {
    return state().file;
}

bool loadLanguage(const std::filesystem::path& file) {
    LanguageState& current = state();
    current.file = file;
    current.loaded = stores::LanguageFile::load(file);
    // The texts are reloaded even when the file fails to load; they then get a null file, and
    // `file` still records the failed path.
    current.texts.load(current.loaded ? &*current.loaded : nullptr);
    return current.loaded.has_value();
}

QString message(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return QString::fromStdString(stores::fillText(state().texts.message(key), arguments));
}

QString dialogText(std::string_view key) {
    return QString::fromStdString(state().texts.dialog(key));
}

int applyTranslations(QWidget* window, const stores::LanguageFile& file) {
    int applied = 0;
    // The window's objectName selects which lines apply, so it must be set before this call.
    for (const stores::TranslationLine& line : file.translations(window->objectName().toStdString())) {
        if (applyLine(window, line))
            ++applied;
    }
    return applied;
}

int applyCurrentLanguage(QWidget* window) {
    const LanguageState& current = state();
    return current.loaded ? applyTranslations(window, *current.loaded) : 0;
}

} // namespace velmora::widgets
