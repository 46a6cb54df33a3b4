/*
 * A modal dialog for the upload permissions of one file type. It shows the type's icon and desktop
 * description, looked up by extension, a 3×3 grid of check boxes and a checkable Default button.
 * result_ holds what OK hands back. It is "defaultval" while Default is pressed; otherwise
 * boxClicked builds "-" followed by nine letters or dashes from the boxes. The constructor picks
 * the starting state from the given data, and edit runs the dialog, returning the result only on
 * OK.
 */
#include "explorer/ui/advanced_permissions.hpp"

#include "widgets/controls.hpp"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmora::explorer {

namespace {

// The stored value that means the server's own permissions; the settings dialog compares against
// the same text.
constexpr char kDefaultData[] = "defaultval";
// The letter for each column, picked by index % 3: box 0 gives r, box 1 w, box 2 x, box 3 r again.
constexpr char kRightLetters[] = "rwx";

} // namespace

TfAdvFilleSettings::TfAdvFilleSettings(const QString& extension, const QString& data, QWidget* parent)
    : QDialog(parent), givenData_(data) {
    setObjectName("fAdvFilleSettings");
    setWindowTitle("Advanced");
    auto* layout = new QVBoxLayout(this);
    auto* pages = widgets::makeControl<QTabWidget>(this, "PageControl1");
    layout->addWidget(pages);
    auto* page = widgets::makeControl<QWidget>(pages, "TabSheet1");
    pages->addTab(page, "Advanced properties");
    auto* pageLayout = new QVBoxLayout(page);

    // The type as the desktop knows a file of that extension, by name only.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("test" + extension, QMimeDatabase::MatchExtension);
    auto* typeRow = new QHBoxLayout;
    auto* icon = widgets::makeLabel(page, "Image1", {});
    // Falls back from the type's own icon to its generic icon, then to text-x-generic.
    icon->setPixmap(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(),
                                                                       QIcon::fromTheme("text-x-generic")))
                        .pixmap(32, 32));
    typeRow->addWidget(icon);
    // The extension arrives with its dot, as the file-type tree stores it. The lookup above builds
    // a name such as "test.txt" and matches on the extension alone, so no file is read.
    auto* extensionBox = widgets::makeControl<QLineEdit>(page, "Edit1", extension);
    extensionBox->setReadOnly(true);
    typeRow->addWidget(extensionBox);
    // An unknown extension gets the database's default type, which is not a useful description, so
    // ".xyz" shows as ".xyz file".
    const QString typeName =
        type.isDefault() || type.comment().isEmpty() ? extension + " file" : type.comment();
    typeRow->addWidget(widgets::makeLabel(page, "Label2", typeName), 1);
    pageLayout->addLayout(typeRow);
    auto* explanation = widgets::makeLabel(page, "Label3",
                                           "These permissions are set on the file after each upload. "
                                           "\"Default\" keeps the server's own permissions.");
    explanation->setWordWrap(true);
    pageLayout->addWidget(explanation);

    auto* group = widgets::makeControl<QGroupBox>(page, "GroupBox1", "Permissions");
    auto* grid = new QGridLayout(group);
    const char* columns[] = {"Read", "Write", "Execute"};
    const char* rows[] = {"Owner", "Group", "Public"};
    for (int column = 0; column < 3; ++column)
        grid->addWidget(
            widgets::makeLabel(group, ("LabelColumn" + std::to_string(column)).c_str(), columns[column]), 0,
            column + 1);
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(widgets::makeLabel(group, ("LabelRow" + std::to_string(row)).c_str(), rows[row]),
                        row + 1, 0);
        for (int column = 0; column < 3; ++column) {
            // Named row by row: CheckBox1 is owner read, CheckBox3 owner execute, CheckBox9 public
            // execute.
            const std::string name = "CheckBox" + std::to_string(row * 3 + column + 1);
            auto* box = widgets::makeControl<QCheckBox>(group, name.c_str());
            // Stored at row * 3 + column, the same index box(who, right) computes.
            boxes_[static_cast<std::size_t>(row * 3 + column)] = box;
            grid->addWidget(box, row + 1, column + 1);
            // clicked fires only on user clicks, not on setChecked, so code that sets boxes calls
            // boxClicked itself to rebuild the result.
            connect(box, &QCheckBox::clicked, this, &TfAdvFilleSettings::boxClicked);
        }
    }
    pageLayout->addWidget(group);
    defaultButton_ = widgets::makeControl<QToolButton>(page, "SpeedButton1");
    defaultButton_->setText("Default");
    defaultButton_->setCheckable(true);
    // toggled also fires on setChecked, so the constructor's setChecked(true) below runs
    // defaultToggled. That sets result_ to the default value.
    connect(defaultButton_, &QToolButton::toggled, this, &TfAdvFilleSettings::defaultToggled);
    pageLayout->addWidget(defaultButton_);
    securityLabel_ = widgets::makeLabel(page, "Label1", {});
    pageLayout->addWidget(securityLabel_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("Button1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Button2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Data too short to be a permission text means the server's default.
    if (data.size() <= 9 || data == kDefaultData) {
        // A permission text needs ten characters: a type letter followed by nine rights, as in
        // "-rw-r--r--". Anything of nine or fewer starts as Default.
        defaultButton_->setChecked(true);
    } else {
        // setChecked does not emit clicked, so boxClicked is called to build result_ and the
        // label.
        setBoxesFrom(data);
        boxClicked();
    }
}

bool TfAdvFilleSettings::isDefault() const {
    return defaultButton_->isChecked();
}

QString TfAdvFilleSettings::securityText() const {
    return securityLabel_->text();
}

// Pressing disables the boxes and fixes the result to the default value. Releasing clears and
// enables the boxes, then refills them from the data the dialog opened with if that was a
// permission text; otherwise the result becomes "----------".
void TfAdvFilleSettings::defaultToggled(bool pressed) {
    for (QCheckBox* box : boxes_) {
        box->setEnabled(!pressed);
        if (!pressed)
            box->setChecked(false);
    }
    if (pressed) {
        result_ = kDefaultData;
        securityLabel_->setText("Security attributes:  server default");
        return;
    }
    if (givenData_.size() > 9)
        setBoxesFrom(givenData_);
    boxClicked();
}

// data[0], the type letter, is skipped; box i is compared with data[i + 1]. Any other character
// leaves the box unchecked. Example "-rwxr-x---": owner read, write and execute, group read and
// execute, nothing public.
void TfAdvFilleSettings::setBoxesFrom(const QString& data) {
    for (int index = 0; index < 9 && index + 1 < data.size(); ++index)
        boxes_[static_cast<std::size_t>(index)]->setChecked(data[index + 1] ==
                                                            QChar(kRightLetters[index % 3]));
}

void TfAdvFilleSettings::boxClicked() {
    // The first character is always '-', so a type letter in the given data is not kept.
    QString text = "-";
    for (int index = 0; index < 9; ++index)
        text += boxes_[static_cast<std::size_t>(index)]->isChecked() ? QChar(kRightLetters[index % 3])
                                                                     : QChar('-');
    // Example: owner read and write, group read and public read give "-rw-r--r--".
    result_ = text;
    securityLabel_->setText("Security attributes: " + text);
}

std::optional<QString> TfAdvFilleSettings::edit(const QString& extension, const QString& data,
                                                QWidget* parent) {
    // The dialog lives on the stack, and exec blocks until OK or Cancel.
    TfAdvFilleSettings dialog(extension, data, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.result();
}

} // namespace velmora::explorer
