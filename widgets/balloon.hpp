#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>

// A balloon hint: a small framed popup below a control with an icon, a bold title and a text.
// It takes no focus, so the user goes on typing in the control it points at.
namespace velmora::widgets {

class BalloonHint : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Information, Error };

    explicit BalloonHint(QWidget* parent);

    void showAt(QWidget* anchor, Kind kind, const QString& title, const QString& text);
    QString title() const;
    QString text() const;
    Kind kind() const { return kind_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* text_;
    Kind kind_ = Kind::Information;
};

} // namespace velmora::widgets
