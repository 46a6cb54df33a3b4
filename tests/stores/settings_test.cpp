/*
 * Tests the password scramble and its constants, the two-column file-type list TDualList together
 * with fileTypeOf, and readClientSettings. readClientSettings collects connection, proxy and
 * file-type settings from the registry. ScramblePassword and UnscramblePassword are checked as
 * inverses in both orders, including the marker form. The client-settings tests work on a fresh
 * registry file in a temporary folder and check both the defaults and the values they write.
 */
#include "stores/client_settings.hpp"
#include "stores/dual_list.hpp"
#include "stores/password_scramble.hpp"
#include "stores/registry_keys.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

using namespace velmora::stores;
using velmora::platform::RegistryStore;
using velmora::testing::TempFolder;

namespace {

// UnscramblePassword applied to plain text gives a stored form that ScramblePassword turns back
// into the text. The client-settings test uses this to build a stored proxy password.
TEST(PasswordForm, RoundTripsInEitherOrder) {
    const ScrambleConstants constants;
    for (const std::string& password :
         std::vector<std::string>{"", "a", "secret", "pässwörd with blanks", std::string(300, 'x')}) {
        SCOPED_TRACE(password);
        const std::string stored = UnscramblePassword(password, constants);
        EXPECT_EQ(ScramblePassword(stored, constants), password);
        const std::string scrambled = ScramblePassword(password, constants);
        // The scramble-then-unscramble check is skipped only for passwords longer than 255 bytes
        // whose scrambled form starts with the marker.
        if (password.size() <= 255 || scrambled.substr(0, 4) != constants.markerText()) {
            EXPECT_EQ(UnscramblePassword(scrambled, constants), password);
        }
        if (!password.empty()) {
            // Any non-empty password must differ from its scrambled form.
            EXPECT_NE(scrambled, password);
        }
    }
}

TEST(PasswordForm, ZeroByteUsesTheSecondSeedBehindTheMarker) {
    const ScrambleConstants constants;
    // The first byte is XORed with the high byte of the first seed: that character would give 0.
    const std::string password = std::string(1, static_cast<char>(constants.firstSeed >> 8)) + "rest";
    const std::string scrambled = ScramblePassword(password, constants);
    ASSERT_EQ(scrambled.substr(0, 4), constants.markerText());
    // The marker form adds exactly the four marker characters in front of the scrambled bytes.
    EXPECT_EQ(scrambled.size(), password.size() + 4);
    EXPECT_EQ(UnscramblePassword(scrambled, constants), password);
}

TEST(PasswordForm, KeyFollowsTheScrambledByte) {
    // Worked by hand: seed 0x0100, multiplier 3, addend 1: byte 'A' (0x41) ^ 0x01 = 0x40; key
    // becomes (0x0100 + 0x40) * 3 + 1 = 0x03C1, so 'B' (0x42) ^ 0x03 = 0x41.
    ScrambleConstants constants;
    constants.firstSeed = 0x0100;
    constants.multiplier = 3;
    constants.addend = 1;
    EXPECT_EQ(ScramblePassword("AB", constants), "@A");
    EXPECT_EQ(UnscramblePassword("@A", constants), "AB");
}

// Lookup ignores case, and with duplicates the first entry wins. Empty permissions read as
// "Default", and an extension not in the list gives no value. Count includes duplicates.
TEST(DualList, LookupAndFileTypes) {
    TDualList ascii;
    ascii.Append(".txt", "-rw-r--r--");
    ascii.Append(".HTML", "");
    ascii.Append(".txt", "-rwxrwxrwx");
    TDualList binary;
    binary.Append(".zip", "defaultval");
    EXPECT_EQ(ascii.Count(), 3u);
    EXPECT_EQ(ascii.Lookup(".TXT"), "-rw-r--r--");
    EXPECT_EQ(ascii.Lookup(".html"), "Default");
    EXPECT_FALSE(ascii.Lookup(".zip").has_value());

    // fileTypeOf looks only at the last extension of the final path part. ".gz" is listed nowhere,
    // and a ".txt" in a directory name is ignored. The stored "defaultval" for .zip reads as
    // "Default".
    const struct {
        const char* name;
        FileTypeClass kind;
        const char* permissions;
    } cases[] = {
        {"/x/readme.txt", FileTypeClass::Ascii, "-rw-r--r--"},
        {"index.html", FileTypeClass::Ascii, "Default"},
        {"a.zip", FileTypeClass::Binary, "Default"},
        {"a.tar.gz", FileTypeClass::Unknown, "Default"},
        {"/dir.txt/noextension", FileTypeClass::Unknown, "Default"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto type = fileTypeOf(test.name, ascii, binary);
        EXPECT_EQ(type.kind, test.kind);
        EXPECT_EQ(type.permissions, test.permissions);
    }
}

TEST(ClientSettingsTest, ReadsTheExplorersKeys) {
    TempFolder folder;
    RegistryStore store;
    ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    // The defaults are: not passive, no proxy, and a low-speed limit of 1024 over 60 seconds.
    EXPECT_FALSE(readClientSettings(store).passive);
    EXPECT_EQ(readClientSettings(store).proxy.type, 0);
    EXPECT_EQ(readClientSettings(store).lowSpeedLimit, 1024);
    EXPECT_EQ(readClientSettings(store).lowSpeedSeconds, 60);

    // The connection key is written with a leading backslash and the proxy key without one. Both
    // are read back, so both spellings reach the same key.
    ASSERT_TRUE(store.writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Passive", true).ok());
    ASSERT_TRUE(store.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Timeout", 7).ok());
    ASSERT_TRUE(
        store.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "LowSpeedLimit", 0).ok());
    ASSERT_TRUE(
        store.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "LowSpeedTime", 5).ok());
    const ScrambleConstants constants;
    ASSERT_TRUE(store.writeInteger("Software\\Wendlow\\Corvani\\Settings\\Proxy", "Type", 5).ok());
    ASSERT_TRUE(store.writeText("Software\\Wendlow\\Corvani\\Settings\\Proxy", "Name", "proxy.local").ok());
    ASSERT_TRUE(store.writeText("Software\\Wendlow\\Corvani\\Settings\\Proxy", "User", "pu").ok());
    // The password is stored in scrambled form, and the settings must show the plain text "proxy
    // secret".
    ASSERT_TRUE(store
                    .writeText("Software\\Wendlow\\Corvani\\Settings\\Proxy", "Password",
                               UnscramblePassword("proxy secret", constants))
                    .ok());
    ASSERT_TRUE(store.writeInteger("Software\\Wendlow\\Corvani\\Settings\\Proxy", "Port", 2121).ok());
    ASSERT_TRUE(store.writeText("\\Software\\Wendlow\\Corvani\\Files\\ASCII", ".txt", "-rw-r--r--").ok());
    ASSERT_TRUE(store.writeText("\\Software\\Wendlow\\Corvani\\Files\\ASCII", ".c", "defaultval").ok());
    ASSERT_TRUE(store.writeText("\\Software\\Wendlow\\Corvani\\Files\\Binary", ".zip", "").ok());

    const auto settings = readClientSettings(store);
    EXPECT_TRUE(settings.passive);
    EXPECT_EQ(settings.inactivitySeconds, 7);
    EXPECT_EQ(settings.lowSpeedLimit, 0); // the check is off
    EXPECT_EQ(settings.lowSpeedSeconds, 5);
    EXPECT_EQ(settings.proxy.type, 5);
    EXPECT_EQ(settings.proxy.server, "proxy.local");
    EXPECT_EQ(settings.proxy.user, "pu");
    EXPECT_EQ(settings.proxy.password, "proxy secret");
    EXPECT_EQ(settings.proxy.port, 2121);
    ASSERT_EQ(settings.asciiTable.Count(), 2u);
    EXPECT_EQ(settings.asciiTable.GetPair(0).Name, ".c"); // the store's order
    EXPECT_EQ(settings.asciiTable.Lookup(".TXT"), "-rw-r--r--");
    // An empty permission in the binary table also reads as "Default".
    EXPECT_EQ(settings.binaryTable.Lookup(".zip"), "Default");

    // Proxy values are read only with a type above 0.
    ASSERT_TRUE(store.writeInteger("Software\\Wendlow\\Corvani\\Settings\\Proxy", "Type", 0).ok());
    // With proxy type 0, the stored proxy name is no longer read.
    EXPECT_EQ(readClientSettings(store).proxy.server, "");
}

// Each scramble constant is read from kPasswordFormKey when it is present and in range, and falls
// back to its default otherwise. Multiplier 70000 is out of range, so the default multiplier is
// kept.
TEST(ClientSettingsTest, ScrambleConstantsAreSettings) {
    TempFolder folder;
    RegistryStore store;
    ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    const ScrambleConstants defaults;
    const auto read = readScrambleConstants(store);
    EXPECT_EQ(read.firstSeed, defaults.firstSeed);
    EXPECT_EQ(read.markerText(), defaults.markerText());

    ASSERT_TRUE(store.writeInteger(kPasswordFormKey, "Seed1", 0x1234).ok());
    ASSERT_TRUE(store.writeInteger(kPasswordFormKey, "Multiplier", 70000).ok()); // out of range: ignored
    ASSERT_TRUE(store.writeText(kPasswordFormKey, "Marker", "WXYZ").ok());
    const auto changed = readScrambleConstants(store);
    EXPECT_EQ(changed.firstSeed, 0x1234);
    EXPECT_EQ(changed.multiplier, defaults.multiplier);
    EXPECT_EQ(changed.markerText(), "WXYZ");
}

} // namespace
