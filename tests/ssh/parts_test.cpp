/*
 * Checks smaller pieces of the SSH client one function at a time. Listing lines are read back
 * through the FTP listing parser, known host keys are kept in a registry file, batch-script lines
 * are split into command and argument, and a size is taken from an SCP file line. The inputs are
 * fixed, including the current time, so the results do not depend on the clock.
 */
#include "ftp/listing/list_parser.hpp"
#include "ssh/batch_script.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/listing.hpp"
#include "ssh/reporter.hpp"
#include "ssh/scp.hpp"
#include "stores/registry_keys.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::ssh {
namespace {

// Every line we write must come back through the explorer's parser with the same facts.
TEST(LongListingLine, ReadBackByTheListingParser) {
    // With now fixed, the dates written into each line, and whether they show a time or a year,
    // are the same on every run.
    const std::time_t now = 1700000000;
    // Special mode bits show in the permission column: 01777 ends in t, and 04755 has s in the
    // owner's execute place. The cases also cover a size above 32 bits, a long owner name, a link,
    // and a name with blanks and non-ASCII characters.
    const struct {
        RemoteEntry entry;
        std::string permissions;
        bool directory;
        bool link;
    } cases[] = {
        {{"plain file.txt", S_IFREG | 0644, 12345, now - 3600, "alice", "staff", ""},
         "-rw-r--r--",
         false,
         false},
        {{"folder", S_IFDIR | 0755, 4096, now - 400 * 24 * 3600, "0", "0", ""}, "drwxr-xr-x", true, false},
        {{"sticky", S_IFDIR | 01777, 4096, now, "root", "root", ""}, "drwxrwxrwt", true, false},
        {{"setuid", S_IFREG | 04755, 1, now, "a-very-long-owner-name", "g", ""}, "-rwsr-xr-x", false, false},
        {{"big", S_IFREG | 0600, 5000000000ULL, now, "u", "g", ""}, "-rw-------", false, false},
        {{"link", S_IFLNK | 0777, 7, now, "u", "g", "target dir"}, "lrwxrwxrwx", false, true},
        {{"Grüße ü", S_IFREG | 0644, 0, now, "u", "g", ""}, "-rw-r--r--", false, false},
    };
    for (const auto& test : cases) {
        const std::string line = longListingLine(test.entry, now);
        ftp::ListingParser parser;
        const auto parsed = parser.ParseListLine(ftp::TMFtpServerType::ftpstUNIX, line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->Name(), test.entry.name) << line;
        EXPECT_EQ(parsed->SizeValue(), test.entry.size) << line;
        EXPECT_EQ(line.substr(0, 10), test.permissions);
        // For a link only the target is checked, within what Link() returns; every other entry has
        // its directory flag checked.
        EXPECT_EQ(parsed->IsLink, test.link) << line;
        if (!test.link)
            EXPECT_EQ(parsed->IsDirectory, test.directory) << line;
        else
            EXPECT_NE(parsed->Link().find(test.entry.linkTarget), std::string::npos) << line;
    }
}

TEST(LongListingLine, RecentDatesShowTheTimeOlderOnesTheYear) {
    const std::time_t now = 1700000000;
    RemoteEntry entry{"f", S_IFREG | 0644, 1, now - 3600, "u", "g", ""};
    // An hour-old entry shows a time, so its line holds a colon; an entry a year older shows the
    // year instead.
    const std::string recent = longListingLine(entry, now);
    EXPECT_NE(recent.find(':'), std::string::npos) << recent;
    entry.modified = now - 365LL * 24 * 3600;
    const std::string old = longListingLine(entry, now);
    EXPECT_EQ(old.find(':'), std::string::npos) << old;
    EXPECT_NE(old.find(" 2022 f"), std::string::npos) << old;
}

TEST(KnownHostsStore, OneValuePerServerUnderTheSharedKey) {
    velmora::testing::TempFolder folder;
    const auto file = folder.path() / "registry.db";
    const HostKey key{"ssh-ed25519", "SHA256:abc"};
    {
        // KnownHosts exists only in this block, so it is destroyed before RegistryStore opens the
        // same file.
        KnownHosts known(file);
        ASSERT_TRUE(known.error().empty()) << known.error();
        EXPECT_EQ(known.check("example.org", 22, key), HostKeyState::New);
        ASSERT_TRUE(known.remember("example.org", 22, key).ok());
        EXPECT_EQ(known.check("example.org", 22, key), HostKeyState::Known);
        EXPECT_EQ(known.check("example.org", 2222, key), HostKeyState::New)
            << "another port is another server";
        // A different fingerprint or a different key type for the same server both count as
        // Changed.
        EXPECT_EQ(known.check("example.org", 22, {"ssh-ed25519", "SHA256:abd"}), HostKeyState::Changed);
        EXPECT_EQ(known.check("example.org", 22, {"ssh-rsa", "SHA256:abc"}), HostKeyState::Changed);
    }
    platform::RegistryStore store;
    ASSERT_TRUE(store.open(file).ok());
    // The value is named host:port and holds the key type and fingerprint, separated by a blank.
    EXPECT_EQ(store.readText("\\Software\\Brastel\\Quorvex\\SshHostKeys", "example.org:22"),
              "ssh-ed25519 SHA256:abc");
    // The explorer's "remove keys" deletes the key: every server is new again.
    ASSERT_TRUE(store.deleteKey(stores::kHostKeysKey).ok());
    EXPECT_EQ(KnownHosts(file).check("example.org", 22, key), HostKeyState::New);
}

TEST(KnownHostsStore, AnIpv6AddressIsNamedInBrackets) {
    EXPECT_EQ(hostKeyValueName("example.org", 22), "example.org:22");
    // The brackets mark where an IPv6 address ends, so the port that follows cannot be read as
    // part of it.
    EXPECT_EQ(hostKeyValueName("::1", 2222), "[::1]:2222");
    EXPECT_NE(hostKeyValueName("::1", 22), hostKeyValueName("::1:22", 22))
        << "an address and its port cannot run into another address";
}

// A store that cannot be read tells nothing about a key: neither new nor changed.
TEST(KnownHostsStore, AnUnreadableStoreIsNeverTakenAsEmpty) {
    const HostKey key{"ssh-ed25519", "SHA256:abc"};
    // One case puts 4096 bytes of x in place of the registry file, the other a folder at its path.
    const struct {
        std::string name;
        void (*make)(const std::filesystem::path& file);
    } cases[] = {
        {"not a registry",
         [](const std::filesystem::path& file) {
             velmora::testing::writeFile(file, std::string(4096, 'x'));
         }},
        {"a folder in its place",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directory(file);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        velmora::testing::TempFolder folder;
        const auto file = folder.path() / "registry.db";
        test.make(file);
        KnownHosts known(file);
        // check gives Unreadable rather than New, and remember fails as well.
        EXPECT_EQ(known.check("example.org", 22, key), HostKeyState::Unreadable);
        EXPECT_FALSE(known.error().empty());
        EXPECT_FALSE(known.remember("example.org", 22, key).ok());
    }
}

// The lines of exec.bat as the explorer writes them: names with blanks in quotes, other names as
// they are, quotes inside a name included.
TEST(BatchScriptLine, CommandAndArgument) {
    // Blanks, tabs and a trailing CR around the line are dropped, and the command is the first
    // word. A quoted argument loses its quotes; an unquoted one is kept as written, inner quotes
    // included; a lone quote stays as the argument.
    const struct {
        std::string line;
        std::string command;
        std::string argument;
    } cases[] = {
        {"cd /\r", "cd", "/"},
        {"del \"a b.txt\"", "del", "a b.txt"},
        {"del it's \"x\".txt", "del", "it's \"x\".txt"},
        {"cd \"/srv/my files/\"", "cd", "/srv/my files/"},
        {"  rmdir\tname  ", "rmdir", "name"},
        {"quit", "quit", ""},
        {"del \"", "del", "\""},
    };
    for (const auto& test : cases) {
        const auto parsed = parseBatchLine(test.line);
        ASSERT_TRUE(parsed) << test.line;
        EXPECT_EQ(parsed->command, test.command) << test.line;
        EXPECT_EQ(parsed->argument, test.argument) << test.line;
    }
    // A line of white space alone gives no command.
    EXPECT_FALSE(parseBatchLine(" \t\r\n"));
}

TEST(ScpFileLine, SizeOnlyFromAWellFormedLine) {
    // Only a C line with a non-negative decimal size and a name gives a size, and 5000000000 needs
    // more than 32 bits. Directory and time lines, a missing size or name, and a number too large
    // for 64 bits give nothing.
    EXPECT_EQ(scpAnnouncedSize("C0644 12345 name with blanks"), 12345);
    EXPECT_EQ(scpAnnouncedSize("C0600 0 empty"), 0);
    EXPECT_EQ(scpAnnouncedSize("C0644 5000000000 big"), 5000000000LL);
    for (const std::string line : {"D0755 0 folder", "C0644 -1 x", "C0644 12x name", "C0644", "C0644 12",
                                   "T1 0 1 0", "", "C0644 99999999999999999999 x"})
        EXPECT_FALSE(scpAnnouncedSize(line)) << line;
}

} // namespace
} // namespace velmora::ssh
