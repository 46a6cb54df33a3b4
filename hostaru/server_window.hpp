#pragma once

#include "hostaru/command_line.hpp"
#include "platform/registry.hpp"
#include "stores/secure_server.hpp"
#include "widgets/balloon.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <optional>
#include <string>

namespace velmora::hostaru {

// The four choices of "Connection class", in list order.
enum class ClassChoice { Ssh = 0, Ftp = 1, Dav = 2, DavSvn = 3 };

// Tells the window of the given handle that an entry was saved; false when it could not be told.
using SavedNotifier = std::function<bool(int handle)>;

// The window that adds or edits one stored connection (objectName "frmHostaru").
class ServerWindow : public QDialog {
    Q_OBJECT
public:
    ServerWindow(Arguments arguments, platform::RegistryStore& store, stores::PasswordPolicy passwords,
                 SavedNotifier notifySaved, QWidget* parent = nullptr);

    // Caption, class and (in edit mode) the entry, as the window shows itself.
    void prepare();

    ClassChoice classChoice() const;
    // The entry as the fields describe it now.
    stores::TSecureServer entryFromFields() const;

    static constexpr int kClosingDelayMs = 100;

private:
    void buildCommonPage(QWidget* page);
    void buildConnectionPage(QWidget* page);
    void buildUrlPage(QWidget* page);
    void buildKeyFilePage(QWidget* page);

    void applyClass(ClassChoice choice);
    void loadEntry();
    void fillFields(const stores::TSecureServer& server);
    void save();
    bool confirmReplacing(const std::string& name);
    void checkHost();
    void showExamples();
    void updateOkButton();
    void updateKeyFileControls();
    void showPasswords(bool visible);
    void browseKeyFile();

    Arguments arguments_;
    platform::RegistryStore& store_;
    stores::PasswordPolicy passwords_;
    SavedNotifier notifySaved_;
    // The entry that was loaded, which a save under another name replaces.
    std::optional<std::pair<stores::ServerBranch, std::string>> loaded_;

    QTabWidget* pages_;
    QWidget* commonPage_;
    QWidget* connectionPage_;
    QWidget* urlPage_;
    QWidget* keyFilePage_;
    QLineEdit* displayName_;
    QComboBox* connectionClass_;
    QCheckBox* preserveTime_;
    QComboBox* serverType_;
    QPlainTextEdit* longDescription_;
    QComboBox* access_;
    QLabel* hostLabel_;
    QLineEdit* host_;
    QPushButton* showExamples_;
    QLineEdit* port_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* passwordAgain_;
    QCheckBox* savePassword_;
    QCheckBox* anonymous_;
    QCheckBox* showPassword_;
    QLineEdit* account_;
    QLineEdit* rootDirectory_;
    QComboBox* tls_;
    QLineEdit* serverUrl_;
    QLineEdit* siteUrl_;
    QCheckBox* useKeyFile_;
    QLineEdit* keyFile_;
    QPushButton* browseKeyFile_;
    QPushButton* ok_;
    QPushButton* cancel_;
    widgets::BalloonHint* balloon_;
};

// The example addresses of the host balloon, one a line.
QString hostExamples();
// The first character of `host` (trimmed) that a host name may not hold, "[space]" for a blank;
// empty when the text is fine (or an IP address in any form).
QString firstIllegalHostCharacter(const QString& host);

} // namespace velmora::hostaru
