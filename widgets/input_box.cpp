/*
 * Builds single-line text input dialogs whose OK and Cancel captions come from the current dialog
 * texts. askText runs one modally and returns the entered text, or nothing when the dialog is not
 * accepted.
 */
#include "widgets/input_box.hpp"

#include "widgets/language.hpp"

#include <QLabel>

namespace velmora::widgets {

std::unique_ptr<QInputDialog> createInputBox(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& initial, QLineEdit::EchoMode echo) {
    auto box = std::make_unique<QInputDialog>(parent);
    box->setInputMode(QInputDialog::TextInput);
    box->setWindowTitle(title);
    box->setLabelText(prompt);
    box->setTextValue(initial);
    box->setTextEchoMode(echo);
    box->setOkButtonText(dialogText("BCaptions2"));
    box->setCancelButtonText(dialogText("CancelCap"));
    // The prompt label is switched to plain text, so a prompt holding "<" is shown as typed and
    // not read as HTML.
    if (auto* label = box->findChild<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    return box;
}

std::optional<QString> askText(QWidget* parent, const QString& title, const QString& prompt,
                               const QString& initial, QLineEdit::EchoMode echo) {
    const std::unique_ptr<QInputDialog> box = createInputBox(parent, title, prompt, initial, echo);
    if (box->exec() != QDialog::Accepted)
        return std::nullopt;
    return box->textValue();
}

} // namespace velmora::widgets
