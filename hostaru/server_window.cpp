/*
 * Implements the dialog that adds or edits one stored connection. The constructor builds four tab
 * pages and wires their signals. prepare sets the caption and class and, in edit mode, reads the
 * entry through loadEntry, which calls applyClass and then fillFields. save checks the passwords
 * and the name, turns the fields into an entry with entryFromFields, writes it with
 * stores::saveServer, notifies the handle and closes after a short delay. loaded_ records which
 * stored entry the window stands for, so that a save can replace it. Host checking is done by free
 * helpers that the header also declares.
 */
#include "hostaru/server_window.hpp"

#include "stores/entry_names.hpp"
#include "widgets/controls.hpp"
#include "widgets/language.hpp"
#include "widgets/message_box.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <arpa/inet.h>

namespace velmora::hostaru {
namespace {

using stores::ServerBranch;
using widgets::makeControl;
using widgets::makeLabel;

// The list order must match ClassChoice, because a combo index is cast straight to ClassChoice in
// classChoice and in the activated handler.
const char* const kClassNames[] = {
    "SSH - Secure shell protocol",
    "FTP - File transfer protocol",
    "DAV - Distributed Authoring and Versioning system",
    "DAV/SVN -DAV with  Versioning Extensions ",
};

// In the order of the stored ServerType values.
const char* const kServerTypeNames[stores::kServerTypeCount] = {
    "Auto detect (recommended)",
    "Default",
    "UNIX",
    "ULTRIX",
    "Clix",
    "Chameleon",
    "NCSA",
    "QVT",
    "BSD",
    "SunOS",
    "VmsMultinet",
    "VmsUcx",
    "MVS",
    "VM",
    "VMVPS",
    "MSFTP",
    "NetTerm",
    "ServU",
    "WFTPD",
    "WarFTPD",
    "Netware",
    "NetPresenz",
    "IIS FTP",
};

// The chosen index is stored as Access, so the order fixes the stored values 0, 1 and 2.
const char* const kAccessNames[] = {"Read / Write", "Read only", "Write only"};

// In the order of the stored TLS modes.
const char* const kTlsNames[] = {"Never", "When the server offers it", "Required"};

// A description is one line: Return does nothing, and pasted line breaks become blanks on save.
class SingleLineMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // Return and the keypad Enter are both swallowed. Accepting the event also keeps it from
    // reaching the dialog, so the default OK button is not pressed from inside the description.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

// The rows of a page stay at its top; the space below them is left empty.
void endPage(QFormLayout* form) {
    form->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// DAV and DAV/SVN share the WebDAV branch. SSH breaks out of the switch to the final return, so a
// value outside the enum also maps to SSH.
ServerBranch branchOf(ClassChoice choice) {
    switch (choice) {
    case ClassChoice::Ftp:
        return ServerBranch::Ftp;
    case ClassChoice::Dav:
    case ClassChoice::DavSvn:
        return ServerBranch::WebDav;
    case ClassChoice::Ssh:
        break;
    }
    return ServerBranch::Ssh;
}

// Kinds follow the command line: 1 is FTP, 2 is WebDAV, and 0 or anything else is SSH, which keeps
// this in step with choiceOfKind.
ServerBranch branchOfKind(int kind) {
    return kind == 1 ? ServerBranch::Ftp : kind == 2 ? ServerBranch::WebDav : ServerBranch::Ssh;
}

// Kind 2 starts as plain DAV; only a loaded entry's SVNEnabled can turn it into DAV/SVN.
ClassChoice choiceOfKind(int kind) {
    return kind == 1 ? ClassChoice::Ftp : kind == 2 ? ClassChoice::Dav : ClassChoice::Ssh;
}

// The class an entry shows: the FTP branch is FTP; elsewhere its Class, with SVNEnabled making
// a WebDAV entry DAV/SVN.
ClassChoice choiceOfEntry(ServerBranch branch, const stores::TSecureServer& server) {
    if (branch == ServerBranch::Ftp)
        return ClassChoice::Ftp;
    if (server.SVNEnabled)
        return ClassChoice::DavSvn;
    // Outside the FTP branch, Class 1 still shows as FTP, and Class 0 or any unknown value shows
    // as SSH.
    switch (server.Class) {
    case 1:
        return ClassChoice::Ftp;
    case 2:
        return ClassChoice::Dav;
    default:
        return ClassChoice::Ssh;
    }
}

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

std::string stdText(const QString& text) {
    return text.toStdString();
}

// Only ASCII letters, digits, '-', '.' and '_' pass, so a non-ASCII letter such as 'é' counts as
// illegal.
bool isHostCharacter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

QString hostExamples() {
    return QStringLiteral("192.168.1.10 (Local IP)\n203.0.113.10 (Remote IP)\nexample.com (Domain)\n"
                          "files.example.com (Subdomain)");
}

// Returns the character itself rather than a flag, so the balloon can name it. A dotted IPv4
// address passes the loop anyway, since it holds only digits and dots.
QString firstIllegalHostCharacter(const QString& host) {
    const QString trimmed = host.trimmed();
    // An IPv6 address holds ":", which no host name may: it is fine as it is.
    in6_addr address{};
    // inet_pton returns 1 only for a well-formed IPv6 text. "::1" gives 1 here and returns empty
    // before the loop would refuse its ':'.
    if (::inet_pton(AF_INET6, trimmed.toStdString().c_str(), &address) == 1)
        return {};
    // toUcs4 yields whole code points, so a character outside the basic plane is reported as one
    // character, not half of a surrogate pair.
    for (const char32_t c : trimmed.toUcs4()) {
        if (!isHostCharacter(c))
            return c == U' ' ? QStringLiteral("[space]") : QString::fromUcs4(&c, 1);
    }
    return {};
}

// All four pages are built before any connect, because connect needs the widget pointers that the
// build methods set.
ServerWindow::ServerWindow(Arguments arguments, platform::RegistryStore& store,
                           stores::PasswordPolicy passwords, SavedNotifier notifySaved, QWidget* parent)
    : QDialog(parent), arguments_(std::move(arguments)), store_(store), passwords_(passwords),
      notifySaved_(std::move(notifySaved)) {
    setObjectName(QStringLiteral("frmHostaru"));
    setFixedSize(638, 454);

    pages_ = makeControl<QTabWidget>(this, "PageControl1");
    commonPage_ = makeControl<QWidget>(pages_, "tsCommon");
    connectionPage_ = makeControl<QWidget>(pages_, "tsConnection");
    urlPage_ = makeControl<QWidget>(pages_, "tsUrls");
    keyFilePage_ = makeControl<QWidget>(pages_, "tsKeyFile");
    pages_->addTab(commonPage_, QStringLiteral("Common"));
    pages_->addTab(connectionPage_, QStringLiteral("Connection"));
    pages_->addTab(urlPage_, QStringLiteral("Directories and URLs"));
    pages_->addTab(keyFilePage_, QStringLiteral("Key file"));
    buildCommonPage(commonPage_);
    buildConnectionPage(connectionPage_);
    buildUrlPage(urlPage_);
    buildKeyFilePage(keyFilePage_);

    cancel_ = makeControl<QPushButton>(this, "btnCancel", QStringLiteral("Cancel"));
    ok_ = makeControl<QPushButton>(this, "btnOK", QStringLiteral("OK"));
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttons);

    balloon_ = new widgets::BalloonHint(this);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, &ServerWindow::save);
    connect(displayName_, &QLineEdit::textChanged, this, &ServerWindow::updateOkButton);
    // activated fires only when the user picks an item, not on setCurrentIndex from code, so
    // applyClass calling setCurrentIndex does not loop back here.
    connect(connectionClass_, &QComboBox::activated, this,
            [this](int index) { applyClass(static_cast<ClassChoice>(index)); });
    connect(host_, &QLineEdit::textChanged, this, &ServerWindow::checkHost);
    connect(showExamples_, &QPushButton::clicked, this, &ServerWindow::showExamples);
    connect(showPassword_, &QCheckBox::toggled, this, &ServerWindow::showPasswords);
    connect(useKeyFile_, &QCheckBox::toggled, this, &ServerWindow::updateKeyFileControls);
    connect(browseKeyFile_, &QPushButton::clicked, this, &ServerWindow::browseKeyFile);

    // The language is applied only once every named control exists.
    widgets::applyCurrentLanguage(this);
    pages_->setCurrentWidget(commonPage_);
    access_->setCurrentIndex(0);
    // The display name starts empty, so this normally leaves OK disabled until a name passes
    // checkEntryName.
    updateOkButton();
}

void ServerWindow::buildCommonPage(QWidget* page) {
    displayName_ = makeControl<QLineEdit>(page, "edDisplayName");
    connectionClass_ = makeControl<QComboBox>(page, "cbClass");
    for (const char* name : kClassNames)
        connectionClass_->addItem(QString::fromLatin1(name));
    preserveTime_ = makeControl<QCheckBox>(page, "chkPreserveTime",
                                           QStringLiteral("Preserve filetime on upload, if supported"));
    // Checked by default. applyClass checks it again for every class except FTP.
    preserveTime_->setChecked(true);
    serverType_ = makeControl<QComboBox>(page, "cbServerType");
    for (const char* name : kServerTypeNames)
        serverType_->addItem(QString::fromLatin1(name));
    longDescription_ = makeControl<SingleLineMemo>(page, "memLongDesc");
    longDescription_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    longDescription_->setTabChangesFocus(true);
    // The memo is four lines tall, measured with the current font.
    longDescription_->setFixedHeight(4 * longDescription_->fontMetrics().lineSpacing());
    access_ = makeControl<QComboBox>(page, "cbAccess");
    for (const char* name : kAccessNames)
        access_->addItem(QString::fromLatin1(name));

    auto* form = new QFormLayout(page);
    form->addRow(makeLabel(page, "lblDisplayName", QStringLiteral("Display name")), displayName_);
    form->addRow(makeLabel(page, "lblClass", QStringLiteral("Connection class")), connectionClass_);
    form->addRow(QString(), preserveTime_);
    form->addRow(makeLabel(page, "lblServerType", QStringLiteral("Server type")), serverType_);
    form->addRow(makeLabel(page, "lblLongDesc", QStringLiteral("Long description")), longDescription_);
    form->addRow(makeLabel(page, "lblAccess", QStringLiteral("Access")), access_);
    endPage(form);
}

void ServerWindow::buildConnectionPage(QWidget* page) {
    hostLabel_ = makeLabel(page, "lblHost", QStringLiteral("Host or IP address"));
    host_ = makeControl<QLineEdit>(page, "edHost");
    showExamples_ = makeControl<QPushButton>(page, "btnShowExamples", QStringLiteral("Show examples"));
    showExamples_->setFlat(true);
    showExamples_->setCursor(Qt::PointingHandCursor);
    // Starts at "0", which the label describes as the default port.
    port_ = makeControl<QLineEdit>(page, "edPort", QStringLiteral("0"));
    user_ = makeControl<QLineEdit>(page, "edUser");
    password_ = makeControl<QLineEdit>(page, "edPassword");
    passwordAgain_ = makeControl<QLineEdit>(page, "edPasswordAgain");
    for (QLineEdit* field : {password_, passwordAgain_})
        field->setEchoMode(QLineEdit::Password);
    savePassword_ = makeControl<QCheckBox>(page, "chkSavePassword", QStringLiteral("Save password"));
    anonymous_ = makeControl<QCheckBox>(page, "chkAnonymous", QStringLiteral("Anonymous"));
    showPassword_ = makeControl<QCheckBox>(page, "chkShowPassword", QStringLiteral("Show password"));
    account_ = makeControl<QLineEdit>(page, "edAccount");
    rootDirectory_ = makeControl<QLineEdit>(page, "edRootDir");
    tls_ = makeControl<QComboBox>(page, "cbTls");
    for (const char* name : kTlsNames)
        tls_->addItem(QString::fromLatin1(name));

    auto* hostRow = new QHBoxLayout;
    hostRow->addWidget(host_);
    hostRow->addWidget(showExamples_);
    auto* checks = new QHBoxLayout;
    checks->addWidget(savePassword_);
    checks->addWidget(anonymous_);
    checks->addWidget(showPassword_);
    checks->addStretch();
    auto* form = new QFormLayout(page);
    form->addRow(hostLabel_, hostRow);
    form->addRow(makeLabel(page, "lblPort", QStringLiteral("Port (0 = default)")), port_);
    form->addRow(makeLabel(page, "lblUser", QStringLiteral("User name")), user_);
    form->addRow(makeLabel(page, "lblPassword", QStringLiteral("Password")), password_);
    form->addRow(makeLabel(page, "lblPasswordAgain", QStringLiteral("Password again")), passwordAgain_);
    form->addRow(QString(), checks);
    form->addRow(makeLabel(page, "lblAccount", QStringLiteral("User account")), account_);
    form->addRow(makeLabel(page, "lblRootDir", QStringLiteral("Root directory")), rootDirectory_);
    form->addRow(makeLabel(page, "lblTls", QStringLiteral("FTP over TLS")), tls_);
    endPage(form);
}

void ServerWindow::buildUrlPage(QWidget* page) {
    serverUrl_ = makeControl<QLineEdit>(page, "edServerUrl");
    siteUrl_ = makeControl<QLineEdit>(page, "edSiteUrl");
    QLabel* information =
        makeLabel(page, "lblUrlInfo",
                  QStringLiteral("Enter the web addresses of the folder, including the protocol "
                                 "prefix (for example https://)."));
    information->setWordWrap(true);
    information->setFrameShape(QFrame::StyledPanel);
    auto* form = new QFormLayout(page);
    form->addRow(makeLabel(page, "lblServerUrl", QStringLiteral("Server URL")), serverUrl_);
    form->addRow(makeLabel(page, "lblSiteUrl", QStringLiteral("Site URL")), siteUrl_);
    form->addRow(information);
    endPage(form);
}

void ServerWindow::buildKeyFilePage(QWidget* page) {
    useKeyFile_ = makeControl<QCheckBox>(page, "chkUseKeyFile", QStringLiteral("Use private key file"));
    keyFile_ = makeControl<QLineEdit>(page, "edKeyFile");
    browseKeyFile_ = makeControl<QPushButton>(page, "btnBrowseKey", QStringLiteral("..."));
    browseKeyFile_->setToolTip(QStringLiteral("Choose the private key file"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(keyFile_);
    fileRow->addWidget(browseKeyFile_);
    auto* form = new QFormLayout(page);
    form->addRow(useKeyFile_);
    form->addRow(makeLabel(page, "lblKeyFile", QStringLiteral("File name")), fileRow);
    endPage(form);
    // Run once here, so the file field and browse button start disabled along with the unchecked
    // box.
    updateKeyFileControls();
}

void ServerWindow::prepare() {
    const QString caption = widgets::message(arguments_.editing ? "cptEdit" : "cptAdd");
    setWindowTitle(caption);
    // The caption also becomes the application's display name.
    QApplication::setApplicationDisplayName(caption);
    connectionClass_->setCurrentIndex(static_cast<int>(choiceOfKind(arguments_.kind)));
    // Setting the index from code emits no activated signal, so applyClass must be called directly
    // to enable and disable the controls for the kind.
    applyClass(choiceOfKind(arguments_.kind));
    // loadEntry runs after the class for the kind is applied, so an entry that cannot be found
    // still leaves the window set up for the requested kind.
    if (arguments_.editing)
        loadEntry();
    (arguments_.editing ? static_cast<QWidget*>(longDescription_) : displayName_)->setFocus();
}

ClassChoice ServerWindow::classChoice() const {
    return static_cast<ClassChoice>(connectionClass_->currentIndex());
}

void ServerWindow::applyClass(ClassChoice choice) {
    connectionClass_->setCurrentIndex(static_cast<int>(choice));
    const bool ssh = choice == ClassChoice::Ssh;
    const bool ftp = choice == ClassChoice::Ftp;
    // Access can be chosen only for SSH and FTP.
    access_->setEnabled(ssh || ftp);
    preserveTime_->setEnabled(!ssh);
    // Outside FTP the box is forced on; for SSH it is also disabled, so the stored KeepFileDate is
    // true.
    if (!ftp)
        preserveTime_->setChecked(true);
    account_->setEnabled(ftp);
    anonymous_->setEnabled(ftp);
    tls_->setEnabled(ftp);
    serverType_->setEnabled(ftp);
    serverType_->setItemText(0, widgets::message(ftp ? "cptAutodetect" : "cptNotAvail"));
    // Resetting to item 0 discards any earlier choice, which is why loadEntry must call fillFields
    // after applyClass.
    serverType_->setCurrentIndex(0);
    // The key file tab is shown only for SSH.
    pages_->setTabVisible(pages_->indexOf(keyFilePage_), ssh);
    updateKeyFileControls();
}

void ServerWindow::loadEntry() {
    const ServerBranch branch = branchOfKind(arguments_.kind);
    // When no such entry exists, loaded_ stays empty and the window acts as an Add, so a save
    // replaces nothing.
    if (!store_.keyExists(stores::entryKey(branch, arguments_.name)))
        return;
    loaded_.emplace(branch, arguments_.name);
    const stores::ServerRead read = stores::readServer(store_, branch, arguments_.name, passwords_);
    // The class first: choosing it sets "Preserve filetime" and the server type, which the entry's
    // own values must then overwrite.
    applyClass(choiceOfEntry(branch, read.server));
    fillFields(read.server);
}

void ServerWindow::fillFields(const stores::TSecureServer& server) {
    displayName_->setText(qText(server.ServerName));
    host_->setText(qText(server.Host));
    port_->setText(QString::number(server.Port));
    user_->setText(qText(server.Login));
    password_->setText(qText(server.Password));
    passwordAgain_->setText(qText(server.Password));
    savePassword_->setChecked(server.SavePassword);
    anonymous_->setChecked(server.Anonymous);
    account_->setText(qText(server.UserAccount));
    rootDirectory_->setText(qText(server.Homedir));
    serverUrl_->setText(qText(server.RootURL));
    siteUrl_->setText(qText(server.SiteURL));
    longDescription_->setPlainText(qText(server.LongDesc));
    // A stored index beyond the list falls back to 0 instead of leaving the combo with no choice.
    // For example, Access 5 with three items shows "Read / Write".
    access_->setCurrentIndex(server.Access < access_->count() ? server.Access : 0);
    preserveTime_->setChecked(server.KeepFileDate);
    serverType_->setCurrentIndex(server.ServerType < serverType_->count() ? server.ServerType : 0);
    useKeyFile_->setChecked(server.UseKeyFile);
    keyFile_->setText(qText(server.KeyFile));
    tls_->setCurrentIndex(server.TlsMode < tls_->count() ? server.TlsMode : 0);
}

stores::TSecureServer ServerWindow::entryFromFields() const {
    const ClassChoice choice = classChoice();
    stores::TSecureServer server;
    // The name that checkEntryName gives back is stored, not the raw text; save has already
    // refused names that fail.
    server.ServerName = stores::checkEntryName(stdText(displayName_->text())).name;
    server.Host = stdText(host_->text().trimmed());
    server.Login = stdText(user_->text());
    // An empty root directory is stored as "/", and Location copies Homedir.
    server.Homedir = rootDirectory_->text().isEmpty() ? "/" : stdText(rootDirectory_->text());
    bool isNumber = false;
    const int port = port_->text().trimmed().toInt(&isNumber);
    // For example, " 2222 " trims to 2222, while "70000" or "abc" become 0, the default port.
    server.Port = isNumber && port >= 0 && port <= 65535 ? port : 0;
    server.Password = stdText(password_->text());
    server.SavePassword = savePassword_->isChecked();
    server.ForceSSH1 = false;
    server.KeepFileDate = preserveTime_->isChecked();
    server.Location = server.Homedir;
    // DAV and DAV/SVN both store Class 2. SVNEnabled below tells them apart, and choiceOfEntry
    // reads it back.
    server.Class = static_cast<std::uint8_t>(choice == ClassChoice::Ssh   ? 0
                                             : choice == ClassChoice::Ftp ? 1
                                                                          : 2);
    server.SiteURL = stdText(siteUrl_->text());
    server.RootURL = stdText(serverUrl_->text());
    server.LongDesc = stdText(longDescription_->toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    server.UserAccount = stdText(account_->text());
    server.Access = static_cast<std::uint8_t>(access_->currentIndex());
    server.Anonymous = anonymous_->isChecked();
    // A key file only means something to SSH; elsewhere its page is hidden.
    server.UseKeyFile = useKeyFile_->isChecked() && choice == ClassChoice::Ssh;
    server.SVNEnabled = choice == ClassChoice::DavSvn;
    server.KeyFile = stdText(keyFile_->text());
    // Outside FTP, applyClass reset this combo to 0 and disabled it, so 0 is stored.
    server.ServerType = static_cast<std::uint8_t>(serverType_->currentIndex());
    // The TLS mode is kept only for FTP and is 0 for every other class.
    server.TlsMode = static_cast<std::uint8_t>(choice == ClassChoice::Ftp ? tls_->currentIndex() : 0);
    return server;
}

bool ServerWindow::confirmReplacing(const std::string& name) {
    const QString question =
        QStringLiteral("An entry named \"%1\" exists already. Replace it?").arg(qText(name));
    return widgets::showMessage(this, widgets::MessageKind::Confirmation, question,
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void ServerWindow::save() {
    // A mismatch matters only when the password is to be saved.
    if (savePassword_->isChecked() && password_->text() != passwordAgain_->text()) {
        widgets::showMessage(this, widgets::MessageKind::Error, widgets::message("cptWrongPass"));
        pages_->setCurrentWidget(connectionPage_);
        password_->setFocus();
        return;
    }
    const stores::EntryNameCheck name = stores::checkEntryName(stdText(displayName_->text()));
    if (!name.ok()) {
        widgets::showMessage(this, widgets::MessageKind::Error, qText(name.error));
        pages_->setCurrentWidget(commonPage_);
        displayName_->setFocus();
        return;
    }
    const stores::TSecureServer server = entryFromFields();
    const ServerBranch branch = branchOf(classChoice());
    // Saving the loaded entry again under the same name in the same branch skips the question
    // about replacing it.
    const bool sameEntry =
        loaded_ && loaded_->first == branch && stores::sameEntryName(loaded_->second, server.ServerName);
    // The question is asked only when a different entry in the target branch already holds the
    // name; answering No leaves the window open.
    if (!sameEntry && store_.keyExists(stores::entryKey(branch, server.ServerName)) &&
        !confirmReplacing(server.ServerName))
        return;

    // The loaded entry goes only once its successor is written: in the same transaction when it
    // stays in its branch, right after the write when the class moved it to another one.
    const bool replacesLoaded = loaded_ && loaded_->first == branch;
    // Within one branch, the old name is handed to saveServer so that the old entry goes in the
    // same write. Otherwise an empty name is passed.
    platform::RegistryResult result = stores::saveServer(store_, branch, server, passwords_,
                                                         replacesLoaded ? loaded_->second : std::string());
    // When the class moved the entry to another branch, the old entry is deleted only after the
    // new one was written, so a failed write leaves it in place.
    if (result.ok() && loaded_ && !replacesLoaded)
        result = stores::deleteServer(store_, loaded_->first, loaded_->second, passwords_);
    if (!result.ok()) {
        widgets::showMessage(
            this, widgets::MessageKind::Error,
            QStringLiteral("The connection could not be saved:\n%1").arg(qText(result.error)));
        return;
    }
    // loaded_ now names the entry just written, so a further save replaces that entry rather than
    // the one first loaded.
    loaded_.emplace(branch, server.ServerName);
    // Handle 0 means there is no window to tell; the notifier's result is not used.
    if (arguments_.handle != 0)
        notifySaved_(arguments_.handle);
    // OK is disabled so that the delay before accept cannot start a second save.
    ok_->setEnabled(false);
    QTimer::singleShot(kClosingDelayMs, this, &QDialog::accept);
}

void ServerWindow::checkHost() {
    const QString offending = firstIllegalHostCharacter(host_->text());
    if (offending.isEmpty()) {
        balloon_->hide();
        return;
    }
    const QString text = widgets::message("cptIllegalChar", {stdText(offending)}) + QStringLiteral("\n\n") +
                         widgets::message("cptExamples") + QLatin1Char('\n') + hostExamples();
    balloon_->showAt(host_, widgets::BalloonHint::Kind::Error, widgets::message("cptWrongHost"), text);
}

void ServerWindow::showExamples() {
    // The title is the host label's current text, so it follows the applied language.
    balloon_->showAt(host_, widgets::BalloonHint::Kind::Information, hostLabel_->text(), hostExamples());
}

void ServerWindow::updateOkButton() {
    // This uses the same name check as save, although save still refuses passwords that differ.
    ok_->setEnabled(stores::checkEntryName(stdText(displayName_->text())).ok());
}

void ServerWindow::updateKeyFileControls() {
    keyFile_->setEnabled(useKeyFile_->isChecked());
    browseKeyFile_->setEnabled(useKeyFile_->isChecked());
}

void ServerWindow::showPasswords(bool visible) {
    for (QLineEdit* field : {password_, passwordAgain_})
        field->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
}

void ServerWindow::browseKeyFile() {
    const QString sshFolder = QDir::home().filePath(QStringLiteral(".ssh"));
    // The dialog starts in ~/.ssh when that folder exists, otherwise in the home folder.
    const QString start = QDir(sshFolder).exists() ? sshFolder : QDir::homePath();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Private key file"), start,
                                                        QStringLiteral("All files (*)"));
    // Cancelling gives an empty name, which leaves the field as it was.
    if (!chosen.isEmpty())
        keyFile_->setText(chosen);
}

} // namespace velmora::hostaru
