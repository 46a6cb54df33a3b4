/*
 * Tests the settings store. Read functions fill the dialogs' settings structs from fixed registry
 * keys and use defaults where values are missing. Write functions store numbers and flags as
 * integers and texts as text, except for values such as the WebDav proxy port, which are kept as
 * text. Helper functions import the desktop's proxy setting and convert mask files to and from
 * one-line form. Each test gets a fresh registry file in a temporary folder.
 */
#include "platform/registry.hpp"
#include "stores/registry_keys.hpp"
#include "stores/settings_store.hpp"
#include "support/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::stores {
namespace {

namespace fs = std::filesystem;

struct SettingsStoreTest : ::testing::Test {
    testing::TempFolder folder{"velmora-settings"};
    platform::RegistryStore store;

    void SetUp() override { ASSERT_TRUE(store.open(folder.path() / "registry.db").ok()); }

    // A missing value fails the expectation and returns Binary, a type no test expects, so the
    // type check fails as well.
    platform::ValueType typeOf(std::string_view key, std::string_view name) {
        const auto value = store.readValue(key, name);
        EXPECT_TRUE(value.has_value()) << name;
        return value ? platform::typeOf(*value) : platform::ValueType::Binary;
    }
};

TEST_F(SettingsStoreTest, MissingValuesGiveTheDialogsDefaults) {
    const InterfaceSettings ui = readInterfaceSettings(store);
    EXPECT_TRUE(ui.StatusBar);
    EXPECT_TRUE(ui.ProgressOnTop);
    EXPECT_EQ(ui.VerboseLevel, 2);
    // Theme stays unset until a theme is stored.
    EXPECT_FALSE(ui.Theme.has_value());
    EXPECT_EQ(ui.ThumbExtensions, 31);
    EXPECT_EQ(ui.ThumbLimitSizeValue, 64);
    EXPECT_EQ(ui.ThumbLimitCountValue, 32);
    const ConnectionSettings connection = readConnectionSettings(store);
    EXPECT_EQ(connection.Timeout, 20);
    EXPECT_EQ(connection.DefaultFTPPort, 21);
    EXPECT_EQ(connection.DefaultSSHPort, 22);
    EXPECT_EQ(connection.DefaultDAVPort, 80);
    EXPECT_FALSE(connection.Passive.has_value()) << "the box keeps its state";
    EXPECT_TRUE(connection.SSHAcceptNewKeys) << "shown checked, as intended";
    const FtpProxySettings proxy = readFtpProxySettings(store);
    EXPECT_EQ(proxy.Type, 0);
    EXPECT_EQ(proxy.Port, 0);
    // The folder argument supplies the default log file: "/data" gives "/data/webdav.log".
    const WebDavSettings dav = readWebDavSettings(store, "/data");
    EXPECT_EQ(dav.Port, "80");
    EXPECT_EQ(dav.IgnoredHosts, "127.0.0.1;localhost");
    EXPECT_EQ(dav.BoundIP, "0.0.0.0");
    EXPECT_EQ(dav.LogFile, "/data/webdav.log");
    EXPECT_EQ(dav.MaxLogSize, 64);
    // An empty store reports the WebDav settings as missing, which the first start relies on.
    EXPECT_TRUE(webDavSettingsMissing(store));
}

TEST_F(SettingsStoreTest, WrittenValuesReadBackAsIntegersAndTexts) {
    InterfaceSettings ui;
    ui.UploadFilter = 2;
    ui.ThumbExtensions = 1 + 4;
    ASSERT_TRUE(writeInterfaceSettings(store, ui).ok());
    // With Theme unset, writing stores nothing under Theme.
    EXPECT_FALSE(store.valueExists(kInterfaceKey, "Theme")) << "the first theme is never stored";
    ui.Theme = "Fusion";
    ASSERT_TRUE(writeInterfaceSettings(store, ui).ok());
    // Writing with Theme reset again leaves the stored "Fusion" in place.
    ui.Theme.reset();
    ASSERT_TRUE(writeInterfaceSettings(store, ui).ok());
    const InterfaceSettings readUi = readInterfaceSettings(store);
    EXPECT_EQ(readUi.Theme, "Fusion") << "choosing the first theme leaves the stored one";
    EXPECT_EQ(readUi.UploadFilter, 2);
    EXPECT_EQ(readUi.ThumbExtensions, 5);
    EXPECT_EQ(typeOf(kInterfaceKey, "StatusBar"), platform::ValueType::Integer);
    EXPECT_EQ(typeOf(kInterfaceKey, "VerboseLevel"), platform::ValueType::Integer);

    ConnectionSettings connection;
    connection.Passive = true;
    connection.Timeout = 45;
    // The proxy password contains a NUL and a high byte, to show that the stored form is kept byte
    // for byte.
    FtpProxySettings proxy{3, "proxy.example", 2121, "alice", std::string("s\0\x80t", 4)};
    ASSERT_TRUE(writeConnectionSettings(store, connection, proxy).ok());
    EXPECT_EQ(readConnectionSettings(store).Passive, true);
    EXPECT_EQ(readConnectionSettings(store).Timeout, 45);
    EXPECT_EQ(typeOf(kConnectKey, "Passive"), platform::ValueType::Integer);
    const FtpProxySettings readProxy = readFtpProxySettings(store);
    EXPECT_EQ(readProxy.Name, "proxy.example");
    EXPECT_EQ(readProxy.Port, 2121);
    EXPECT_EQ(readProxy.StoredPassword, proxy.StoredPassword) << "every byte of the stored form";

    WebDavSettings dav = readWebDavSettings(store, "/data");
    dav.UseProxy = true;
    dav.Server = "squid";
    dav.Port = "3128";
    // Blanks and tabs around the ignored-hosts text are trimmed before the value comes back.
    dav.IgnoredHosts = "  intranet;localhost \t";
    ASSERT_TRUE(writeWebDavSettings(store, dav).ok());
    EXPECT_FALSE(webDavSettingsMissing(store));
    // Read with another folder, the log file still comes back as "/data/webdav.log" because the
    // earlier write stored it.
    const WebDavSettings readDav = readWebDavSettings(store, "/elsewhere");
    EXPECT_TRUE(readDav.UseProxy);
    EXPECT_EQ(readDav.Port, "3128");
    EXPECT_EQ(readDav.IgnoredHosts, "intranet;localhost");
    EXPECT_EQ(readDav.LogFile, "/data/webdav.log") << "a stored value wins";
    // The WebDav proxy Port is stored as text, while DefPort is an integer.
    EXPECT_EQ(typeOf(kProxyConfigurationKey, "Port"), platform::ValueType::Text);
    EXPECT_EQ(typeOf(kTcpIpKey, "DefPort"), platform::ValueType::Integer);
}

// Each write replaces a table completely. The second write drops .htm and .zip. Entries come back
// in the store's order, .md before .txt, not in the order they were written.
TEST_F(SettingsStoreTest, FileTypesReplaceTheirTablesWhole) {
    ASSERT_TRUE(
        writeFileTypes(store, {{{".txt", "-rw-r--r--"}, {".htm", ""}}, {{".zip", "defaultval"}}}).ok());
    ASSERT_TRUE(writeFileTypes(store, {{{".txt", "defaultval"}, {".md", "-rw-------"}}, {}}).ok());
    const FileTypeTables tables = readFileTypes(store);
    EXPECT_EQ(tables.ascii, (std::vector<FileTypeEntry>{{".md", "-rw-------"}, {".txt", "defaultval"}}));
    EXPECT_TRUE(tables.binary.empty());
    EXPECT_FALSE(store.keyExists(kBinaryKey)) << "a table without types has no key";
}

// The server text may carry "scheme=host:port" entries, and the first one is used. A host without
// a port gets 80, and a bracketed IPv6 host keeps its brackets. No server at all gives an empty
// host on port 80.
TEST_F(SettingsStoreTest, TheFirstStartTakesTheDesktopsProxy) {
    const struct {
        std::optional<std::string> server;
        std::string host;
        std::string port;
    } cases[] = {
        {"http=p1:8080;ftp=p2:21", "p1", "8080"}, {"p3", "p3", "80"},       {"p4:3128", "p4", "3128"},
        {"[::1]:3128", "[::1]", "3128"},          {std::nullopt, "", "80"},
    };
    for (const auto& c : cases) {
        const WebDavSettings settings = importedProxySettings(true, c.server, "/data");
        EXPECT_EQ(settings.Server, c.host) << c.server.value_or("(none)");
        EXPECT_EQ(settings.Port, c.port) << c.server.value_or("(none)");
        EXPECT_EQ(settings.DefPort, 80);
        EXPECT_EQ(settings.IgnoredHosts, "127.0.0.1;localhost");
        EXPECT_FALSE(settings.UseProxyAuthorisation);
    }
}

// maskLineOf joins lines with ';'. A leading all-blank line is dropped, an empty line between
// entries stays as an empty entry, and trailing blanks are trimmed. maskFileOf ends every entry
// with CRLF, and a trailing ';' adds no empty line.
TEST_F(SettingsStoreTest, MaskFilesAndTheirOneLineForm) {
    const struct {
        std::string file;
        std::string line;
    } reading[] = {
        {"*.exe\r\n*.zip\r\n", "*.exe;*.zip"},
        {"  \r\n*.exe\n\n*.zip  \n", "*.exe;;*.zip"},
        {"", ""},
    };
    for (const auto& c : reading)
        EXPECT_EQ(maskLineOf(c.file), c.line) << c.file;
    const struct {
        std::string line;
        std::string file;
    } writing[] = {
        {"a;b;", "a\r\nb\r\n"},
        {"a;;b", "a\r\n\r\nb\r\n"},
        {"", ""},
    };
    for (const auto& c : writing)
        EXPECT_EQ(maskFileOf(c.line), c.file) << c.line;

    const fs::path file = folder.path() / "upload.allow";
    // A file that does not exist reads as an empty line instead of an error.
    EXPECT_EQ(readMaskLine(file), "") << "a missing file shows an empty box";
    ASSERT_TRUE(writeMaskLine(file, "*.txt;*.md").ok());
    EXPECT_EQ(readMaskLine(file), "*.txt;*.md");
}

} // namespace
} // namespace velmora::stores
