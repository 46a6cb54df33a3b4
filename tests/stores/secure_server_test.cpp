/*
 * Tests the server-entry store. saveServer writes a TSecureServer into a registry key under one of
 * four branches, readServer builds it back, and renameServer, setServerPassword,
 * clearServerPassword and deleteServer change an entry that already exists. The fixture tests each
 * open a fresh registry file in a temporary folder. They pass a PasswordPolicy that either has no
 * keyring, so the password is stored in the key in scrambled form, or offers the in-memory
 * keyring, which takes the password out of the key. The expected value set for each branch is
 * built by branchCases and compared with what the store really holds, read through valuesOf. The
 * last test checks the entry-name rules that saving and renaming depend on.
 */
#include "stores/entry_names.hpp"
#include "stores/secure_server.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <map>

using namespace velmora::stores;
using velmora::platform::RegistryStore;
using velmora::platform::RegistryValue;
using velmora::platform::SecretKey;
using velmora::platform::ValueType;
using velmora::testing::MemoryKeyring;
using velmora::testing::TempFolder;

namespace {

// Each test gets its own temporary folder and registry file, so entries written by one test never
// show up in another. Both password policies point at the fixture's keyring objects, so a test can
// inspect memory.items after calling the store.
class ServerStore : public ::testing::Test {
protected:
    // An ASSERT inside SetUp stops the test before its body runs if the registry file cannot be
    // opened.
    void SetUp() override { ASSERT_TRUE(store.open(folder.path() / "registry.db").ok()); }

    // This policy has no keyring, so the password must be kept in the entry's key in scrambled
    // form.
    PasswordPolicy fallback() { return {noKeyring, ScrambleConstants{}}; }
    // This policy offers the in-memory keyring. Whether the keyring actually takes the password
    // depends on memory.takes.
    PasswordPolicy keyring() { return {memory, ScrambleConstants{}}; }

    // Every value of a key: name -> value, as the store reads it.
    std::map<std::string, RegistryValue> valuesOf(const std::string& key) {
        std::map<std::string, RegistryValue> values;
        // A key that does not exist yields no names, so the map comes back empty instead of the
        // call failing.
        for (const std::string& name : store.valueNames(key).value_or(std::vector<std::string>{}))
            values[name] = *store.readValue(key, name);
        return values;
    }

    // The folder is declared before the store, and members are destroyed in reverse order, so the
    // store is destroyed before the folder.
    TempFolder folder;
    RegistryStore store;
    velmora::platform::NoKeyring noKeyring;
    // Tests switch this keyring's takes flag and count its items directly.
    MemoryKeyring memory;
};

// Every field is set away from its default, and Location differs from Homedir. A test can
// therefore tell which fields a branch keeps, drops or derives. Class is overwritten for each row
// by the branch test.
TSecureServer sampleServer() {
    TSecureServer server;
    server.ServerName = "Build host";
    server.Host = "files.example.com";
    server.Login = "alice";
    server.Homedir = "/home/alice";
    server.Password = "s3cret";
    server.Port = 2222;
    server.ForceSSH1 = true;
    server.SavePassword = true;
    server.Location = "/srv/www";
    server.Class = 0;
    server.SiteURL = "https://example.com/site";
    server.RootURL = "https://example.com/";
    server.LongDesc = "the build machine";
    server.UserAccount = "acct";
    server.Access = 1;
    server.Anonymous = true;
    server.KeepFileDate = false;
    server.ServerType = 7;
    server.UseKeyFile = true;
    server.KeyFile = "/home/alice/.ssh/id_ed25519";
    server.SVNEnabled = true;
    server.TlsMode = 2;
    return server;
}

using Expected = std::map<std::string, RegistryValue>;

// One row per branch: the Class the sample server is given and the exact set of values the branch
// must write.
struct BranchCase {
    ServerBranch branch;
    std::uint8_t serverClass;
    Expected values; // without Password, checked on its own
};

std::vector<BranchCase> branchCases() {
    // The helpers i and t wrap numbers and texts as RegistryValue so the tables below stay
    // compact.
    const auto i = [](std::int64_t n) {
        return RegistryValue(n);
    };
    const auto t = [](const char* s) {
        return RegistryValue(std::string(s));
    };
    // This is the SSH layout. Flags are 0/1 integers and no Tls value is written. Location is
    // expected to be the home directory, not the sample's "/srv/www".
    Expected standard{
        {"ServerName", t("Build host")},
        {"Host", t("files.example.com")},
        {"Login", t("alice")},
        {"Homedir", t("/home/alice")},
        {"Port", i(2222)},
        {"ForceSSH1", i(1)},
        {"Location", t("/home/alice")},
        {"Class", i(0)},
        {"SiteURL", t("https://example.com/site")},
        {"RootURL", t("https://example.com/")},
        {"LongDesc", t("the build machine")},
        {"UserAccount", t("acct")},
        {"Access", i(1)},
        {"Anonymous", i(1)},
        {"KeepFileDate", i(0)},
        {"ServerType", i(7)},
        {"UseKeyFile", i(1)},
        {"SVNEnabled", i(1)},
        {"SavePassword", i(1)},
        {"KeyFile", t("/home/alice/.ssh/id_ed25519")},
    };
    // Favorites differs from the SSH layout only in keeping the server's own Location.
    Expected favourite = standard;
    favourite["Location"] = t("/srv/www");
    // WebDav differs only in Class, and its row gives the server Class 2.
    Expected webdav = standard;
    webdav["Class"] = i(2);
    // FTP uses different value names (Server, User, InitialDir, TopDirectory, TopURL, Description,
    // Account). It writes ForceSSH1 as 0 although the sample has it set, adds Tls, and writes no
    // key-file or SVN values.
    Expected ftp{
        {"ServerName", t("Build host")},
        {"Server", t("files.example.com")},
        {"User", t("alice")},
        {"InitialDir", t("/home/alice")},
        {"Port", i(2222)},
        {"ForceSSH1", i(0)},
        {"SavePassword", i(1)},
        {"Location", t("/home/alice")},
        {"Class", i(1)},
        {"TopDirectory", t("https://example.com/site")},
        {"TopURL", t("https://example.com/")},
        {"Description", t("the build machine")},
        {"Account", t("acct")},
        {"Access", i(1)},
        {"Anonymous", i(1)},
        {"KeepFileDate", i(0)},
        {"ServerType", i(7)},
        {"Tls", i(2)},
    };
    return {{ServerBranch::Ssh, 0, standard},
            {ServerBranch::Favorites, 0, favourite},
            {ServerBranch::WebDav, 2, webdav},
            {ServerBranch::Ftp, 1, ftp}};
}

// For every branch the test saves with the fallback policy and checks the raw values exactly. It
// then reads the entry back and compares it with the sample after removing what that branch does
// not keep.
TEST_F(ServerStore, EachBranchWritesItsExactValueSetAndReadsItBack) {
    for (const BranchCase& row : branchCases()) {
        // The trace labels each failure with the branch key, because all four branches run in one
        // test.
        SCOPED_TRACE(std::string(branchKey(row.branch)));
        TSecureServer server = sampleServer();
        server.Class = row.serverClass;
        ASSERT_TRUE(saveServer(store, row.branch, server, fallback()).ok());

        const std::string key = entryKey(row.branch, "Build host");
        Expected written = valuesOf(key);
        // Password is checked separately because its scrambled form is not part of the expected
        // table.
        ASSERT_EQ(written.count("Password"), 1u);
        // std::get throws if the password was stored as anything but text, which fails the test.
        const std::string stored = std::get<std::string>(written["Password"]);
        EXPECT_NE(stored, "s3cret") << "the registry never holds the password in plain text";
        EXPECT_EQ(UnscramblePassword(stored, ScrambleConstants{}), "s3cret");
        // With Password removed, the map comparison catches any extra, missing or differently
        // typed value.
        written.erase("Password");
        EXPECT_EQ(written, row.values);
        // Every non-text value must have Integer type, so flags are never written with a separate
        // Boolean type.
        for (const auto& [name, value] : written) {
            if (!std::holds_alternative<std::string>(value)) {
                EXPECT_EQ(velmora::platform::typeOf(value), ValueType::Integer) << name;
            }
        }

        const ServerRead read = readServer(store, row.branch, "Build host", fallback());
        ASSERT_TRUE(read.found);
        TSecureServer expected = server;
        // An FTP read resets what FTP never stores: ForceSSH1, the key file and SVN read as off,
        // and Location follows Homedir.
        if (row.branch == ServerBranch::Ftp) {
            expected.ForceSSH1 = false;
            expected.Location = expected.Homedir;
            expected.UseKeyFile = false;
            expected.KeyFile.clear();
            expected.SVNEnabled = false;
        } else {
            expected.TlsMode = 0;
            if (row.branch != ServerBranch::Favorites)
                expected.Location = expected.Homedir;
        }
        EXPECT_EQ(read.server, expected);
    }
}

// A key holding only the host and home directory must still be found, with every other field at
// its default.
TEST_F(ServerStore, MissingValuesGiveTheDefaults) {
    for (const BranchCase& row : branchCases()) {
        SCOPED_TRACE(std::string(branchKey(row.branch)));
        const std::string key = entryKey(row.branch, "bare");
        const bool ftp = row.branch == ServerBranch::Ftp;
        // FTP's host and home directory live under Server and InitialDir, so the test writes the
        // names that branch reads.
        ASSERT_TRUE(store.writeText(key, ftp ? "Server" : "Host", "h").ok());
        ASSERT_TRUE(store.writeText(key, ftp ? "InitialDir" : "Homedir", "/data").ok());
        const ServerRead read = readServer(store, row.branch, "bare", fallback());
        EXPECT_TRUE(read.found);
        // ServerName comes from the key's name, "bare", because no ServerName value was written.
        EXPECT_EQ(read.server.ServerName, "bare");
        EXPECT_EQ(read.server.Port, 0);
        // KeepFileDate defaults to true, while the other flags default to false.
        EXPECT_TRUE(read.server.KeepFileDate);
        EXPECT_EQ(read.server.ServerType, 0);
        EXPECT_FALSE(read.server.SVNEnabled);
        EXPECT_FALSE(read.server.SavePassword);
        EXPECT_EQ(read.server.Password, "");
        // For FTP a missing Location follows InitialDir ("/data"). The other branches read a
        // missing Location as empty.
        EXPECT_EQ(read.server.Location, ftp ? "/data" : "");
        // Class defaults by branch even when no value is stored: FTP gives 1, WebDav gives 2, and
        // the rest give 0.
        EXPECT_EQ(read.server.Class, ftp ? 1 : (row.branch == ServerBranch::WebDav ? 2 : 0));
    }
}

// An entry is found only when its branch's own host value exists. "Host" does not count for FTP,
// which reads "Server", and an SSH key with only Login is not found.
TEST_F(ServerStore, KeyWithoutHostReadsAsUnsuccessful) {
    ASSERT_TRUE(store.writeText(entryKey(ServerBranch::Ftp, "x"), "Host", "wrong name for FTP").ok());
    EXPECT_FALSE(readServer(store, ServerBranch::Ftp, "x", fallback()).found);
    ASSERT_TRUE(store.writeText(entryKey(ServerBranch::Ssh, "y"), "Login", "bob").ok());
    EXPECT_FALSE(readServer(store, ServerBranch::Ssh, "y", fallback()).found);
}

// Integers outside a field's range fall back to 0 instead of being cut down: ServerType 99, Port
// 70000 and Class 7 all read as 0.
TEST_F(ServerStore, OutOfRangeNumbersAndBooleanTypesAreReadSafely) {
    const std::string key = entryKey(ServerBranch::Ssh, "odd");
    ASSERT_TRUE(store.writeText(key, "Host", "h").ok());
    ASSERT_TRUE(store.writeInteger(key, "ServerType", 99).ok());
    ASSERT_TRUE(store.writeInteger(key, "Port", 70000).ok());
    ASSERT_TRUE(store.writeInteger(key, "Class", 7).ok());
    ASSERT_TRUE(store.writeBool(key, "KeepFileDate", false).ok()); // an older writer's Boolean type
    const TSecureServer server = readServer(store, ServerBranch::Ssh, "odd", fallback()).server;
    EXPECT_EQ(server.ServerType, 0);
    EXPECT_EQ(server.Port, 0);
    EXPECT_EQ(server.Class, 0);
    // A value of Boolean type is still read by its truth value, so false overrides KeepFileDate's
    // default of true.
    EXPECT_FALSE(server.KeepFileDate);
}

// Each TLS mode of an FTP entry comes back as saved; a value no mode has reads as "never", so an
// odd value never turns into a stricter or weaker mode than the user chose.
TEST_F(ServerStore, TheFtpTlsModeRoundTripsAndOddValuesReadAsNever) {
    // Saving again under the same name overwrites the entry, so each mode is checked against a
    // fresh save.
    for (const std::uint8_t mode : {0, 1, 2}) {
        TSecureServer server = sampleServer();
        server.TlsMode = mode;
        ASSERT_TRUE(saveServer(store, ServerBranch::Ftp, server, fallback()).ok());
        EXPECT_EQ(readServer(store, ServerBranch::Ftp, "Build host", fallback()).server.TlsMode, mode);
    }
    const std::string key = entryKey(ServerBranch::Ftp, "Build host");
    // 3 and -1 are not modes, and the text "2" has the wrong type. Each of them must read as 0.
    const RegistryValue odd[] = {std::int64_t{3}, std::int64_t{-1}, std::string("2")};
    for (const RegistryValue& value : odd) {
        // setValues replaces only Tls and leaves the rest of the saved entry in place.
        ASSERT_TRUE(store.setValues(key, {{"Tls", value}}).ok());
        EXPECT_EQ(readServer(store, ServerBranch::Ftp, "Build host", fallback()).server.TlsMode, 0);
    }
    // A missing Tls value also reads as 0.
    ASSERT_TRUE(store.deleteValue(key, "Tls").ok());
    EXPECT_EQ(readServer(store, ServerBranch::Ftp, "Build host", fallback()).server.TlsMode, 0);
}

// The sample has UseKeyFile set. SavePassword is then written as 1 even though the server says
// false, yet no password text is stored.
TEST_F(ServerStore, UseKeyFileForcesSavePasswordButNotThePassword) {
    TSecureServer server = sampleServer();
    server.SavePassword = false;
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, server, fallback()).ok());
    const std::string key = entryKey(ServerBranch::Ssh, server.ServerName);
    EXPECT_EQ(store.readInteger(key, "SavePassword"), 1);
    EXPECT_EQ(store.readText(key, "Password"), "");
}

// The first character is chosen so that its first scrambled byte would be 0. The stored text must
// therefore begin with the four-character marker and still read back to the same password.
TEST_F(ServerStore, ZeroBytePasswordUsesTheMarkerFormAndReadsBack) {
    TSecureServer server = sampleServer();
    server.Password = std::string(1, static_cast<char>(ScrambleConstants{}.firstSeed >> 8)) + "rest";
    ASSERT_TRUE(saveServer(store, ServerBranch::WebDav, server, fallback()).ok());
    const std::string stored =
        store.readText(entryKey(ServerBranch::WebDav, server.ServerName), "Password", "");
    EXPECT_EQ(stored.substr(0, 4), ScrambleConstants{}.markerText());
    EXPECT_EQ(readServer(store, ServerBranch::WebDav, server.ServerName, fallback()).server.Password,
              server.Password);
}

TEST_F(ServerStore, KeyringTakesThePasswordAndFollowsRenameClearAndDelete) {
    TSecureServer server = sampleServer();
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, server, keyring()).ok());
    // With a keyring that takes it, the password leaves the registry and the key's Password is
    // empty.
    EXPECT_EQ(store.readText(entryKey(ServerBranch::Ssh, "Build host"), "Password"), "");
    const SecretKey oldKey = serverSecretKey(ServerBranch::Ssh, "Build host");
    // The secret key uses the branch path and the entry name in lower case. That is why the lookup
    // under "BUILD HOST" below finds the same item.
    EXPECT_EQ(oldKey.branch, "\\software\\brastel\\quorvex\\servers");
    EXPECT_EQ(oldKey.entry, "build host");
    EXPECT_EQ(memory.lookup(oldKey), "s3cret");
    EXPECT_EQ(readServer(store, ServerBranch::Ssh, "BUILD HOST", keyring()).server.Password, "s3cret");

    // A non-empty registry value is newer than any keyring item.
    ASSERT_TRUE(store
                    .writeText(entryKey(ServerBranch::Ssh, "Build host"), "Password",
                               ScramblePassword("typed later", ScrambleConstants{}))
                    .ok());
    EXPECT_EQ(readServer(store, ServerBranch::Ssh, "Build host", keyring()).server.Password, "typed later");
    // This sets the password back to "s3cret" through the keyring policy, which the rename below
    // expects to find under the new name.
    ASSERT_TRUE(setServerPassword(store, ServerBranch::Ssh, "Build host", "s3cret", keyring()).ok());

    // The rename moves the keyring item as well: nothing is left under the old secret key.
    ASSERT_TRUE(renameServer(store, ServerBranch::Ssh, "Build host", "Renamed", keyring()).ok());
    EXPECT_FALSE(memory.lookup(oldKey).has_value());
    EXPECT_EQ(memory.lookup(serverSecretKey(ServerBranch::Ssh, "Renamed")), "s3cret");

    // Clearing removes the keyring item and writes SavePassword as 0 in the entry's key.
    ASSERT_TRUE(clearServerPassword(store, ServerBranch::Ssh, "Renamed", keyring()).ok());
    EXPECT_TRUE(memory.items.empty());
    EXPECT_EQ(store.readInteger(entryKey(ServerBranch::Ssh, "Renamed"), "SavePassword"), 0);

    ASSERT_TRUE(setServerPassword(store, ServerBranch::Ssh, "Renamed", "again", keyring()).ok());
    EXPECT_EQ(memory.items.size(), 1u);
    // Deleting removes both the registry key and the keyring item.
    ASSERT_TRUE(deleteServer(store, ServerBranch::Ssh, "Renamed", keyring()).ok());
    EXPECT_TRUE(memory.items.empty());
    EXPECT_FALSE(store.keyExists(entryKey(ServerBranch::Ssh, "Renamed")));
}

// When the keyring refuses the password, the scrambled form stays in the key and still unscrambles
// to the original.
TEST_F(ServerStore, RefusingKeyringLeavesTheStoredForm) {
    memory.takes = false;
    ASSERT_TRUE(saveServer(store, ServerBranch::Ftp, sampleServer(), keyring()).ok());
    const std::string stored = store.readText(entryKey(ServerBranch::Ftp, "Build host"), "Password", "");
    EXPECT_EQ(UnscramblePassword(stored, ScrambleConstants{}), "s3cret");
}

// Passing the previous name makes saveServer rename and rewrite in one call. Only the new key
// remains, and exactly one keyring item exists, under the new name.
TEST_F(ServerStore, SaveUnderANewNameReplacesTheOldKeyInOneStep) {
    TSecureServer server = sampleServer();
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, server, keyring()).ok());
    server.ServerName = "New name";
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, server, keyring(), "Build host").ok());
    EXPECT_EQ(store.subKeys(branchKey(ServerBranch::Ssh)), std::vector<std::string>{"New name"});
    EXPECT_EQ(memory.items.size(), 1u);
    EXPECT_EQ(memory.lookup(serverSecretKey(ServerBranch::Ssh, "New name")), "s3cret");

    // Only the spelling changes: the same key, spelt anew.
    server.ServerName = "NEW NAME";
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, server, keyring(), "New name").ok());
    EXPECT_EQ(store.subKeys(branchKey(ServerBranch::Ssh)), std::vector<std::string>{"NEW NAME"});
    EXPECT_EQ(memory.lookup(serverSecretKey(ServerBranch::Ssh, "new name")), "s3cret");

    // A bad name writes nothing and keeps the old entry.
    server.ServerName = "a\\b";
    EXPECT_FALSE(saveServer(store, ServerBranch::Ssh, server, keyring(), "NEW NAME").ok());
    EXPECT_EQ(store.subKeys(branchKey(ServerBranch::Ssh)), std::vector<std::string>{"NEW NAME"});
}

// Each row renames the current entry. Whatever the outcome, the branch must still hold two keys,
// and the current one must keep exactly the values it had before. Names used by the other entry
// are refused whatever their case. A case-only change of the entry's own name is accepted, and
// surrounding blanks are trimmed.
TEST_F(ServerStore, RenameRefusesBadAndUsedNamesAndKeepsEverything) {
    TSecureServer server = sampleServer();
    ASSERT_TRUE(saveServer(store, ServerBranch::WebDav, server, fallback()).ok());
    server.ServerName = "Other";
    ASSERT_TRUE(saveServer(store, ServerBranch::WebDav, server, fallback()).ok());
    const Expected before = valuesOf(entryKey(ServerBranch::WebDav, "Build host"));

    struct Row {
        const char* to;
        bool accepted;
        const char* keyAfter;
    };
    const Row rows[] = {
        {"", false, "Build host"},
        {"   ", false, "Build host"},
        {"a\\b", false, "Build host"},
        {"tab\there", false, "Build host"},
        {"line\nbreak", false, "Build host"},
        {"other", false, "Build host"},
        {"Other", false, "Build host"},
        {"BUILD HOST", true, "BUILD HOST"},
        {"  Moved  ", true, "Moved"},
    };
    // current follows each accepted rename, so the next row renames the entry under its latest
    // name.
    std::string current = "Build host";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.to);
        const auto result = renameServer(store, ServerBranch::WebDav, current, row.to, fallback());
        EXPECT_EQ(result.ok(), row.accepted) << result.error;
        if (!row.accepted) {
            // A refused rename must explain itself with a non-empty error.
            EXPECT_FALSE(result.error.empty());
        }
        current = row.keyAfter;
        std::vector<std::string> keys = store.subKeys(branchKey(ServerBranch::WebDav)).value();
        // Two keys in every round means no rename added or lost an entry.
        EXPECT_EQ(keys.size(), 2u);
        EXPECT_NE(std::find(keys.begin(), keys.end(), current), keys.end());
        EXPECT_EQ(valuesOf(entryKey(ServerBranch::WebDav, current)), before);
    }
    // Renaming an entry that does not exist fails.
    EXPECT_FALSE(renameServer(store, ServerBranch::WebDav, "missing", "x", fallback()).ok());
}

TEST_F(ServerStore, AFailedSaveChangesNothing) {
    ASSERT_TRUE(saveServer(store, ServerBranch::Ssh, sampleServer(), fallback()).ok());
    // This snapshot is compared after each refused replaceKey call to show that nothing changed.
    const Expected before = valuesOf(entryKey(ServerBranch::Ssh, "Build host"));
    // A value name with a NUL byte fails inside the transaction, after the old key was emptied.
    const auto result =
        store.replaceKey(entryKey(ServerBranch::Ssh, "Build host"),
                         {{"Host", std::string("new")}, {std::string("a\0b", 3), std::int64_t{1}}});
    EXPECT_FALSE(result.ok());
    // The old values are back, so emptying the key was undone together with the failed write.
    EXPECT_EQ(valuesOf(entryKey(ServerBranch::Ssh, "Build host")), before);
    // A previous key that holds the new one would take it along: refused.
    EXPECT_FALSE(store
                     .replaceKey(entryKey(ServerBranch::Ssh, "Build host") + "\\inner", {},
                                 entryKey(ServerBranch::Ssh, "Build host"))
                     .ok());
    // The refused call also left the entry's values as they were.
    EXPECT_EQ(valuesOf(entryKey(ServerBranch::Ssh, "Build host")), before);
}

// checkEntryName trims blanks and tabs at both ends and returns the trimmed name even when it
// rejects it. Empty or all-blank names, a backslash, DEL and NUL are rejected. A slash and
// non-ASCII letters pass.
TEST(EntryNames, Checks) {
    struct Row {
        std::string name;
        std::string trimmed;
        bool ok;
    };
    const Row rows[] = {
        {"srv", "srv", true},
        {"  srv  ", "srv", true},
        {"a/b", "a/b", true},
        {"Mein Server ä", "Mein Server ä", true},
        {"", "", false},
        {" \t ", "", false},
        {"a\\b", "a\\b", false},
        {"a\x7f", "a\x7f", false},
        {std::string("a\0b", 3), std::string("a\0b", 3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const EntryNameCheck check = checkEntryName(row.name);
        EXPECT_EQ(check.ok(), row.ok);
        EXPECT_EQ(check.name, row.trimmed);
    }
    // sameEntryName ignores case only for ASCII letters, so "Ä" and "ä" count as different names.
    EXPECT_TRUE(sameEntryName("Srv", "sRV"));
    EXPECT_FALSE(sameEntryName("Srv", "Srv2"));
    EXPECT_FALSE(sameEntryName("Ä", "ä"));
}

} // namespace
