#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

// Every message box of our programs comes from here: titles and button captions from the
// [Dialogs] texts, the message always as plain text.
namespace velmora::widgets {

// The box kinds, in the order of the title texts Captions0..Captions4.
enum class MessageKind { Warning, Error, Information, Confirmation, Custom };

// A box ready to be shown (tests look at it without showing it).
std::unique_ptr<QMessageBox>
createMessageBox(QWidget* parent, MessageKind kind, const QString& text, QMessageBox::StandardButtons buttons,
                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton showMessage(QWidget* parent, MessageKind kind, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A task-dialog style box: a main instruction in large type, the explanation below it, and
// buttons with captions of their own.
struct TaskButton {
    int id;
    QString caption;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
};
struct TaskDialog {
    MessageKind kind = MessageKind::Information;
    QString title; // empty: the kind's title
    QString instruction;
    QString content;
    std::vector<TaskButton> buttons;
    int defaultId = -1;
    int cancelId = -1; // what Escape and the close button choose
};
std::unique_ptr<QMessageBox> createTaskDialog(QWidget* parent, const TaskDialog& dialog);
// The id of the chosen button; cancelId when the box was closed otherwise.
int showTaskDialog(QWidget* parent, const TaskDialog& dialog);

} // namespace velmora::widgets
