/*
 * Builds message boxes whose titles and button captions come from the [Dialogs] texts, with
 * message text always shown as plain text. Both box styles start from emptyBox, which sets the
 * icon, title and text format. The create functions return boxes that are not yet shown; the show
 * functions run them modally and turn the clicked button into a result.
 */
#include "widgets/message_box.hpp"

#include "widgets/language.hpp"

#include <QAbstractButton>
#include <QPushButton>
#include <array>
#include <string>
#include <utility>

namespace velmora::widgets {
namespace {

QMessageBox::Icon iconOf(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Confirmation:
        return QMessageBox::Question;
    case MessageKind::Custom:
        break;
    }
    return QMessageBox::NoIcon;
}

// The key is Captions followed by the kind's position in the enum, so Confirmation, the fourth
// kind, reads Captions3.
QString titleOf(MessageKind kind) {
    return dialogText("Captions" + std::to_string(static_cast<int>(kind)));
}

// The standard buttons with the [Dialogs] key of their caption.
constexpr std::array<std::pair<QMessageBox::StandardButton, const char*>, 11> kButtonCaptions{{
    {QMessageBox::Yes, "BCaptions0"},
    {QMessageBox::No, "BCaptions1"},
    {QMessageBox::Ok, "BCaptions2"},
    {QMessageBox::Cancel, "BCaptions3"},
    {QMessageBox::Abort, "BCaptions4"},
    {QMessageBox::Retry, "BCaptions5"},
    {QMessageBox::Ignore, "BCaptions6"},
    {QMessageBox::YesToAll, "BCaptions9"},
    {QMessageBox::NoToAll, "BCaptions8"},
    {QMessageBox::Help, "BCaptions10"},
    {QMessageBox::Close, "BCaptions3"},
}};

std::unique_ptr<QMessageBox> emptyBox(QWidget* parent, MessageKind kind, const QString& title) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(iconOf(kind));
    // An empty title falls back to the kind's own title, which is how an empty TaskDialog title is
    // honoured.
    box->setWindowTitle(title.isEmpty() ? titleOf(kind) : title);
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

std::unique_ptr<QMessageBox> createMessageBox(QWidget* parent, MessageKind kind, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton) {
    auto box = emptyBox(parent, kind, {});
    box->setText(text);
    box->setStandardButtons(buttons);
    // This must run after setStandardButtons: box->button returns null for buttons not requested,
    // so only buttons present in the box get a caption.
    for (const auto& [button, key] : kButtonCaptions) {
        if (QAbstractButton* shown = box->button(button))
            shown->setText(dialogText(key));
    }
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    return box;
}

QMessageBox::StandardButton showMessage(QWidget* parent, MessageKind kind, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    // exec returns the clicked standard button's value here, so the cast gives the chosen button.
    return static_cast<QMessageBox::StandardButton>(
        createMessageBox(parent, kind, text, buttons, defaultButton)->exec());
}

std::unique_ptr<QMessageBox> createTaskDialog(QWidget* parent, const TaskDialog& dialog) {
    auto box = emptyBox(parent, dialog.kind, dialog.title);
    box->setText(dialog.instruction);
    box->setInformativeText(dialog.content);
    QFont large = box->font();
    // The instruction is drawn at 1.25 times the box font, so 10 pt becomes 12.5 pt. If the label
    // is not found under that name, its font is left as it is.
    large.setPointSizeF(large.pointSizeF() * 1.25);
    if (auto* instruction = box->findChild<QWidget*>(QStringLiteral("qt_msgbox_label")))
        instruction->setFont(large);
    for (const TaskButton& button : dialog.buttons) {
        QPushButton* added = box->addButton(button.caption, button.role);
        // The stored id lets showTaskDialog map the clicked button back to it. If several buttons
        // share defaultId or cancelId, the last one added wins.
        added->setProperty("taskId", button.id);
        if (button.id == dialog.defaultId)
            box->setDefaultButton(added);
        if (button.id == dialog.cancelId)
            box->setEscapeButton(added);
    }
    return box;
}

int showTaskDialog(QWidget* parent, const TaskDialog& dialog) {
    const std::unique_ptr<QMessageBox> box = createTaskDialog(parent, dialog);
    box->exec();
    QAbstractButton* chosen = box->clickedButton();
    // clickedButton is null when the box closed without any button being chosen, and that case
    // counts as cancelId.
    return chosen != nullptr ? chosen->property("taskId").toInt() : dialog.cancelId;
}

} // namespace velmora::widgets
