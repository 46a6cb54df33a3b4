/*
 * Qt Test suite for ServerWindow, the dialog that adds or edits a stored connection, and for
 * parseArguments, which reads its command line. Before each test, init opens a new registry file
 * in a new temporary folder, and cleanup closes it afterwards. A test opens a window, drives its
 * controls by object name, clicks OK, then reads back the registry values written and the handles
 * the window reported through its callback into told_. Passwords go through a policy built on
 * NoKeyring with default ScrambleConstants, so a saved password sits in the registry as scrambled
 * text that UnscramblePassword turns back into the typed one.
 */
#include "hostaru/command_line.hpp"
#include "hostaru/server_window.hpp"
#include "stores/language_file.hpp"
#include "support/temp_folder.hpp"
#include "widgets/language.hpp"
#include "widgets/modal_answer.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <map>
#include <memory>

using namespace velmora;
using hostaru::Arguments;
using hostaru::ClassChoice;
using hostaru::ServerWindow;
using platform::RegistryValue;
using stores::ServerBranch;

namespace {

using Values = std::map<std::string, RegistryValue>;

// Short builders for expected registry values: n for integers and t for text.
RegistryValue n(std::int64_t value) {
    return value;
}

// Wraps the literal as std::string so it matches the text values read back from the store.
RegistryValue t(const char* text) {
    return std::string(text);
}

} // namespace

class ServerWindowTest : public QObject {
    Q_OBJECT

private:
    // Replaced in every init, so each test writes to a registry file no other test has touched.
    std::unique_ptr<testing::TempFolder> folder_;
    platform::RegistryStore store_;
    platform::NoKeyring keyring_;
    // Handles reported by each window's callback, in order. An empty vector after OK means nothing
    // was reported.
    std::vector<int> told_;

    // Built on each call, referring to keyring_, so every window and every readServer uses the
    // same password rules.
    stores::PasswordPolicy passwords() { return {keyring_, stores::ScrambleConstants{}}; }

    // The callback records the handle and returns true. Tests therefore learn whether a save was
    // reported, and with which handle, only from told_. prepare runs before show.
    std::unique_ptr<ServerWindow> openWindow(Arguments arguments) {
        auto window = std::make_unique<ServerWindow>(arguments, store_, passwords(), [this](int handle) {
            told_.push_back(handle);
            return true;
        });
        window->prepare();
        window->show();
        return window;
    }

    // Finds a control by object name. A missing name stops the whole run through qFatal instead of
    // dereferencing null, so a renamed control fails loudly.
    template <typename Control> static Control* control(ServerWindow& window, const char* name) {
        auto* found = window.findChild<Control*>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no control %s", name);
        return found;
    }

    // setCurrentIndex alone does not emit QComboBox::activated, which Qt emits only for user
    // choices, so the signal is emitted by hand to run the window's class handling. The combo
    // index equals the enum's value.
    static void chooseClass(ServerWindow& window, ClassChoice choice) {
        auto* classes = control<QComboBox>(window, "cbClass");
        classes->setCurrentIndex(static_cast<int>(choice));
        emit classes->activated(static_cast<int>(choice));
    }

    static void set(ServerWindow& window, const char* name, const QString& text) {
        control<QLineEdit>(window, name)->setText(text);
    }

    // Collects every value under key into a map. A missing key gives an empty map through
    // value_or, and each listed name is assumed readable.
    Values valuesOf(const std::string& key) {
        Values values;
        for (const std::string& name : store_.valueNames(key).value_or(std::vector<std::string>{}))
            values[name] = *store_.readValue(key, name);
        return values;
    }

    // Reads an entry back with the same password policy it was saved with.
    stores::TSecureServer saved(ServerBranch branch, const std::string& name) {
        return stores::readServer(store_, branch, name, passwords()).server;
    }

private slots:
    void init() {
        folder_ = std::make_unique<testing::TempFolder>();
        QVERIFY(store_.open(folder_->path() / "registry.db").ok());
        told_.clear();
    }

    // Closing here lets the next init open a new file; one test also closes and reopens the store
    // itself.
    void cleanup() { store_.close(); }

    // The handle must be a non-negative decimal, so "abc" and "-5" give 0. Edit mode needs handle,
    // name and a kind of 1 or 2. A kind that is missing, not a number or out of range ("x", "7")
    // clears name and editing but keeps the handle. A name that starts with a dash or contains
    // blanks is kept as given.
    void commandLine() {
        struct Row {
            std::vector<std::string> arguments;
            int handle;
            bool editing;
            std::string name;
            int kind;
        };
        const Row rows[] = {
            {{}, 0, false, "", 0},
            {{"abc"}, 0, false, "", 0},
            {{"-5"}, 0, false, "", 0},
            {{"123"}, 123, false, "", 0},
            {{"123", "srv", "1"}, 123, true, "srv", 1},
            {{"123", "-srv with blanks", "2"}, 123, true, "-srv with blanks", 2},
            {{"123", "srv", "x"}, 123, false, "", 0},
            {{"123", "srv"}, 123, false, "", 0},
            {{"123", "srv", "7"}, 123, false, "", 0},
        };
        for (const Row& row : rows) {
            const Arguments parsed = hostaru::parseArguments(row.arguments);
            QCOMPARE(parsed.handle, row.handle);
            QCOMPARE(parsed.editing, row.editing);
            QCOMPARE(parsed.name, row.name);
            QCOMPARE(parsed.kind, row.kind);
        }
    }

    // A new window shows "Add connection", opens on the first page and offers Read / Write access.
    // Before each class is chosen, the server type is set to 5 and preserve-time is unchecked, so
    // the row shows what the class resets. Server type always returns to index 0 of a 23-entry
    // list, whose first item depends on the class. Choosing a non-FTP class checks preserve-time
    // again, while FTP leaves it unchecked. The key file page shows only for SSH, and access is
    // enabled only for SSH and FTP.
    void classesEnableTheirControls() {
        auto window = openWindow({});
        QCOMPARE(window->windowTitle(), QStringLiteral("Add connection"));
        auto* tabs = control<QTabWidget>(*window, "PageControl1");
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("tsCommon"));
        QCOMPARE(control<QComboBox>(*window, "cbAccess")->currentText(), QStringLiteral("Read / Write"));
        struct Row {
            ClassChoice choice;
            bool access, preserveEnabled, ftpOnly, keyPage;
            const char* firstServerType;
        };
        const Row rows[] = {
            {ClassChoice::Ssh, true, false, false, true, "Not available"},
            {ClassChoice::Ftp, true, true, true, false, "Autodetect (recommended)"},
            {ClassChoice::Dav, false, true, false, false, "Not available"},
            {ClassChoice::DavSvn, false, true, false, false, "Not available"},
        };
        for (const Row& row : rows) {
            control<QComboBox>(*window, "cbServerType")->setCurrentIndex(5);
            control<QCheckBox>(*window, "chkPreserveTime")->setChecked(false);
            chooseClass(*window, row.choice);
            QCOMPARE(control<QComboBox>(*window, "cbAccess")->isEnabled(), row.access);
            QCOMPARE(control<QCheckBox>(*window, "chkPreserveTime")->isEnabled(), row.preserveEnabled);
            QCOMPARE(control<QCheckBox>(*window, "chkPreserveTime")->isChecked(), !row.ftpOnly);
            QCOMPARE(control<QLineEdit>(*window, "edAccount")->isEnabled(), row.ftpOnly);
            QCOMPARE(control<QCheckBox>(*window, "chkAnonymous")->isEnabled(), row.ftpOnly);
            QCOMPARE(control<QComboBox>(*window, "cbTls")->isEnabled(), row.ftpOnly);
            auto* serverType = control<QComboBox>(*window, "cbServerType");
            QCOMPARE(serverType->isEnabled(), row.ftpOnly);
            QCOMPARE(serverType->currentIndex(), 0);
            QCOMPARE(serverType->itemText(0), QString::fromLatin1(row.firstServerType));
            QCOMPARE(serverType->count(), 23);
            QCOMPARE(tabs->isTabVisible(tabs->indexOf(window->findChild<QWidget*>("tsKeyFile"))),
                     row.keyPage);
        }
        // On the SSH class, the key file edit and browse button stay disabled until "use key file"
        // is checked.
        chooseClass(*window, ClassChoice::Ssh);
        auto* useKeyFile = control<QCheckBox>(*window, "chkUseKeyFile");
        QVERIFY(!control<QLineEdit>(*window, "edKeyFile")->isEnabled());
        useKeyFile->setChecked(true);
        QVERIFY(control<QLineEdit>(*window, "edKeyFile")->isEnabled());
        QVERIFY(control<QPushButton>(*window, "btnBrowseKey")->isEnabled());
    }

    // OK is the default button. It is enabled only when the name has a non-blank character and
    // contains no backslash or tab. Blanks around a name do not disable it.
    void okNeedsAUsableName() {
        auto window = openWindow({});
        auto* ok = control<QPushButton>(*window, "btnOK");
        QVERIFY(ok->isDefault());
        const std::pair<const char*, bool> rows[] = {
            {"", false},          {"   ", false}, {"a\\b", false},
            {"tab\there", false}, {"srv", true},  {" srv ", true},
        };
        for (const auto& [name, enabled] : rows) {
            set(*window, "edDisplayName", QString::fromUtf8(name));
            QCOMPARE(ok->isEnabled(), enabled);
        }
    }

    // For each class, every field is filled in, including those other classes use, then OK is
    // clicked and the full set of values under the entry key must match exactly. Expected values
    // show the rules: name and host are trimmed, and the description's newline becomes a blank.
    // The ports "x" and "99999" store 0. FTP writes its own value names plus Account and Tls. DAV
    // keeps UseKeyFile and Access at 0 even though the key file box was checked.
    void okWritesExactlyTheValuesOfEachClass() {
        struct Row {
            ClassChoice choice;
            const char* port;
            bool savePassword;
            bool useKeyFile;
            std::string key;
            Values expected; // without Password
        };
        const Values sshValues{
            {"ServerName", t("My server")},
            {"Host", t("files.example.com")},
            {"Login", t("alice")},
            {"Homedir", t("/")},
            {"Port", n(2222)},
            {"ForceSSH1", n(0)},
            {"Location", t("/")},
            {"Class", n(0)},
            {"SiteURL", t("https://example.com/site")},
            {"RootURL", t("https://example.com/")},
            {"LongDesc", t("one line")},
            {"UserAccount", t("")},
            {"Access", n(1)},
            {"Anonymous", n(0)},
            {"KeepFileDate", n(1)},
            {"ServerType", n(0)},
            {"UseKeyFile", n(1)},
            {"SVNEnabled", n(0)},
            {"SavePassword", n(1)},
            {"KeyFile", t("/home/alice/.ssh/id_ed25519")},
        };
        Values davValues = sshValues;
        davValues["Port"] = n(0);
        davValues["Class"] = n(2);
        davValues["Access"] = n(0);
        davValues["UseKeyFile"] = n(0);
        davValues["SavePassword"] = n(0);
        Values svnValues = davValues;
        svnValues["SVNEnabled"] = n(1);
        svnValues["SavePassword"] = n(1);
        const Values ftpValues{
            {"ServerName", t("My server")},
            {"Server", t("files.example.com")},
            {"User", t("alice")},
            {"InitialDir", t("/")},
            {"Port", n(21)},
            {"ForceSSH1", n(0)},
            {"SavePassword", n(1)},
            {"Location", t("/")},
            {"Class", n(1)},
            {"TopDirectory", t("https://example.com/site")},
            {"TopURL", t("https://example.com/")},
            {"Description", t("one line")},
            {"Account", t("acct")},
            {"Access", n(1)},
            {"Anonymous", n(1)},
            {"KeepFileDate", n(0)},
            {"ServerType", n(3)},
            {"Tls", n(2)},
        };
        const Row rows[] = {
            {ClassChoice::Ssh, "2222", false, true, stores::entryKey(ServerBranch::Ssh, "My server"),
             sshValues},
            {ClassChoice::Ftp, "21", true, true, stores::entryKey(ServerBranch::Ftp, "My server"), ftpValues},
            {ClassChoice::Dav, "x", false, true, stores::entryKey(ServerBranch::WebDav, "My server"),
             davValues},
            {ClassChoice::DavSvn, "99999", true, false, stores::entryKey(ServerBranch::WebDav, "My server"),
             svnValues},
        };
        for (const Row& row : rows) {
            // Clears any earlier entry. Only a delete that fails because the key is absent is
            // accepted.
            QVERIFY(store_.deleteKey(row.key).ok() || !store_.keyExists(row.key));
            told_.clear();
            // Handle 42 in add mode; OK must report exactly that handle once.
            auto window = openWindow({42, {}, 0, false});
            set(*window, "edDisplayName", QStringLiteral("  My server "));
            chooseClass(*window, row.choice);
            set(*window, "edHost", QStringLiteral("  files.example.com "));
            set(*window, "edPort", QString::fromLatin1(row.port));
            set(*window, "edUser", QStringLiteral("alice"));
            set(*window, "edPassword", QStringLiteral("pw"));
            set(*window, "edPasswordAgain", QStringLiteral("pw"));
            control<QCheckBox>(*window, "chkSavePassword")->setChecked(row.savePassword);
            set(*window, "edServerUrl", QStringLiteral("https://example.com/"));
            set(*window, "edSiteUrl", QStringLiteral("https://example.com/site"));
            control<QPlainTextEdit>(*window, "memLongDesc")->setPlainText(QStringLiteral("one\nline"));
            control<QCheckBox>(*window, "chkUseKeyFile")->setChecked(row.useKeyFile);
            set(*window, "edKeyFile", QStringLiteral("/home/alice/.ssh/id_ed25519"));
            if (row.choice == ClassChoice::Ftp) {
                set(*window, "edAccount", QStringLiteral("acct"));
                control<QCheckBox>(*window, "chkAnonymous")->setChecked(true);
                control<QCheckBox>(*window, "chkPreserveTime")->setChecked(false);
                control<QComboBox>(*window, "cbServerType")->setCurrentIndex(3);
            }
            // Chosen for every class: only an FTP entry keeps it.
            control<QComboBox>(*window, "cbTls")->setCurrentIndex(2);
            if (row.choice == ClassChoice::Ssh || row.choice == ClassChoice::Ftp)
                control<QComboBox>(*window, "cbAccess")->setCurrentIndex(1);
            QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);

            // The Password value must exist for every class. It is empty unless "save password"
            // was checked, and otherwise unscrambles to the typed "pw". It is then removed so the
            // rest compares as a whole.
            Values written = valuesOf(row.key);
            QVERIFY(written.count("Password") == 1);
            const std::string password = std::get<std::string>(written["Password"]);
            QCOMPARE(password.empty(), !row.savePassword);
            if (row.savePassword) {
                QCOMPARE(stores::UnscramblePassword(password, stores::ScrambleConstants{}),
                         std::string("pw"));
            }
            written.erase("Password");
            QVERIFY(written == row.expected);
            QCOMPARE(told_, std::vector<int>{42});
            // The window closes after a delay rather than at once, so QTRY polls until it is
            // hidden.
            QTRY_VERIFY(!window->isVisible());
        }
    }

    // A saved SVN entry (class 2, SVNEnabled) must open as DavSvn with preserve-time unchecked.
    // Choosing a non-FTP class checks that box, so this shows the class is applied before the
    // stored fields. Clicking OK without changes must then write back exactly what was read, and
    // report handle 7.
    void loadingAppliesTheClassBeforeTheFields() {
        stores::TSecureServer svn;
        svn.ServerName = "repo";
        svn.Host = "svn.example.com";
        svn.Homedir = "/svn";
        svn.Class = 2;
        svn.SVNEnabled = true;
        svn.KeepFileDate = false;
        svn.Port = 8443;
        svn.Login = "bob";
        svn.Password = "pw";
        svn.SavePassword = true;
        svn.LongDesc = "the repository";
        QVERIFY(stores::saveServer(store_, ServerBranch::WebDav, svn, passwords()).ok());
        // Read back after saving, so the comparison is against the stored form rather than the
        // struct built above.
        const stores::TSecureServer before = saved(ServerBranch::WebDav, "repo");

        auto window = openWindow({7, "repo", 2, true});
        QCOMPARE(window->windowTitle(), QStringLiteral("Edit connection"));
        QCOMPARE(window->classChoice(), ClassChoice::DavSvn);
        QVERIFY(!control<QCheckBox>(*window, "chkPreserveTime")->isChecked());
        QCOMPARE(control<QLineEdit>(*window, "edPassword")->text(), QStringLiteral("pw"));
        QCOMPARE(control<QLineEdit>(*window, "edPasswordAgain")->text(), QStringLiteral("pw"));
        QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
        QVERIFY(saved(ServerBranch::WebDav, "repo") == before);
        QCOMPARE(told_, std::vector<int>{7});
    }

    // An FTP entry opens with its TLS mode chosen, and a save keeps the mode the user picked.
    void theTlsModeOfAnFtpEntryLoadsAndSaves() {
        const QString shown[] = {QStringLiteral("Never"), QStringLiteral("When the server offers it"),
                                 QStringLiteral("Required")};
        // Each stored mode from 0 to 2 must show its text. The next mode is then picked, with 2
        // wrapping to 0, and must be what a save stores.
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            stores::TSecureServer ftp;
            ftp.ServerName = "files";
            ftp.Host = "ftp.example.com";
            ftp.Class = 1;
            ftp.TlsMode = mode;
            QVERIFY(stores::saveServer(store_, ServerBranch::Ftp, ftp, passwords()).ok());

            auto window = openWindow({7, "files", 1, true});
            auto* tls = control<QComboBox>(*window, "cbTls");
            QCOMPARE(tls->currentText(), shown[mode]);
            const int next = (mode + 1) % 3;
            tls->setCurrentIndex(next);
            QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
            QCOMPARE(saved(ServerBranch::Ftp, "files").TlsMode, next);
            QTRY_VERIFY(!window->isVisible());
        }
    }

    // Renaming in edit mode must leave exactly one key under the SSH branch, and that includes
    // "new" to "NEW", which changes only letter case.
    void renamingLeavesOneKey() {
        stores::TSecureServer server;
        server.ServerName = "old";
        server.Host = "h";
        QVERIFY(stores::saveServer(store_, ServerBranch::Ssh, server, passwords()).ok());
        const std::pair<const char*, const char*> renames[] = {{"old", "new"}, {"new", "NEW"}};
        for (const auto& [from, to] : renames) {
            auto window = openWindow({1, from, 0, true});
            set(*window, "edDisplayName", QString::fromLatin1(to));
            QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
            QCOMPARE(store_.subKeys(stores::branchKey(ServerBranch::Ssh)).value(),
                     std::vector<std::string>{to});
        }
    }

    // Renaming "first" to "Second" collides with the stored "second" although the letter case
    // differs. Answering No shows one message, keeps the window open, reports nothing, and leaves
    // both entries unchanged. Adding under a used name asks the same way. Answering Yes replaces
    // the other entry: one key remains, spelled "Second", holding the renamed entry's host.
    void aNameOfAnotherEntryAsksBeforeReplacingIt() {
        for (const char* name : {"first", "second"}) {
            stores::TSecureServer server;
            server.ServerName = name;
            server.Host = std::string(name) + ".example.com";
            QVERIFY(stores::saveServer(store_, ServerBranch::Ftp, server, passwords()).ok());
        }
        {
            testing::ModalAnswer no(QMessageBox::No);
            auto window = openWindow({1, "first", 1, true});
            set(*window, "edDisplayName", QStringLiteral("Second"));
            QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
            QCOMPARE(no.texts.size(), 1);
            QVERIFY(no.texts[0].contains(QStringLiteral("exists already")));
            QVERIFY(window->isVisible());
            QVERIFY(told_.empty());
            QCOMPARE(saved(ServerBranch::Ftp, "second").Host, std::string("second.example.com"));
            QCOMPARE(store_.subKeys(stores::branchKey(ServerBranch::Ftp))->size(), 2u);
        }
        {
            // Adding under a used name asks too.
            testing::ModalAnswer no(QMessageBox::No);
            auto window = openWindow({1, {}, 0, false});
            chooseClass(*window, ClassChoice::Ftp);
            set(*window, "edDisplayName", QStringLiteral("first"));
            QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
            QCOMPARE(no.texts.size(), 1);
            QVERIFY(told_.empty());
            QCOMPARE(saved(ServerBranch::Ftp, "first").Host, std::string("first.example.com"));
        }
        testing::ModalAnswer yes(QMessageBox::Yes);
        auto window = openWindow({1, "first", 1, true});
        set(*window, "edDisplayName", QStringLiteral("Second"));
        QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
        QCOMPARE(yes.texts.size(), 1);
        QCOMPARE(store_.subKeys(stores::branchKey(ServerBranch::Ftp)).value(),
                 std::vector<std::string>{"Second"});
        QCOMPARE(saved(ServerBranch::Ftp, "Second").Host, std::string("first.example.com"));
    }

    // Choosing DAV for a stored SSH entry removes the SSH key and saves the entry under WebDav
    // with Class 2.
    void aNewClassMovesTheEntryToItsBranch() {
        stores::TSecureServer server;
        server.ServerName = "moving";
        server.Host = "h";
        QVERIFY(stores::saveServer(store_, ServerBranch::Ssh, server, passwords()).ok());
        auto window = openWindow({1, "moving", 0, true});
        chooseClass(*window, ClassChoice::Dav);
        QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
        QVERIFY(!store_.keyExists(stores::entryKey(ServerBranch::Ssh, "moving")));
        QCOMPARE(saved(ServerBranch::WebDav, "moving").Class, std::uint8_t{2});
    }

    // With "save password" checked and two different passwords, OK shows one error with exactly
    // this text and title. It also switches to the connection page, focuses the first password
    // field, and saves and reports nothing.
    void mismatchedPasswordsStopTheSave() {
        testing::ModalAnswer answer;
        auto window = openWindow({5, {}, 0, false});
        set(*window, "edDisplayName", QStringLiteral("srv"));
        set(*window, "edPassword", QStringLiteral("one"));
        set(*window, "edPasswordAgain", QStringLiteral("two"));
        control<QCheckBox>(*window, "chkSavePassword")->setChecked(true);
        QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
        QCOMPARE(answer.texts, QStringList{QStringLiteral("Passwords in Field 1 and 2 are not then same")});
        QCOMPARE(answer.titles, QStringList{QStringLiteral("Error")});
        QCOMPARE(control<QTabWidget>(*window, "PageControl1")->currentWidget()->objectName(),
                 QStringLiteral("tsConnection"));
        QCOMPARE(window->focusWidget(), control<QLineEdit>(*window, "edPassword"));
        QVERIFY(!store_.keyExists(stores::entryKey(ServerBranch::Ssh, "srv")));
        QVERIFY(told_.empty());
        QVERIFY(window->isVisible());
    }

    // Typing "a b" shows an error balloon that names the blank as "[space]" and lists examples. In
    // the rows, firstIllegalHostCharacter returns the first offending character, and the balloon
    // is visible exactly when one is found. Blanks around a host, IPv6 colons and an empty host
    // pass, while "/" and a non-ASCII letter do not. The examples button shows an information
    // balloon instead.
    void hostCheckShowsTheBalloon() {
        auto window = openWindow({});
        auto* host = control<QLineEdit>(*window, "edHost");
        auto* balloon = window->findChild<widgets::BalloonHint*>();
        QVERIFY(balloon != nullptr);
        QTest::keyClicks(host, QStringLiteral("a b"));
        QVERIFY(balloon->isVisible());
        QCOMPARE(balloon->kind(), widgets::BalloonHint::Kind::Error);
        QCOMPARE(balloon->title(), QStringLiteral("Illegal Host or IP"));
        QVERIFY(balloon->text().startsWith(
            QStringLiteral("This field contains at least one illegal character: [space]\n\n"
                           "Examples:\n192.168.1.10 (Local IP)")));
        const std::pair<const char*, const char*> rows[] = {
            {"files.example.com", ""},
            {"  10.0.0.1  ", ""},
            {"::1", ""},
            {"2001:db8::1", ""},
            {"", ""},
            {"a/b", "/"},
            {"h\xC3\xB6st", "\xC3\xB6"},
            {"x y", "[space]"},
        };
        for (const auto& [text, offending] : rows) {
            host->setText(QString::fromUtf8(text));
            QCOMPARE(hostaru::firstIllegalHostCharacter(host->text()), QString::fromUtf8(offending));
            QCOMPARE(balloon->isVisible(), *offending != '\0');
        }
        host->clear();
        QTest::mouseClick(control<QPushButton>(*window, "btnShowExamples"), Qt::LeftButton);
        QVERIFY(balloon->isVisible());
        QCOMPARE(balloon->kind(), widgets::BalloonHint::Kind::Information);
        QCOMPARE(balloon->title(), QStringLiteral("Host or IP address"));
    }

    // The show-password box switches both password fields between normal and hidden echo together.
    void showPasswordRevealsBothFields() {
        auto window = openWindow({});
        control<QCheckBox>(*window, "chkShowPassword")->setChecked(true);
        QCOMPARE(control<QLineEdit>(*window, "edPassword")->echoMode(), QLineEdit::Normal);
        QCOMPARE(control<QLineEdit>(*window, "edPasswordAgain")->echoMode(), QLineEdit::Normal);
        control<QCheckBox>(*window, "chkShowPassword")->setChecked(false);
        QCOMPARE(control<QLineEdit>(*window, "edPassword")->echoMode(), QLineEdit::Password);
    }

    // HOME points at a temporary folder holding .ssh/id_ed25519. The file dialog runs modally
    // inside the click, so a 20 ms timer polls for it, records its folder and filters, types the
    // dot-less name and accepts. If the name edit is not found, the dialog is rejected so the
    // click returns. HOME is restored before the checks. The filter must be "All files (*)" so a
    // name without a dot can be chosen, and the chosen path lands in the key file edit.
    void keyFileDialogStartsInSshAndShowsFilesWithoutADot() {
        testing::TempFolder home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        std::filesystem::create_directory(home.path() / ".ssh");
        testing::writeFile(home.path() / ".ssh" / "id_ed25519", "key");
        auto window = openWindow({});
        control<QCheckBox>(*window, "chkUseKeyFile")->setChecked(true);
        QString directory;
        QStringList filters;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            poll.stop();
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            // As a user types the name of a file that has no dot.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name == nullptr) {
                QMetaObject::invokeMethod(dialog, "reject");
                return;
            }
            name->setText(QStringLiteral("id_ed25519"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        poll.start(20);
        QTest::mouseClick(control<QPushButton>(*window, "btnBrowseKey"), Qt::LeftButton);
        qputenv("HOME", oldHome);
        QCOMPARE(directory, QString::fromStdString((home.path() / ".ssh").string()));
        QCOMPARE(filters, QStringList{QStringLiteral("All files (*)")});
        QCOMPARE(control<QLineEdit>(*window, "edKeyFile")->text(),
                 QString::fromStdString((home.path() / ".ssh" / "id_ed25519").string()));
    }

    // The store is reopened on a 4096-byte file of junk, which fails to open. OK must then show
    // one "could not be saved" message and report nothing. After twice the closing delay, the
    // window must still be open.
    void aFailedSaveTellsTheUserAndKeepsTheWindow() {
        store_.close();
        testing::writeFile(folder_->path() / "not-a-registry.db", std::string(4096, 'x'));
        QVERIFY(!store_.open(folder_->path() / "not-a-registry.db").ok());
        testing::ModalAnswer answer;
        auto window = openWindow({9, {}, 0, false});
        set(*window, "edDisplayName", QStringLiteral("srv"));
        QTest::mouseClick(control<QPushButton>(*window, "btnOK"), Qt::LeftButton);
        QCOMPARE(answer.texts.size(), 1);
        QVERIFY(answer.texts[0].startsWith(QStringLiteral("The connection could not be saved")));
        QVERIFY(told_.empty());
        QTest::qWait(2 * ServerWindow::kClosingDelayMs);
        QVERIFY(window->isVisible());
    }

    // Every named child, apart from Qt's own "qt_" objects, must have a unique name, because
    // translation lines address controls by name. Applying English.lng must apply exactly as many
    // lines as the file holds for frmHostaru, and must leave every text, tooltip and tab title as
    // it was.
    void englishLanguageFileNamesEveryControlAndChangesNothing() {
        auto window = openWindow({});
        QSet<QString> names;
        for (const QObject* child : window->findChildren<QObject*>()) {
            if (child->objectName().isEmpty() || child->objectName().startsWith(QStringLiteral("qt_")))
                continue;
            QVERIFY2(!names.contains(child->objectName()), qPrintable(child->objectName()));
            names.insert(child->objectName());
        }
        const auto english =
            stores::LanguageFile::load(std::filesystem::path(VELMORA_SHARE_DIR) / "English.lng");
        QVERIFY(english.has_value());
        const auto lines = english->translations("frmHostaru");
        QVERIFY(!lines.empty());
        QStringList before;
        for (const QWidget* widget : window->findChildren<QWidget*>())
            before << widget->objectName() + QLatin1Char('=') + widget->property("text").toString() +
                          widget->toolTip();
        const auto tabs = control<QTabWidget>(*window, "PageControl1");
        for (int i = 0; i < tabs->count(); ++i)
            before << tabs->tabText(i);
        QCOMPARE(widgets::applyTranslations(window.get(), *english), static_cast<int>(lines.size()));
        QStringList after;
        for (const QWidget* widget : window->findChildren<QWidget*>())
            after << widget->objectName() + QLatin1Char('=') + widget->property("text").toString() +
                         widget->toolTip();
        for (int i = 0; i < tabs->count(); ++i)
            after << tabs->tabText(i);
        QCOMPARE(after, before);
    }

    // A German file translates a label, a tab title and the add caption. Its edHost.Text line must
    // not fill the empty host edit. In the balloon, the message's "%n" stays literal and the first
    // "%s" receives "[space]".
    void aLanguageFileTranslatesTheWindowButNeverItsBoxes() {
        testing::TempFolder languages;
        const auto german = languages.path() / "German.lng";
        testing::writeFile(german, "[TRANSLATIONS]\nfrmHostaru.lblHost.Caption=Rechner\n"
                                   "frmHostaru.edHost.Text=injected\nfrmHostaru.tsCommon.Caption=Allgemein\n"
                                   "[Msg]\ncptAdd=Verbindung anlegen\ncptIllegalChar=%n%s%s%s\n");
        QVERIFY(widgets::loadLanguage(german));
        auto window = openWindow({});
        QCOMPARE(window->windowTitle(), QStringLiteral("Verbindung anlegen"));
        QCOMPARE(control<QLabel>(*window, "lblHost")->text(), QStringLiteral("Rechner"));
        QCOMPARE(control<QTabWidget>(*window, "PageControl1")->tabText(0), QStringLiteral("Allgemein"));
        QCOMPARE(control<QLineEdit>(*window, "edHost")->text(), QString());
        control<QLineEdit>(*window, "edHost")->setText(QStringLiteral("a b"));
        QVERIFY(
            window->findChild<widgets::BalloonHint*>()->text().startsWith(QStringLiteral("%n[space]\n\n")));
        widgets::loadLanguage("/nonexistent/English.lng");
    }
};

// QTEST_MAIN creates the application and runs the private slots, with init and cleanup around each
// one. The .moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(ServerWindowTest)
#include "server_window_test.moc"
