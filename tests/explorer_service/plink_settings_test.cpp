// The plink runner's settings in a section of the caller's INI file: they read back as written,
// the password never enters the file, and no value can break the file.

#include "explorer/service/plink_commands.hpp"
#include "support/memory_keyring.hpp"
#include "support/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;
using velmora::testing::MemoryKeyring;
using velmora::testing::readFile;
using velmora::testing::TempFolder;

// The password mixes a blank, '=', ';' and brackets, which are all characters with a meaning in
// INI syntax.
PlinkSettings someSettings() {
    PlinkSettings settings;
    settings.host = "sftp.example.org";
    settings.port = 2222;
    settings.login = "alice";
    settings.password = "pa ss=word;[x]";
    settings.useCompression = false;
    settings.acceptNewKeys = true;
    return settings;
}

// The password is cleared because it is never written to the file. Only then can the read-back
// struct equal the written one as a whole.
TEST(PlinkSettingsIni, EverySettingReadsBackAsWritten) {
    // with copies the base settings and applies one change, so each case differs from the base in
    // only the fields it names.
    const auto with = [](auto change) {
        PlinkSettings settings = someSettings();
        settings.password.clear(); // never in the file
        change(settings);
        return settings;
    };
    const struct {
        const char* what;
        PlinkSettings settings;
    } cases[] = {
        {"plain", with([](PlinkSettings&) {})},
        {"an IPv6 address, the last port", with([](PlinkSettings& s) { s.host = "::1", s.port = 65535; })},
        {"the default port", with([](PlinkSettings& s) { s.port = 0; })},
        {"UTF-8 login", with([](PlinkSettings& s) { s.login = "j\xc3\xbcrgen"; })},
        {"a key file whose path looks like INI syntax",
         with([](PlinkSettings& s) { s.useKeyFile = true, s.keyFile = "/home/a/[keys]/id=1; ed25519 #x"; })},
        {"every flag the other way", with([](PlinkSettings& s) {
             // These flags are all flipped from the base settings, so a flag that fails to write
             // would show up as a mismatch.
             s.useCompression = true, s.acceptNewKeys = false, s.acceptDiffKeys = true;
         })},
        {"empty texts", with([](PlinkSettings& s) { s.host.clear(), s.login.clear(); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller's file already holds a leading comment, a foreign section and an old Password
        // key. All of them must survive the write, except the Password key.
        core::IniFile ini =
            core::IniFile::parse("; the caller's own\n[Window]\nLeft=10\n[Plink]\nPassword=old\n");
        // An empty string means the write was accepted.
        ASSERT_EQ(writePlinkSettings(ini, "Plink", c.settings), "");
        const core::IniFile reread = core::IniFile::parse(ini.toText());
        // The settings are read back under "plink" although they were written as "Plink", so
        // section names match regardless of case.
        EXPECT_EQ(readPlinkSettings(reread, "plink"), c.settings) << ini.toText();
        EXPECT_EQ(reread.readInteger("Window", "Left", 0), 10) << "the caller's sections stay";
        // The caller's comment is still the first line after the rewrite.
        EXPECT_TRUE(ini.toText().starts_with("; the caller's own\n"));
        EXPECT_FALSE(reread.valueExists("Plink", "Password")) << "a password an older file held goes";
    }
}

TEST(PlinkSettingsIni, MissingOrBrokenValuesTakeTheDefaults) {
    PlinkSettings defaults;
    defaults.host = "127.0.0.1";
    defaults.login = "root";
    EXPECT_EQ(readPlinkSettings(core::IniFile::parse(""), "Plink"), defaults);
    // 70000 is above 65535 and "maybe" is not a boolean, so both fall back to the defaults. The
    // Password key is ignored, and [Other]'s ServerPort=1 belongs to another section and is not
    // read.
    const core::IniFile odd = core::IniFile::parse(
        "[Plink]\nServerPort=70000\nUseCompression=maybe\nPassword=in the file\n[Other]\nServerPort=1\n");
    const PlinkSettings read = readPlinkSettings(odd, "Plink");
    EXPECT_EQ(read, defaults)
        << "an out-of-range port is the default one; a password in the file is not read";
    // A negative port also reads as 0.
    EXPECT_EQ(readPlinkSettings(core::IniFile::parse("[Plink]\nServerPort=-5\n"), "Plink").port, 0);
    // Port 0 is SSH's own port, never port 0 or 1.
    const std::vector<std::string> arguments = plinkBatchArguments(read, "true");
    // With port 0 no "-P" appears at all, so plink is left to pick its own port.
    EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "-P"), arguments.end());
}

// A value that would not read back the same refuses the whole write: nothing can be slipped into
// the file, and no other section or key can be made.
TEST(PlinkSettingsIni, AValueThatWouldBreakTheFileIsRefused) {
    // Here the password is kept, so a refused write must leave it out of the file too.
    const auto with = [](auto change) {
        PlinkSettings settings = someSettings();
        change(settings);
        return settings;
    };
    // Every error names the setting and gives the reason. A line break could start a new key or
    // section, and a blank at an end would not read back the same.
    const struct {
        const char* what;
        PlinkSettings settings;
        std::string error;
    } cases[] = {
        {"a line break in the login", with([](PlinkSettings& s) { s.login = "u\n[Plink]\nServerAddr=evil"; }),
         "The login cannot be kept in the settings file: it holds a line break or NUL"},
        {"a carriage return in the host", with([](PlinkSettings& s) { s.host = "h\rKeyFile=/x"; }),
         "The server address cannot be kept in the settings file: it holds a line break or NUL"},
        {"a key file ending in a blank", with([](PlinkSettings& s) { s.keyFile = "/k/id "; }),
         "The key file cannot be kept in the settings file: it begins or ends with a blank"},
        {"bytes that are not UTF-8", with([](PlinkSettings& s) { s.keyFile = "/k/\xff\xfe"; }),
         "The key file cannot be kept in the settings file: it is not UTF-8 text"},
        {"a port out of range", with([](PlinkSettings& s) { s.port = 65536; }),
         "The port 65536 is not a number from 0 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file text is compared byte for byte after each refused write.
        core::IniFile ini = core::IniFile::parse("[Plink]\nLogin=bob\n");
        EXPECT_EQ(writePlinkSettings(ini, "Plink", c.settings), c.error);
        EXPECT_EQ(ini.toText(), "[Plink]\nLogin=bob\n") << "nothing written";
    }
    core::IniFile ini;
    // A section name holding "]" and a line break would open a second section, so it is refused.
    // The empty file stays empty.
    EXPECT_NE(writePlinkSettings(ini, "Plink]\n[Other", someSettings()), "")
        << "a section name with a line break";
    EXPECT_EQ(ini.toText(), "");
}

// The settings file lies in a fresh temporary folder but is not created. The keyring is in memory,
// so tests can read and refuse its items.
class PlinkSettingsFile : public ::testing::Test {
protected:
    TempFolder temp{"velmora-plink-settings"};
    fs::path folder = temp.path();
    fs::path file = folder / "explorer.ini";
    MemoryKeyring keyring;
};

TEST_F(PlinkSettingsFile, ThePasswordGoesToTheKeyringAndNeverIntoTheFile) {
    const PlinkSettings settings = someSettings();
    // The save writes the file and hands the password to the keyring. passwordKept reports whether
    // the keyring took it.
    const PlinkSettingsSaved saved = savePlinkSettings(file, "Plink", settings, keyring);
    ASSERT_EQ(saved.error, "");
    EXPECT_TRUE(saved.passwordKept);
    const std::string text = readFile(file);
    // Neither the password text nor a Password key may appear anywhere in the file.
    EXPECT_EQ(text.find("pa ss"), std::string::npos) << text;
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for anyone
    // else.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "a new settings file is private";
    // The first entry the folder lists must be the settings file itself.
    EXPECT_EQ(fs::directory_iterator(folder)->path(), file) << "no temporary file left beside it";

    // "PLINK" finds both the section and the password, so the keyring entry is also matched
    // regardless of case.
    const PlinkSettingsLoaded loaded = loadPlinkSettings(file, "PLINK", keyring);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(loaded.settings, settings) << "the section's name in any case finds the password too";
    // Another section's name finds no password.
    EXPECT_EQ(loadPlinkSettings(file, "Other", keyring).settings.password, "") << "one password per section";
}

TEST_F(PlinkSettingsFile, WithoutAKeyringThePasswordIsNotKept) {
    // takes=false makes the in-memory keyring refuse to store the password.
    keyring.takes = false;
    // The existing file holds a Password key and a foreign section. The save must drop the former
    // and keep the latter.
    std::ofstream(file) << "[Plink]\nPassword=left by an older version\n[Mine]\nA=1\n";
    const PlinkSettingsSaved saved = savePlinkSettings(file, "Plink", someSettings(), keyring);
    ASSERT_EQ(saved.error, "");
    // The save still succeeds: the other settings are written, and only the password is not kept.
    EXPECT_FALSE(saved.passwordKept);
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;
    // The foreign section must appear unchanged, line for line.
    EXPECT_NE(text.find("[Mine]\nA=1\n"), std::string::npos) << text;
    const PlinkSettingsLoaded loaded = loadPlinkSettings(file, "Plink", keyring);
    // The keyring refused the password and the file's old Password key is not read, so the loaded
    // password is empty.
    EXPECT_EQ(loaded.settings.password, "");
    EXPECT_EQ(loaded.settings.login, "alice");
}

// The first save leaves one keyring item. Saving again with a key file must remove it.
TEST_F(PlinkSettingsFile, AKeyFileLoginClearsAKeptPassword) {
    ASSERT_EQ(savePlinkSettings(file, "Plink", someSettings(), keyring).error, "");
    ASSERT_EQ(keyring.items.size(), 1u);
    PlinkSettings withKey = someSettings();
    withKey.useKeyFile = true;
    withKey.keyFile = "/home/alice/.ssh/id_ed25519";
    ASSERT_EQ(savePlinkSettings(file, "Plink", withKey, keyring).error, "");
    EXPECT_TRUE(keyring.items.empty());
    // The password is cleared before comparing, since loading now finds none in the keyring.
    withKey.password.clear();
    EXPECT_EQ(loadPlinkSettings(file, "Plink", keyring).settings, withKey);
}

TEST_F(PlinkSettingsFile, ARefusedSaveLeavesFileAndKeyringAlone) {
    std::ofstream(file) << "[Plink]\nLogin=bob\n";
    PlinkSettings hostile = someSettings();
    // The login would plant a Password line in the file.
    hostile.login = "x\nPassword=stolen";
    // The refusal comes before the keyring is touched, so the keyring stays empty.
    EXPECT_NE(savePlinkSettings(file, "Plink", hostile, keyring).error, "");
    EXPECT_EQ(readFile(file), "[Plink]\nLogin=bob\n");
    EXPECT_TRUE(keyring.items.empty());

    // A folder at the file's path makes both save and load report an error.
    const fs::path unreadable = folder / "a folder";
    fs::create_directories(unreadable);
    EXPECT_NE(savePlinkSettings(unreadable, "Plink", someSettings(), keyring).error, "");
    EXPECT_NE(loadPlinkSettings(unreadable, "Plink", keyring).error, "");
    // A missing file is no error for loading: it yields the defaults, with login "root".
    EXPECT_EQ(loadPlinkSettings(folder / "missing.ini", "Plink", keyring).settings.login, "root")
        << "a missing file gives the defaults";
}

} // namespace
} // namespace velmora::explorer
