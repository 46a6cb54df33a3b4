/*
 * Tests the settings dialog against a registry file in a temporary folder: a test builds a
 * TfrmSettings over SettingsLocations, sets controls found by object name, then calls
 * saveSettings, reject or a page function, and reads the result back through a RegistryStore
 * opened afresh with the stores read functions. dialog() always calls loadSettings right after
 * construction, and store() is opened after the dialog has written, often in an inner scope so the
 * writing store is closed before the dialog reads. Further tests cover desktopProxyOf, which turns
 * environment variables or desktop proxy settings into a DesktopProxy, and TfAdvFilleSettings, the
 * dialog with the default button and nine permission boxes.
 */
#include "explorer/ui/advanced_permissions.hpp"
#include "explorer/ui/settings_dialog.hpp"
#include "platform/registry.hpp"
#include "stores/registry_keys.hpp"
#include "stores/settings_store.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using velmora::testing::readFile;

// The desktop member is what the dialog's proxy callback returns, so a test can change it between
// two dialogs.
struct SettingsDialogTest : ::testing::Test {
    testing::TempFolder folder{"velmora-settings-dialog"};
    SettingsLocations locations{folder.path() / "registry.db", folder.path() / "bin", folder.path() / "data"};
    // The first test expects Server p1 and Port 8080 from this value, which is its http entry.
    DesktopProxy desktop{true, "http=p1:8080;ftp=p2:21"};

    // Only the clients folder is made here; the registry file lies directly in the temporary
    // folder.
    void SetUp() override { fs::create_directories(locations.clientsFolder); }

    // Opens a new RegistryStore on the registry file at each call, so what it reads is what was
    // written before that call.
    platform::RegistryStore store() {
        platform::RegistryStore opened;
        EXPECT_TRUE(opened.open(locations.registryFile).ok());
        return opened;
    }
    std::unique_ptr<TfrmSettings> dialog() {
        // The lambda captures this, so the callback returns the desktop member as it is when the
        // dialog calls it, not as it was when the dialog was built.
        auto made = std::make_unique<TfrmSettings>(locations, [this] { return desktop; });
        made->loadSettings();
        return made;
    }
    // A missing control records a non-fatal failure that names it and returns null.
    template <typename Control> Control* control(QWidget* window, const char* name) {
        auto* found = window->findChild<Control*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(SettingsDialogTest, TheFirstStartImportsTheDesktopsProxyOnce) {
    {
        auto first = dialog();
        auto reading = store();
        const stores::WebDavSettings dav = stores::readWebDavSettings(reading, locations.dataFolder);
        EXPECT_TRUE(dav.UseProxy);
        EXPECT_EQ(dav.Server, "p1");
        EXPECT_EQ(dav.Port, "8080");
        EXPECT_EQ(dav.DefPort, 80);
        EXPECT_EQ(dav.IgnoredHosts, "127.0.0.1;localhost");
    }
    desktop = {true, "p3"};
    auto second = dialog();
    auto reading = store();
    EXPECT_EQ(stores::readWebDavSettings(reading, locations.dataFolder).Server, "p1")
        << "only the first start";
}

TEST(DesktopProxy, TheDesktopsSettingsOrTheEnvironmentsVariables) {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    const auto environment = [](const std::string& name) -> std::optional<std::string> {
        if (name == "http_proxy")
            return "http://p1:8080";
        if (name == "ftp_proxy")
            return "p2:21";
        return std::nullopt;
    };
    const DesktopProxy fromEnvironment =
        desktopProxyOf(environment, [] { return std::optional<Settings>(); });
    EXPECT_TRUE(fromEnvironment.enabled);
    const stores::WebDavSettings imported =
        stores::importedProxySettings(fromEnvironment.enabled, fromEnvironment.server, "/data");
    EXPECT_EQ(imported.Server, "p1") << fromEnvironment.server.value_or("");
    EXPECT_EQ(imported.Port, "8080");

    const DesktopProxy fromDesktop = desktopProxyOf(environment, [] {
        return std::optional<Settings>(Settings{{"mode", "manual"},
                                                {"http.host", "desk"},
                                                {"http.port", "3128"},
                                                {"ignore-hosts", "['localhost']"}});
    });
    const stores::WebDavSettings desktopImport =
        stores::importedProxySettings(fromDesktop.enabled, fromDesktop.server, "/data");
    EXPECT_TRUE(fromDesktop.enabled);
    EXPECT_EQ(desktopImport.Server, "desk") << fromDesktop.server.value_or("");
    EXPECT_EQ(desktopImport.Port, "3128");
}

// The desktop's settings as GNOME keeps them, here in a key file instead of dconf.
TEST(DesktopProxy, TheDesktopsProxyFromAKeyFileSettingsBackend) {
    // runShell returns the command's exit status; non-zero means the schema cannot be read.
    if (testing::runShell("gsettings list-keys org.gnome.system.proxy > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gsettings or the desktop proxy schema is not installed";
    testing::TempFolder settings("velmora-gsettings");
    fs::create_directories(settings.path() / "glib-2.0" / "settings");
    std::ofstream(settings.path() / "glib-2.0" / "settings" / "keyfile")
        << "[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='desktop-proxy'\nport=3129\n";
    ::setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // XDG_CONFIG_HOME and GSETTINGS_BACKEND=keyfile make GLib read the key file written above
    // under glib-2.0/settings; both variables are removed right after the call so later tests in
    // this process see the normal backend.
    const DesktopProxy proxy = desktopProxyOf([](const std::string&) { return std::optional<std::string>(); },
                                              client::readGnomeProxySettings);
    ::unsetenv("GSETTINGS_BACKEND");
    ::unsetenv("XDG_CONFIG_HOME");
    const stores::WebDavSettings imported =
        stores::importedProxySettings(proxy.enabled, proxy.server, "/data");
    EXPECT_TRUE(proxy.enabled);
    EXPECT_EQ(imported.Server, "desktop-proxy") << proxy.server.value_or("");
    EXPECT_EQ(imported.Port, "3129");
}

// An invalid port makes saveSettings return false, shows a visible message naming the range 0 to
// 65535 and switches to the FTP settings page, and neither the connect key nor the interface key
// is written. The second half saves valid boxes and checks each against what the stores read
// functions return.
TEST_F(SettingsDialogTest, OkStoresWhatTheBoxesHoldAndAnInvalidPortKeepsTheDialogOpen) {
    auto settings = dialog();
    auto* port = control<QLineEdit>(settings.get(), "edProxyPort");
    control<QLineEdit>(settings.get(), "edProxyServer")->setText("ftp-proxy.local");
    port->setText("abc");
    EXPECT_FALSE(settings->saveSettings());
    ASSERT_NE(settings->lastMessage(), nullptr);
    EXPECT_TRUE(settings->lastMessage()->isVisible());
    EXPECT_NE(settings->lastMessage()->text().indexOf("0 to 65535"), -1);
    EXPECT_EQ(settings->activePage(), TfrmSettings::pgFtpSettings);
    {
        auto reading = store();
        EXPECT_FALSE(reading.keyExists(stores::kConnectKey)) << "nothing half-saved";
        EXPECT_FALSE(reading.keyExists(stores::kInterfaceKey));
    }
    // The message box stays open until it is closed here.
    settings->lastMessage()->close();

    port->setText("2121");
    control<QLineEdit>(settings.get(), "edProxyPassword")->setText("proxy secret");
    control<QLineEdit>(settings.get(), "edTimeout")->setText("not a number");
    control<QCheckBox>(settings.get(), "cbPassive")->setChecked(true);
    // rbUpload2 is read back as UploadFilter 2 and ulpOpt3 as FSynchLevelUp 3.
    control<QRadioButton>(settings.get(), "rbUpload2")->setChecked(true);
    // The entries separated by semicolons become lines of upload.allow, each ended by CRLF, and
    // the empty middle entry is kept as an empty line: "a\r\n\r\nb\r\n".
    control<QLineEdit>(settings.get(), "edUploadAllow")->setText("a;;b");
    control<QRadioButton>(settings.get(), "ulpOpt3")->setChecked(true);
    ASSERT_TRUE(settings->saveSettings());

    auto reading = store();
    const stores::ConnectionSettings connection = stores::readConnectionSettings(reading);
    EXPECT_EQ(connection.Timeout, 20) << "a box without a number stores its default";
    EXPECT_EQ(connection.Passive, true);
    EXPECT_EQ(connection.FSynchLevelUp, 3);
    const stores::FtpProxySettings proxy = stores::readFtpProxySettings(reading);
    EXPECT_EQ(proxy.Name, "ftp-proxy.local");
    EXPECT_EQ(proxy.Port, 2121);
    EXPECT_NE(proxy.StoredPassword, "proxy secret") << "kept in its stored form";
    EXPECT_EQ(stores::readInterfaceSettings(reading).UploadFilter, 2);
    EXPECT_EQ(readFile(locations.clientsFolder / "upload.allow"), "a\r\n\r\nb\r\n");

    // Shown again, the password reads back as typed.
    settings->loadSettings();
    EXPECT_EQ(control<QLineEdit>(settings.get(), "edProxyPassword")->text(), "proxy secret");
}

// reject() leaves both the registry and the clients folder untouched: no connect key and no
// upload.allow file.
TEST_F(SettingsDialogTest, CancelStoresNothing) {
    auto settings = dialog();
    control<QLineEdit>(settings.get(), "edTimeout")->setText("99");
    control<QLineEdit>(settings.get(), "edUploadAllow")->setText("*.iso");
    settings->reject();
    auto reading = store();
    EXPECT_FALSE(reading.keyExists(stores::kConnectKey));
    EXPECT_FALSE(fs::exists(locations.clientsFolder / "upload.allow"));
}

// The values are written straight into the registry before the dialog loads. UploadFilter 2 checks
// rbUpload2; DownloadFilter 5 matches none of the three download buttons, so none is checked;
// DefaultDAVPort 8080 is neither value the WebDAV port box offers. cbAcceptNewKeys, with nothing
// stored, comes up checked.
TEST_F(SettingsDialogTest, StoredChoicesOutsideTheirRangeSelectNothing) {
    {
        auto writing = store();
        ASSERT_TRUE(writing.writeInteger(stores::kInterfaceKey, "UploadFilter", 2).ok());
        ASSERT_TRUE(writing.writeInteger(stores::kInterfaceKey, "DownloadFilter", 5).ok());
        ASSERT_TRUE(writing.writeInteger(stores::kConnectKey, "DefaultDAVPort", 8080).ok());
    }
    auto settings = dialog();
    EXPECT_TRUE(control<QRadioButton>(settings.get(), "rbUpload2")->isChecked());
    for (const char* name : {"rbDownload0", "rbDownload1", "rbDownload2"})
        EXPECT_FALSE(control<QRadioButton>(settings.get(), name)->isChecked()) << name;
    EXPECT_TRUE(control<QCheckBox>(settings.get(), "cbAcceptNewKeys")->isChecked());
    EXPECT_TRUE(settings->davChanged()) << "the WebDAV port box took the other value of the two";
}

// Tile 1 opens FTP Settings, tile 7 File Types and tile 3 WebDAV Settings. From position 2 the
// third goBack does nothing at the start page; after goForward to position 1, openTile(3) appends
// WebDAV Settings after File Types, and the new last entry leaves Forward disabled.
TEST_F(SettingsDialogTest, PagesOpenFromTilesAndTheHistoryGoesBackAndForth) {
    auto settings = dialog();
    auto* back = control<QToolButton>(settings.get(), "ButtonBack");
    auto* forward = control<QToolButton>(settings.get(), "ButtonForward");
    EXPECT_EQ(settings->activePage(), TfrmSettings::pgStartPage);
    EXPECT_FALSE(back->isEnabled());
    settings->openTile(1);
    settings->openTile(7);
    EXPECT_EQ(settings->activePage(), TfrmSettings::pgFileTypes);
    EXPECT_EQ(settings->history(), (QStringList{"Start Page", "FTP Settings", "File Types"}));
    EXPECT_EQ(back->toolTip(), "Back to FTP Settings");
    settings->goBack();
    settings->goBack();
    settings->goBack();
    EXPECT_EQ(settings->activePage(), TfrmSettings::pgStartPage);
    EXPECT_EQ(forward->toolTip(), "Forward to FTP Settings");
    settings->goForward();
    settings->openTile(3);
    EXPECT_EQ(settings->history(),
              (QStringList{"Start Page", "FTP Settings", "File Types", "WebDAV Settings"}))
        << "entries after the position are kept";
    EXPECT_FALSE(forward->isEnabled());
}

// .txt was written before .htm, yet the tree shows .htm as the first ASCII child; its stored
// "defaultval" reads as "Permission: server default". After .htm is removed and iso added, saving
// writes both tables whole: ASCII holds only .txt and binary holds .iso before .zip.
TEST_F(SettingsDialogTest, FileTypesAreRemovedAndSavedWhole) {
    {
        auto writing = store();
        ASSERT_TRUE(stores::writeFileTypes(writing,
                                           {{{".txt", "-rw-r--r--"}, {".htm", "defaultval"}}, {{".zip", ""}}})
                        .ok());
    }
    auto settings = dialog();
    auto* tree = control<QTreeWidget>(settings.get(), "tvFileTypes");
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* ascii = tree->topLevelItem(0);
    ASSERT_EQ(ascii->childCount(), 2);
    tree->setCurrentItem(ascii->child(0));
    EXPECT_EQ(ascii->child(0)->text(0), ".htm");
    EXPECT_EQ(control<QLabel>(settings.get(), "lblPermission")->text(), "Permission: server default");
    control<QToolButton>(settings.get(), "btnRemoveType")->click();
    // Adding as a user does: the input box asks for the type, a missing dot is put in front.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "New Binary filetype");
        box->setTextValue("iso");
        box->accept();
    });
    control<QToolButton>(settings.get(), "btnAddBinary")->click();
    EXPECT_EQ(tree->currentItem()->text(0), ".iso");
    // With a group item selected, the remove button is disabled.
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_FALSE(control<QToolButton>(settings.get(), "btnRemoveType")->isEnabled());
    ASSERT_TRUE(settings->saveSettings());
    auto reading = store();
    const stores::FileTypeTables tables = stores::readFileTypes(reading);
    EXPECT_EQ(tables.ascii, (std::vector<stores::FileTypeEntry>{{".txt", "-rw-r--r--"}}));
    EXPECT_EQ(tables.binary, (std::vector<stores::FileTypeEntry>{{".iso", ""}, {".zip", ""}}));
}

// The cache holds a folder tree, a file and a symbolic link to a folder outside. The link does not
// appear in the tree, checking the top folder checks its descendants, and clearing removes the
// server folder while neither following nor deleting the link.
TEST_F(SettingsDialogTest, ClearingTheCacheNeverLeavesTheClientsFolder) {
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious.txt") << "keep";
    fs::create_directories(locations.clientsFolder / "cache" / "server" / "deep");
    std::ofstream(locations.clientsFolder / "cache" / "server" / "deep" / "thumb.png") << "x";
    std::ofstream(locations.clientsFolder / "cache" / "index.dat") << "x";
    fs::create_directory_symlink(outside, locations.clientsFolder / "cache" / "link");
    auto settings = dialog();
    auto* tree = control<QTreeWidget>(settings.get(), "tvCache");
    ASSERT_EQ(tree->topLevelItemCount(), 1) << "the link is no folder of the tree";
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->child(0)->checkState(0), Qt::Checked) << "checked downwards";
    settings->clearSelectedCache();
    EXPECT_EQ(readFile(outside / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(locations.clientsFolder / "cache" / "server"));
    EXPECT_TRUE(fs::is_symlink(locations.clientsFolder / "cache" / "link")) << "a link is not deleted either";
}

// "defaultval", the too short "-rw" and "" all open with the default button pressed and the result
// "defaultval". For "-rwxr-x---", box(1, 2), the group execute bit, is checked and box(2, 0),
// others read, is not. Releasing the default button leaves all nine boxes clear, so clicking owner
// read and write gives "-rw-------".
TEST(AdvancedPermissions, DefaultAndTheNineBoxes) {
    const struct {
        QString data;
        bool pressed;
    } opening[] = {{"defaultval", true}, {"-rw", true}, {"", true}, {"-rwxr-x---", false}};
    for (const auto& c : opening) {
        TfAdvFilleSettings dialog(".txt", c.data);
        EXPECT_EQ(dialog.isDefault(), c.pressed) << c.data.toStdString();
        if (c.pressed) {
            EXPECT_EQ(dialog.result(), "defaultval");
            EXPECT_EQ(dialog.securityText(), "Security attributes:  server default");
        } else {
            EXPECT_EQ(dialog.result(), c.data);
            EXPECT_TRUE(dialog.box(1, 2)->isChecked());
            EXPECT_FALSE(dialog.box(2, 0)->isChecked());
        }
    }
    TfAdvFilleSettings dialog(".txt", "defaultval");
    dialog.defaultButton()->click();
    EXPECT_FALSE(dialog.isDefault());
    dialog.box(0, 0)->click();
    dialog.box(0, 1)->click();
    EXPECT_EQ(dialog.result(), "-rw-------");
    EXPECT_EQ(dialog.securityText(), "Security attributes: -rw-------");
}

} // namespace
} // namespace velmora::explorer

// Overwrite flag 0 keeps a platform already set by the caller; the variable must be set before
// QApplication is constructed.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when the tests are only listed, at build time
    // QApplication goes first, taking its own options out of argv before Google Test parses the
    // rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
