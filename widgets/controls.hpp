#pragma once

#include <QLabel>
#include <QWidget>
#include <utility>

// Every named control of our windows is made here, so that none lacks its objectName: language
// files find controls by that name.
namespace velmora::widgets {

template <typename Control, typename Parent, typename... Arguments>
Control* makeControl(Parent* parent, const char* objectName, Arguments&&... arguments) {
    auto* control = new Control(std::forward<Arguments>(arguments)...);
    control->setParent(parent);
    control->setObjectName(QString::fromLatin1(objectName));
    return control;
}

// A label that shows its text as it is, never as HTML: names and translated texts may hold "<".
inline QLabel* makeLabel(QWidget* parent, const char* objectName, const QString& text) {
    auto* label = makeControl<QLabel>(parent, objectName, text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace velmora::widgets
