/*
 * Tests the fixed-size entry record that encodeEntryRecord writes and decodeEntryFile reads, then
 * the file and store functions built on it. distinctServer gives every field its own value, and
 * textAt reads one length-prefixed text slot. The record tests pin each offset and byte. The
 * decoding tests cover truncation, stacked records, unknown classes and Latin-1 texts. The last
 * tests go through exportEntryFile, importEntryFile and importServer into a RegistryStore,
 * checking the file mode, the branch, the free name and that a refused file writes nothing.
 */
#include "stores/entry_file.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora::stores;
using velmora::testing::readFile;
using velmora::testing::TempFolder;
using velmora::testing::writeFile;

namespace {

// Every field with a value of its own, so that an offset mix-up shows.
TSecureServer distinctServer() {
    TSecureServer server;
    server.ServerName = "name";
    server.Host = "host.example";
    server.Login = "login";
    server.Homedir = "/home";
    server.Password = "pw";
    // A negative port checks that the four port bytes are written as a signed value.
    server.Port = -2;
    server.ForceSSH1 = true;
    server.SavePassword = true;
    server.Location = "/loc";
    server.Class = 2;
    server.SiteURL = "site";
    server.RootURL = "root";
    server.LongDesc = "desc";
    server.UserAccount = "acct";
    server.Access = 3;
    server.Anonymous = true;
    server.KeepFileDate = false;
    // 22 survives the round trip below; the Latin-1 test shows an unknown type such as 200 reading
    // back as 0.
    server.ServerType = 22;
    server.UseKeyFile = true;
    server.KeyFile = "key";
    server.SVNEnabled = true;
    return server;
}

// Each text slot is one length byte followed by the text, so the byte at offset decides how many
// bytes follow; for "name" at offset 0, byte 0 is 4 and bytes 1 to 4 are returned.
std::string textAt(const std::string& record, std::size_t offset) {
    return record.substr(offset + 1, static_cast<unsigned char>(record[offset]));
}

TEST(EntryFile, RecordLayout) {
    const std::string record = encodeEntryRecord(distinctServer(), true);
    // Eleven text slots of 256 bytes, the 4-byte port, nine single bytes for flags, class, access
    // and type, and three trailing zero bytes give 2816 + 4 + 9 + 3 = 2832.
    ASSERT_EQ(record.size(), 2832u);
    const std::pair<std::size_t, std::string> texts[] = {
        {0, "name"},    {256, "host.example"}, {512, "login"}, {768, "/home"}, {1024, "pw"},  {1286, "/loc"},
        {1543, "site"}, {1799, "root"},        {2055, "desc"}, {2311, "acct"}, {2572, "key"},
    };
    for (const auto& [offset, text] : texts)
        EXPECT_EQ(textAt(record, offset), text) << offset;
    // Port -2, little-endian, signed.
    EXPECT_EQ(record.substr(1280, 4), std::string("\xFE\xFF\xFF\xFF", 4));
    // The single-byte fields between the texts: true flags are 1 and false ones 0, Class 2 sits at
    // 1542, Access 3 at 2567, ServerType 22 at 2570 and SVNEnabled at 2828, and the last three
    // bytes stay zero.
    const std::pair<std::size_t, int> bytes[] = {
        {1284, 1},  {1285, 1}, {1542, 2}, {2567, 3}, {2568, 1}, {2569, 0},
        {2570, 22}, {2571, 1}, {2828, 1}, {2829, 0}, {2830, 0}, {2831, 0},
    };
    for (const auto& [offset, value] : bytes)
        EXPECT_EQ(static_cast<unsigned char>(record[offset]), value) << offset;

    // Decoding the same bytes must give back an equal server, so the layout is checked in both
    // directions.
    const EntryFileRead read = decodeEntryFile(record);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(*read.server, distinctServer());
}

TEST(EntryFile, PasswordOnlyWhenAsked) {
    const std::string record = encodeEntryRecord(distinctServer(), false);
    // With the password left out, its slot's length byte is 0 and the decoded password is empty.
    EXPECT_EQ(record[1024], '\0');
    EXPECT_EQ(decodeEntryFile(record).server->Password, "");
}

TEST(EntryFile, LongTextsAreCutAt255BytesOnACharacterBoundary) {
    TSecureServer server = distinctServer();
    // The 254 bytes plus the two-byte character would need 256 bytes, one more than a slot's 255,
    // so the whole character is dropped rather than split, leaving 254.
    server.LongDesc = std::string(254, 'a') + "\xC3\xA4" + "tail"; // "ä" would end at byte 256
    server.Host = std::string(300, 'h');
    const std::string record = encodeEntryRecord(server, true);
    EXPECT_EQ(textAt(record, 2055), std::string(254, 'a'));
    // Plain one-byte text is simply cut at 255.
    EXPECT_EQ(textAt(record, 256), std::string(255, 'h'));
    EXPECT_EQ(textAt(record, 2311), "acct") << "a long text never spills into the next field";
}

TEST(EntryFile, SeveralRecordsTheLastWins) {
    TSecureServer first = distinctServer();
    TSecureServer second = distinctServer();
    second.ServerName = "second";
    second.Class = 1;
    // Two records back to back make 5664 bytes, a whole multiple of the record size, so both are
    // read and the second one's values are kept.
    const EntryFileRead read =
        decodeEntryFile(encodeEntryRecord(first, true) + encodeEntryRecord(second, true));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.server->ServerName, "second");
    EXPECT_EQ(read.server->Class, 1);
}

TEST(EntryFile, RefusesWhatIsNotAWholeRecordOfAKnownClass) {
    const std::string good = encodeEntryRecord(distinctServer(), true);
    std::string unknownClass = good;
    unknownClass[1542] = 7;
    // A file must be one or more whole records, and every record must have a known class, not only
    // the last one; each row must fail with a non-empty error.
    const std::pair<const char*, std::string> rows[] = {
        {"empty", ""},
        {"truncated", good.substr(0, 2831)},
        {"one byte", "x"},
        {"a record and a piece", good + good.substr(0, 100)},
        {"class 7", unknownClass},
        {"class 7 last", good + unknownClass},
    };
    for (const auto& [what, bytes] : rows) {
        SCOPED_TRACE(what);
        const EntryFileRead read = decodeEntryFile(bytes);
        EXPECT_FALSE(read.ok());
        EXPECT_FALSE(read.error.empty());
    }
}

TEST(EntryFile, Latin1TextsAndUnknownServerTypes) {
    std::string record = encodeEntryRecord(distinctServer(), true);
    // Setting the length byte to 3 and writing three bytes makes the name a single Latin-1 byte
    // between two ASCII ones, which the decoder returns in UTF-8 form.
    record[0] = 3;
    record.replace(1, 3, "G\xE4s"); // "Gäs" in Latin-1: three bytes
    // A server type the decoder does not know reads as 0 instead of failing the read.
    record[2570] = static_cast<char>(200);
    const EntryFileRead read = decodeEntryFile(record);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.server->ServerName, "G\xC3\xA4s");
    EXPECT_EQ(read.server->ServerType, 0);
}

TEST(EntryFile, ExportWithPasswordIsPrivateAndImportsBack) {
    TempFolder folder;
    const auto path = folder.path() / "entry.cfe";
    // The file already exists with mode 0644, so the checks below show that exporting with a
    // password sets an existing file to 0600 and replaces its contents with exactly one record.
    writeFile(path, "old contents");
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(exportEntryFile(path, distinctServer(), true), "");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(path).size(), 2832u);
    const EntryFileRead read = importEntryFile(path);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.server->Password, "pw");

    // A file that does not exist gives a failed read, not an empty server.
    EXPECT_FALSE(importEntryFile(folder.path() / "missing.cfe").ok());
}

// The record has no field for FTP over TLS: exporting leaves it out, and an imported entry starts
// at "never", as an entry stored before TLS existed reads.
TEST(EntryFile, TheTlsModeStaysOutOfTheRecord) {
    TSecureServer plain = distinctServer();
    plain.Class = 1;
    TSecureServer required = plain;
    required.TlsMode = 2;
    const std::string record = encodeEntryRecord(required, true);
    // TlsMode 2 and the default encode to identical bytes.
    EXPECT_EQ(record, encodeEntryRecord(plain, true));

    TempFolder folder;
    velmora::platform::RegistryStore store;
    ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    velmora::platform::NoKeyring noKeyring;
    const PasswordPolicy passwords{noKeyring, ScrambleConstants{}};
    writeFile(folder.path() / "tls.cfe", record);
    const ImportedEntry imported = importServer(store, folder.path() / "tls.cfe", passwords);
    ASSERT_TRUE(imported.ok()) << imported.error;
    // Class 1 sends the entry to the Ftp branch, where its TlsMode reads as 0.
    EXPECT_EQ(readServer(store, ServerBranch::Ftp, imported.name, passwords).server.TlsMode, 0);
}

TEST(EntryFile, ImportWritesIntoTheBranchOfItsClassUnderAFreeName) {
    TempFolder folder;
    velmora::platform::RegistryStore store;
    ASSERT_TRUE(store.open(folder.path() / "registry.db").ok());
    velmora::platform::NoKeyring noKeyring;
    const PasswordPolicy passwords{noKeyring, ScrambleConstants{}};

    TSecureServer ftp = distinctServer();
    ftp.Class = 1;
    const auto good = folder.path() / "good.cfe";
    ASSERT_EQ(exportEntryFile(good, ftp, true), "");
    // Importing the same file three times keeps the first name and then appends (1) and (2), so no
    // earlier entry is overwritten.
    for (const char* expected : {"name", "name(1)", "name(2)"}) {
        const ImportedEntry imported = importServer(store, good, passwords);
        ASSERT_TRUE(imported.ok()) << imported.error;
        EXPECT_EQ(imported.branch, ServerBranch::Ftp);
        EXPECT_EQ(imported.name, expected);
    }
    const ServerRead read = readServer(store, ServerBranch::Ftp, "name(2)", passwords);
    EXPECT_EQ(read.server.Host, "host.example");
    // The password passes through the record and through the PasswordPolicy with no keyring, and
    // it reads back in plain form.
    EXPECT_EQ(read.server.Password, "pw");

    // Refused files write nothing: no other key appears anywhere.
    std::string unknownClass = encodeEntryRecord(ftp, true);
    unknownClass[1542] = 7;
    TSecureServer nested = ftp;
    // A backslash in the name would make a nested key path, so this file is refused as well.
    nested.ServerName = "a\\b";
    const std::pair<const char*, std::string> refused[] = {
        {"truncated.cfe", encodeEntryRecord(ftp, true).substr(0, 2000)},
        {"class7.cfe", unknownClass},
        {"empty.cfe", ""},
        {"nested.cfe", encodeEntryRecord(nested, true)},
    };
    for (const auto& [file, bytes] : refused) {
        SCOPED_TRACE(file);
        writeFile(folder.path() / file, bytes);
        const ImportedEntry imported = importServer(store, folder.path() / file, passwords);
        EXPECT_FALSE(imported.ok());
        EXPECT_FALSE(imported.error.empty());
        // After each refused import the Servers key still has three subkeys, and neither the Ssh
        // nor the WebDav branch key has been created.
        EXPECT_EQ(store.subKeys("\\Software\\Wendlow\\Corvani\\Servers")->size(), 3u);
        EXPECT_FALSE(store.keyExists(branchKey(ServerBranch::Ssh)));
        EXPECT_FALSE(store.keyExists(branchKey(ServerBranch::WebDav)));
    }
}

} // namespace
