#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// Answers the modal message boxes that a test provokes: each box's title and text are kept, then
// the given button is pressed (a box without it is closed).
namespace velmora::testing {

class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        connect(&timer_, &QTimer::timeout, this, [this] { answerOpenBox(); });
        timer_.start(5);
    }

    QStringList titles;
    QStringList texts;

private:
    void answerOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        titles << box->windowTitle();
        texts << box->text();
        if (QAbstractButton* button = box->button(answer_))
            button->click();
        else
            box->reject();
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
};

} // namespace velmora::testing
