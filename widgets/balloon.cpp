/*
 * Shows a frameless, tooltip-style popup with an icon, a bold title and a text in a grid. showAt
 * fills it in, sizes it and places it below an anchor widget; a click on it hides it.
 */
#include "widgets/balloon.hpp"

#include "widgets/controls.hpp"

#include <QGridLayout>
#include <QStyle>

namespace velmora::widgets {

BalloonHint::BalloonHint(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint), icon_(makeLabel(this, "BalloonIcon", {})),
      title_(makeLabel(this, "BalloonTitle", {})), text_(makeLabel(this, "BalloonText", {})) {
    setObjectName(QStringLiteral("BalloonHint"));
    // Showing the popup does not activate it, so keyboard focus stays in the anchor control.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(title_, 0, 1);
    layout->addWidget(text_, 1, 1);
}

void BalloonHint::showAt(QWidget* anchor, Kind kind, const QString& title, const QString& text) {
    kind_ = kind;
    const QStyle::StandardPixmap pixmap =
        kind == Kind::Error ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation;
    icon_->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
    title_->setText(title);
    text_->setText(text);
    // The popup is resized to the new text before it is moved and shown.
    adjustSize();
    // The top-left corner lands a quarter of the anchor's width in, just below its bottom edge:
    // for a 200×24 anchor this is anchor point (50, 24).
    move(anchor->mapToGlobal(QPoint(anchor->width() / 4, anchor->height())));
    show();
    raise();
}

QString BalloonHint::title() const {
    return title_->text();
}

QString BalloonHint::text() const {
    return text_->text();
}

void BalloonHint::mousePressEvent(QMouseEvent*) {
    hide();
}

} // namespace velmora::widgets
