#pragma once

#include <QInputDialog>
#include <QLineEdit>
#include <QString>
#include <memory>
#include <optional>

// One-line input boxes with the [Dialogs] captions on their buttons.
namespace velmora::widgets {

std::unique_ptr<QInputDialog> createInputBox(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& initial = {},
                                             QLineEdit::EchoMode echo = QLineEdit::Normal);
// The text entered, or std::nullopt after Cancel.
std::optional<QString> askText(QWidget* parent, const QString& title, const QString& prompt,
                               const QString& initial = {}, QLineEdit::EchoMode echo = QLineEdit::Normal);

} // namespace velmora::widgets
