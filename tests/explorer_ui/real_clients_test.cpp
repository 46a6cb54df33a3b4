// What the settings dialog stores is what the real clients read: trenko reaches vsftpd through the
// FTP proxy set in the dialog, and uploads a text type of the dialog in ASCII with its permissions;
// pluvik reaches Apache through squid with the proxy login set in the dialog.
#include "explorer/ui/settings_dialog.hpp"
#include "ftp/server_fixture.hpp"
#include "pluvik/pluvik_harness.hpp"
#include "trenko/trenko_harness.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using velmora::ftp::testing::RunningServer;
using velmora::testing::shellQuoted;
using velmora::trenko::testing::TrenkoHarness;

// Each test process gets its own server folder under the temp directory, named by its process id,
// so two runs at once neither share nor remove each other's files.
fs::path serverBase() {
    return fs::temp_directory_path() / ("velmora-settings-clients-" + std::to_string(::getpid()));
}

// The dialog's locations lie in the harness's folders: the registry file and the data folder under
// its scratch folder, and its bin folder as the clients folder.
struct DialogAndClient : ::testing::Test {
    TrenkoHarness harness;
    SettingsLocations locations{harness.scratch() / "config" / "velmora" / "registry.db", harness.bin(),
                                harness.scratch() / "data"};
    // A pointer, so SetUp can build the dialog after the registry's folder exists and TearDown can
    // destroy it before the server folder goes.
    std::unique_ptr<TfrmSettings> dialog;

    void SetUp() override {
        fs::create_directories(serverBase());
        // perms::all is added to the bits the folder already has, so processes of any user can
        // write into it.
        fs::permissions(serverBase(), fs::perms::all, fs::perm_options::add);
        fs::create_directories(locations.registryFile.parent_path());
        // The proxy callback returns a default-constructed DesktopProxy, so the machine's own
        // proxy settings do not enter the test.
        dialog = std::make_unique<TfrmSettings>(locations, [] { return DesktopProxy{}; });
        dialog->loadSettings();
    }
    void TearDown() override {
        dialog.reset();
        // The dialog is destroyed first, then the server folder with everything the servers wrote.
        fs::remove_all(serverBase());
    }
    // A missing control records a non-fatal failure that names it and returns null.
    template <typename Control> Control* control(const char* name) {
        auto* found = dialog->findChild<Control*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A server that fails to start does not throw; its error() text is non-empty, which
    // REQUIRE_RUNNING checks.
    std::unique_ptr<RunningServer> start(const std::string& kind) {
        auto server = std::make_unique<RunningServer>(kind, serverBase());
        return server;
    }
};

// A server that did not start skips the test, except under effective uid 0, where the same error
// fails it.
#define REQUIRE_RUNNING(server)                                                                              \
    if (!(server)->error().empty()) {                                                                        \
        if (::geteuid() == 0)                                                                                \
            FAIL() << (server)->error();                                                                     \
        GTEST_SKIP() << (server)->error();                                                                   \
    }

TEST_F(DialogAndClient, TheFtpProxyOfTheDialogTakesTrenkoToTheServer) {
    const auto proxy = start("ftp-proxy");
    REQUIRE_RUNNING(proxy);
    velmora::testing::writeFile(proxy->root() / "behind-the-proxy.txt", "x");
    control<QComboBox>("cmbProxyType")->setCurrentIndex(5); // user@site
    control<QLineEdit>("edProxyServer")->setText("127.0.0.1");
    // The port box gets the proxy's PROXY_PORT, while -P below gets the PORT value.
    control<QLineEdit>("edProxyPort")->setText(QString::fromStdString(proxy->value("PROXY_PORT")));
    control<QCheckBox>("cbPassive")->setChecked(true);
    ASSERT_TRUE(dialog->saveSettings());

    // The password goes in through an environment variable in a shell prefix, not the argument
    // list; shellQuoted keeps the shell from reading its characters.
    const auto listing =
        harness.run({"-fast", "-ls", "-rdir", "/", "-host", "127.0.0.1", "-P", proxy->value("PORT"), "-l",
                     proxy->value("USER")},
                    true, "", "export VELMORA_PASSWORD=" + shellQuoted(proxy->value("PASSWORD")) + ";");
    EXPECT_EQ(listing.status, 0) << listing.dump();
    EXPECT_NE(listing.console.find("USER " + proxy->value("USER") + "@127.0.0.1:" + proxy->value("PORT")),
              std::string::npos)
        << listing.console;
    EXPECT_TRUE(std::any_of(listing.messages.begin(), listing.messages.end(), [](const std::string& message) {
        return message.find("behind-the-proxy.txt") != std::string::npos;
    })) << listing.dump();
}

// A .txt type added to the ASCII group with -rw-r--r-- is saved, then trenko uploads a CRLF file;
// the stored copy must have LF line ends and mode 0644.
TEST_F(DialogAndClient, AnAsciiTypeOfTheDialogUploadsAsTextWithItsPermissions) {
    const auto server = start("vsftpd");
    REQUIRE_RUNNING(server);
    // The type as a user adds it: a child of "ASCII files" with the permissions of the Advanced dialog.
    auto* tree = control<QTreeWidget>("tvFileTypes");
    auto* type = new QTreeWidgetItem(tree->topLevelItem(0), {".txt"});
    // The permission string is kept in Qt::UserRole of column 0.
    type->setData(0, Qt::UserRole, QString("-rw-r--r--"));
    control<QCheckBox>("cbPassive")->setChecked(true);
    ASSERT_TRUE(dialog->saveSettings());

    const fs::path local = harness.scratch() / "notes.txt";
    // CRLF line ends in the local file show afterwards which transfer type was used.
    velmora::testing::writeFile(local, "first line\r\nsecond line\r\n");
    // The upload list names the local file by its full path, ended by CRLF.
    velmora::testing::writeFile(harness.bin() / "file.lst", local.string() + "\r\n");
    const fs::path target = server->root() / "uploads";
    fs::create_directories(target);
    ::chown(target.c_str(), static_cast<uid_t>(std::stoi(server->value("OWNER_UID"))),
            static_cast<gid_t>(std::stoi(server->value("OWNER_GID"))));
    const auto upload =
        harness.run({"-fast", "-upl", "-rdir", "/uploads", "-host", "127.0.0.1", "-P", server->value("PORT"),
                     "-l", server->value("USER")},
                    true, "", "export VELMORA_PASSWORD=" + shellQuoted(server->value("PASSWORD")) + ";");
    ASSERT_EQ(upload.status, 0) << upload.dump();
    // In ASCII the server stores its own line ends; in binary the CR would have stayed.
    EXPECT_EQ(velmora::testing::readFile(target / "notes.txt"), "first line\nsecond line\n") << upload.dump();
    struct stat status {};
    ASSERT_EQ(::stat((target / "notes.txt").c_str(), &status), 0);
    // Only the nine permission bits are compared; 0644 is rw-r--r--, the string given to the type.
    EXPECT_EQ(status.st_mode & 0777, 0644u) << upload.dump();
}

// Apache is the target and squid, with basic authentication, the proxy; the dialog stores the
// proxy and its login, and squid's access log must show the PROPFIND for the target's /dav/ URL
// with the proxy user.
TEST(DialogAndPluvik, TheWebDavProxyOfTheDialogWithItsLoginTakesPluvikToTheServer) {
    using namespace velmora::pluvik::testing;
    DavServer targetStarted("apache");
    REQUIRE_STARTED_SERVER(target, targetStarted);
    DavServer proxyStarted("squid", {"--auth", "basic"});
    REQUIRE_STARTED_SERVER(proxy, proxyStarted);
    PluvikHarness harness;
    const SettingsLocations locations{harness.scratch() / "config" / "velmora" / "registry.db", harness.bin(),
                                      harness.scratch() / "data"};
    fs::create_directories(locations.registryFile.parent_path());
    TfrmSettings dialog(locations, [] { return DesktopProxy{}; });
    dialog.loadSettings();
    // click() toggles the box and emits clicked() as a user's click would, which setChecked does
    // not.
    dialog.findChild<QCheckBox*>("cbUseProxy")->click();
    dialog.findChild<QLineEdit*>("edDavProxyServer")->setText("127.0.0.1");
    dialog.findChild<QLineEdit*>("edDavProxyPort")->setText(QString::fromStdString(proxy.env("PORT")));
    dialog.findChild<QCheckBox*>("cbUseProxyAuthorisation")->click();
    dialog.findChild<QLineEdit*>("edDavUser")->setText(QString::fromStdString(proxy.env("PROXY_USER")));
    dialog.findChild<QLineEdit*>("edDavPassword")
        ->setText(QString::fromStdString(proxy.env("PROXY_PASSWORD")));
    // The server is on 127.0.0.1, which the default ignore list exempts from the proxy.
    dialog.findChild<QLineEdit*>("edIgnoredHosts")->setText("intranet.example");
    // The edits must have marked the WebDAV settings as changed before saving.
    ASSERT_TRUE(dialog.davChanged());
    ASSERT_TRUE(dialog.saveSettings());

    std::vector<std::string> arguments = target.login();
    // The listing of /dav runs in batch mode against the login arguments of the Apache server.
    arguments.insert(arguments.end(), {"-rdir", "/dav", "-ls", "-batch"});
    const PluvikRun run = harness.run(arguments);
    EXPECT_EQ(run.status, 0) << run.dump();
    // The access log lies in the log folder of squid's INSTANCE folder.
    const std::string access =
        velmora::testing::readFile(fs::path(proxy.env("INSTANCE")) / "log" / "access.log");
    EXPECT_NE(
        access.find("PROPFIND http://127.0.0.1:" + target.env("PORT") + "/dav/ " + proxy.env("PROXY_USER")),
        std::string::npos)
        << "the request went through the proxy with its login\n"
        << access << run.dump();
}

} // namespace
} // namespace velmora::explorer

// Overwrite flag 0 keeps a platform already set; the variable must be set before QApplication is
// constructed.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when the tests are only listed, at build time
    // QApplication goes first, taking its own options out of argv before Google Test parses the
    // rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
