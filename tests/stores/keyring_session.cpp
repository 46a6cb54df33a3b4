// The server passwords and the desktop's keyring, in a session that keyring_session.sh prepares:
// "keyring" runs with a session bus and an unlocked gnome-keyring, "fallback" without a bus, with
// a bus that has no Secret Service, or with a keyring that stays locked. The availability is decided once per process, so each
// situation is a run of its own.
#include "platform/secret_store.hpp"
#include "stores/secure_server.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace velmora::stores;
using velmora::platform::desktopKeyring;
using velmora::platform::kKeyringCallLimit;
using velmora::platform::RegistryStore;
using velmora::testing::runShell;
using velmora::testing::shellQuoted;
using velmora::testing::TempFolder;

namespace {

// Returns "" when the variable is unset, so every test here skips unless keyring_session.sh has
// named a situation.
std::string situation() {
    const char* value = std::getenv("VELMORA_KEYRING_SITUATION");
    return value == nullptr ? "" : value;
}

// What secret-tool finds for an entry: the password, or "" when there is no item.
std::string secretToolLookup(ServerBranch branch, const std::string& name) {
    // The item is found by the branch and entry attributes that serverSecretKey gives the code
    // under test, plus kind=server. Both values are shell-quoted so that names and passwords with
    // spaces or quotes pass through whole, and stderr is dropped so that a missing item leaves the
    // output empty.
    const velmora::platform::SecretKey key = serverSecretKey(branch, name);
    std::string output;
    runShell("secret-tool lookup kind server branch " + shellQuoted(key.branch) + " entry " +
                 shellQuoted(key.entry) + " 2>/dev/null",
             &output);
    return output;
}

class Keyring : public ::testing::Test {
protected:
    // Skipping in SetUp stops the test body from running, so the store is opened only in the
    // keyring session.
    void SetUp() override {
        if (situation() != "keyring")
            GTEST_SKIP() << "runs only in the keyring session of keyring_session.sh";
        ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    }

    // Passwords go through the desktop keyring, whose availability is decided once per process.
    PasswordPolicy passwords{desktopKeyring(), ScrambleConstants{}};
    TempFolder folder;
    RegistryStore store;
};

// SavePassword is set so that saveServer hands the password to the keyring instead of leaving it
// out.
TSecureServer entry(const std::string& name, const std::string& password) {
    TSecureServer server;
    server.ServerName = name;
    server.Host = "files.example.com";
    server.Login = "alice";
    server.Password = password;
    server.SavePassword = true;
    return server;
}

TEST_F(Keyring, PasswordsLiveInTheKeyringAndFollowTheEntry) {
    ASSERT_TRUE(desktopKeyring().available());
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, entry("Build Host", "pa ss'word"), passwords).ok());
    // The registry entry keeps an empty Password value while the keyring holds the password.
    EXPECT_EQ(store.readText(entryKey(ServerBranch::Ssh, "Build Host"), "Password"), "");
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Build Host"), "pa ss'word");
    // Reading the entry under a different letter case still finds both the entry and its keyring
    // item.
    EXPECT_EQ(readServer(store, ServerBranch::Ssh, "build host", passwords).server.Password, "pa ss'word");

    // Renaming moves the keyring item: the old name finds nothing and the new name finds the same
    // password.
    ASSERT_TRUE(renameServer(store, ServerBranch::Ssh, "Build Host", "Moved", passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Build Host"), "");
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Moved"), "pa ss'word");
    EXPECT_EQ(readServer(store, ServerBranch::Ssh, "Moved", passwords).server.Password, "pa ss'word");

    // Clearing, setting and deleting each act on the keyring item, so the lookups follow every
    // step.
    ASSERT_TRUE(clearServerPassword(store, ServerBranch::Ssh, "Moved", passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Moved"), "");
    EXPECT_EQ(readServer(store, ServerBranch::Ssh, "Moved", passwords).server.Password, "");

    ASSERT_TRUE(setServerPassword(store, ServerBranch::Ssh, "Moved", "second", passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Moved"), "second");
    ASSERT_TRUE(deleteServer(store, ServerBranch::Ssh, "Moved", passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ssh, "Moved"), "");
}

TEST_F(Keyring, BranchesKeepTheirOwnItems) {
    ASSERT_TRUE(saveServer(store, ServerBranch::Ftp, entry("same", "ftp pw"), passwords).ok());
    // The same entry name in two branches makes two separate items, and changing one leaves the
    // other as it was.
    ASSERT_TRUE(saveServer(store, ServerBranch::WebDav, entry("same", "dav pw"), passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ftp, "same"), "ftp pw");
    EXPECT_EQ(secretToolLookup(ServerBranch::WebDav, "same"), "dav pw");
    // Saved without its password: the item goes.
    TSecureServer withoutPassword = entry("same", "ftp pw");
    withoutPassword.SavePassword = false;
    // Saving with SavePassword false removes the item instead of leaving the old password behind.
    ASSERT_TRUE(saveServer(store, ServerBranch::Ftp, withoutPassword, passwords).ok());
    EXPECT_EQ(secretToolLookup(ServerBranch::Ftp, "same"), "");
    EXPECT_EQ(secretToolLookup(ServerBranch::WebDav, "same"), "dav pw");
    ASSERT_TRUE(deleteServer(store, ServerBranch::WebDav, "same", passwords).ok());
}

TEST(Fallback, WithoutAnsweringKeyringTheRegistryHoldsTheStoredForm) {
    if (situation() != "fallback")
        GTEST_SKIP() << "runs only in the fallback sessions of keyring_session.sh";
    TempFolder folder;
    RegistryStore store;
    ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    const PasswordPolicy passwords{desktopKeyring(), ScrambleConstants{}};

    const auto start = std::chrono::steady_clock::now();
    // With no keyring answering, the registry holds the scrambled form of the password, and
    // readServer turns it back into plain text, also after a rename.
    ASSERT_TRUE(saveServer(store, ServerBranch::WebDav, entry("dav", "secret"), passwords).ok());
    const std::string stored = store.readText(entryKey(ServerBranch::WebDav, "dav"), "Password", "");
    EXPECT_EQ(stored, ScramblePassword("secret", ScrambleConstants{}));
    EXPECT_EQ(readServer(store, ServerBranch::WebDav, "dav", passwords).server.Password, "secret");
    ASSERT_TRUE(renameServer(store, ServerBranch::WebDav, "dav", "dav2", passwords).ok());
    EXPECT_EQ(readServer(store, ServerBranch::WebDav, "dav2", passwords).server.Password, "secret");
    // The whole sequence must finish within two keyring call limits plus one second, so a keyring
    // that does not answer cannot hold up each call in turn.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * kKeyringCallLimit + std::chrono::seconds(1));
}

} // namespace
