#pragma once

#include <QDialog>
#include <array>
#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace velmora::explorer {

// The permissions an upload of one file type gets: nine boxes (owner, group, public by read, write,
// execute) or "Default", which keeps the server's own. The result is "defaultval" or a permission
// text such as "-rw-r--r--".
class TfAdvFilleSettings : public QDialog {
    Q_OBJECT
public:
    TfAdvFilleSettings(const QString& extension, const QString& data, QWidget* parent = nullptr);

    QString result() const { return result_; }
    bool isDefault() const;
    // The box of `who` (0 owner, 1 group, 2 public) and `right` (0 read, 1 write, 2 execute).
    QCheckBox* box(int who, int right) const { return boxes_[static_cast<std::size_t>(who * 3 + right)]; }
    QToolButton* defaultButton() const { return defaultButton_; }
    QString securityText() const;

    // The edited data after OK, nothing after Cancel.
    static std::optional<QString> edit(const QString& extension, const QString& data, QWidget* parent);

private:
    void defaultToggled(bool pressed);
    void setBoxesFrom(const QString& data);
    void boxClicked();

    QString givenData_;
    QString result_;
    std::array<QCheckBox*, 9> boxes_{};
    QToolButton* defaultButton_ = nullptr;
    QLabel* securityLabel_ = nullptr;
};

} // namespace velmora::explorer
