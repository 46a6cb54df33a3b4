// pscp and psftp against OpenSSH's sshd on 127.0.0.1: host keys, listings, transfers, removal.

#include "ftp/listing/list_parser.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh_harness.hpp"
#include "stores/registry_keys.hpp"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace velmora::ssh::testing {
namespace {

class PscpTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The server is built inside the temporary instance
    // folder, so the folder is created first; both stay alive until TearDownTestSuite, and every
    // test of the suite talks to this one sshd.
    static void SetUpTestSuite() {
        instanceFolder_ = new velmora::testing::TempFolder("velmora-sshd");
        server_ = new SshServer(instanceFolder_->path() / "sshd");
    }
    // Deletes in the reverse order of creation, so the server goes before the folder it was made
    // in.
    static void TearDownTestSuite() {
        delete server_;
        delete instanceFolder_;
    }
    // Runs before each test body, so every test of the fixture first passes the shared server
    // through VELMORA_REQUIRE_SERVER.
    void SetUp() override { VELMORA_REQUIRE_SERVER(*server_); }

    // The only way for tests to reach the server, since server_ is private; the const reference
    // lets them read its port, user, key, login and fingerprint.
    static const SshServer& server() { return *server_; }

    // Arguments of a job with the server's login; new host keys accepted.
    static std::vector<std::string> job(std::vector<std::string> switches) {
        // Fixed switches first, then the caller's switches, then the server's login words last.
        // For example, job({"-ls", "-rdir", "/"}) gives "-acceptNewKey -fast -id 77 -batch -ls
        // -rdir /" followed by login(). Every job therefore accepts a new host key and runs with
        // -batch.
        std::vector<std::string> arguments = {"-acceptNewKey", "-fast", "-id", "77", "-batch"};
        const auto login = server().login();
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        arguments.insert(arguments.end(), login.begin(), login.end());
        return arguments;
    }

    // Per-test members: each test gets its own harness and its own temporary data folder, and
    // shares only the suite's server with other tests.
    ClientHarness harness_;
    velmora::testing::TempFolder data_{"velmora-ssh-data"};

private:
    // Both pointers are null until SetUpTestSuite runs and are deleted in TearDownTestSuite.
    static velmora::testing::TempFolder* instanceFolder_;
    static SshServer* server_;
};

// Out-of-class definitions of the static members, starting as null.
velmora::testing::TempFolder* PscpTest::instanceFolder_ = nullptr;
SshServer* PscpTest::server_ = nullptr;

// A tree with the names that tend to break quoting, an empty folder, a bigger file and a link
// that leads out of the tree.
void makeHostileTree(const std::filesystem::path& root) {
    // One file of 6 bytes at the top. Two more go under "with blank": "blank\n" (6 bytes) and
    // "quotes\n" (7 bytes), the latter in a folder with an apostrophe and under a name with double
    // quotes.
    makeFile(root / "plain.txt", "plain\n");
    makeFile(root / "with blank" / "inner file.txt", "blank\n");
    makeFile(root / "with blank" / "it's" / "say \"hi\".txt", "quotes\n");
    // The bigger file holds 3 * 1024 * 1024 + 17 = 3145745 bytes. The download test adds this size
    // to 6 + 6 + 7 for its expected WM_SSH_SIZE_TOTAL.
    makeFile(root / "Grüße" / "ünï cødé.bin", randomBytes(3 * 1024 * 1024 + 17, 7));
    std::filesystem::create_directories(root / "empty folder");
    // An absolute link to /etc: following it would copy files from outside the tree, so the
    // download test expects it to be reported and left out.
    std::filesystem::create_symlink("/etc", root / "with blank" / "outside");
}

TEST_F(PscpTest, HostKeysNewKnownAndChanged) {
    // No -acceptNewKey and no -id 77 here, unlike job(), so the first run meets an unknown key
    // with the default answer, which is a refusal.
    const std::vector<std::string> listing = {"-fast", "-id", "5", "-batch", "-ls", "-rdir", "/"};
    auto arguments = listing;
    const auto login = server().login();
    arguments.insert(arguments.end(), login.begin(), login.end());
    // The registry value name is built from the host and the numeric port; the port string is
    // parsed with stoi and narrowed to 16 bits, e.g. "2222" becomes 2222.
    const std::string valueName =
        hostKeyValueName("127.0.0.1", static_cast<std::uint16_t>(std::stoi(server().port())));

    // Unknown: reported with its fingerprint and refused.
    auto refused = harness_.run("pscp", arguments);
    // The expected sequence opens and closes with WM_SSH_CLIENT_ACTIVATED. The only
    // WM_STD_OUT_CHAR in it is the key report, because the refusal comes before any listing.
    EXPECT_EQ(refused.status, 1) << refused.dump();
    EXPECT_EQ(refused.names(),
              (std::vector<std::string>{"WM_SFTP_AVAILABLE", "WM_SSH_CLIENT_ACTIVATED", "WM_SSH_NEW_KEY",
                                        "WM_STD_OUT_CHAR", "WM_STD_ERR_CHAR", "WM_RET_ERR_CNT",
                                        "WM_SSH_CLIENT_ACTIVATED"}))
        << refused.dump();
    // The number after WM_SSH_NEW_KEY tells the outcome: 0 here for a refused key, 1 later for a
    // stored one.
    EXPECT_TRUE(refused.has("WM_SSH_NEW_KEY 0"));
    // Asserted rather than expected, because the next line indexes element 0.
    ASSERT_EQ(refused.withName("WM_STD_OUT_CHAR").size(), 1u);
    EXPECT_NE(refused.withName("WM_STD_OUT_CHAR")[0].find(server().fingerprint()), std::string::npos);
    EXPECT_NE(refused.withName("WM_STD_ERR_CHAR")[0].find("-acceptNewKey"), std::string::npos);
    // A refused key must leave no value in the host key store.
    EXPECT_FALSE(harness_.registry().readText(stores::kHostKeysKey, valueName));

    // Accepted: stored, and known from then on.
    auto accepted = listing;
    // Same listing with -acceptNewKey in front; the login words have to be appended again because
    // listing has none.
    accepted.insert(accepted.begin(), "-acceptNewKey");
    accepted.insert(accepted.end(), login.begin(), login.end());
    auto stored = harness_.run("pscp", accepted);
    EXPECT_EQ(stored.status, 0) << stored.dump();
    EXPECT_TRUE(stored.has("WM_SSH_NEW_KEY 1"));
    // The stored text is the key type, a blank and the server's fingerprint; the changed-key step
    // below writes its own text in this same form.
    EXPECT_EQ(harness_.registry().readText(stores::kHostKeysKey, valueName),
              "ssh-ed25519 " + server().fingerprint());
    // The unchanged arguments that were refused at first now succeed without either key message:
    // only the stored value has changed.
    auto known = harness_.run("pscp", arguments);
    EXPECT_EQ(known.status, 0) << known.dump();
    EXPECT_TRUE(known.withName("WM_SSH_NEW_KEY").empty());
    EXPECT_TRUE(known.withName("WM_SSH_DIFF_KEY").empty());

    // Changed: refused unless -acceptDiffKey, which stores the new key.
    ASSERT_TRUE(
        harness_.registry().writeText(stores::kHostKeysKey, valueName, "ssh-ed25519 SHA256:other").ok());
    // Without -acceptDiffKey the changed key is refused with WM_SSH_DIFF_KEY 0. The single
    // WM_STD_OUT_CHAR is the key report, so no listing followed. The stored value keeps the other
    // fingerprint.
    auto changed = harness_.run("pscp", arguments);
    EXPECT_EQ(changed.status, 1) << changed.dump();
    EXPECT_TRUE(changed.has("WM_SSH_DIFF_KEY 0")) << changed.dump();
    EXPECT_EQ(changed.withName("WM_STD_OUT_CHAR").size(), 1u) << "no listing after a refused key";
    EXPECT_EQ(harness_.registry().readText(stores::kHostKeysKey, valueName), "ssh-ed25519 SHA256:other");
    auto diffAccepted = arguments;
    // With -acceptDiffKey the run goes on, reports WM_SSH_DIFF_KEY 1 and writes the server's real
    // fingerprint back over the other one.
    diffAccepted.insert(diffAccepted.begin(), "-acceptDiffKey");
    auto replaced = harness_.run("pscp", diffAccepted);
    EXPECT_EQ(replaced.status, 0) << replaced.dump();
    EXPECT_TRUE(replaced.has("WM_SSH_DIFF_KEY 1"));
    EXPECT_EQ(harness_.registry().readText(stores::kHostKeysKey, valueName),
              "ssh-ed25519 " + server().fingerprint());
}

// A registry store that cannot be read refuses every key, whatever was accepted: a changed key
// would otherwise pass as a new one.
TEST_F(PscpTest, HostKeysRefusedWhenTheStoreCannotBeRead) {
    // Fills the store's file under the harness's scratch folder with 4096 'x' bytes. The test
    // depends on this being the file the programs open; the expectations require that its content
    // is not readable as the host key store.
    const auto registry = harness_.scratch() / "config" / "velmora" / "registry.db";
    std::filesystem::create_directories(registry.parent_path());
    velmora::testing::writeFile(registry, std::string(4096, 'x'));
    // job() adds -acceptNewKey, and -acceptDiffKey is added here as well: even with both switches
    // the key must be refused.
    auto arguments = job({"-acceptDiffKey", "-ls", "-rdir", "/"});
    const auto run = harness_.run("pscp", arguments);
    EXPECT_EQ(run.status, 1) << run.dump();
    // Exactly one error, which names the problem and shows the fingerprint, so the user can still
    // see which key was offered.
    const auto errors = run.withName("WM_STD_ERR_CHAR");
    ASSERT_EQ(errors.size(), 1u) << run.dump();
    EXPECT_NE(errors[0].find("known host keys cannot be read"), std::string::npos) << run.dump();
    EXPECT_NE(errors[0].find(server().fingerprint()), std::string::npos) << run.dump();
    EXPECT_TRUE(run.withName("WM_SSH_NEW_KEY").empty()) << run.dump();
    // WM_LS_RET_ERR_CNT is sent only by a listing that ran, so its absence shows the refusal came
    // before any listing.
    EXPECT_TRUE(run.withName("WM_LS_RET_ERR_CNT").empty()) << "no listing: " << run.dump();
    // The refusal must not rewrite the unreadable store: the file must keep its 4096 'x' bytes.
    EXPECT_EQ(velmora::testing::readFile(registry), std::string(4096, 'x')) << "the store is left as it was";
}

TEST_F(PscpTest, ListingLinesReadBackByTheListingParser) {
    const auto root = data_.path() / "listed";
    // A 5-byte file with a blank, a subfolder with a blank, and a relative link to the file; the
    // parser must tell all three kinds apart.
    makeFile(root / "a b.txt", "12345");
    makeFile(root / "sub dir" / "x", "x");
    std::filesystem::create_symlink("a b.txt", root / "link");
    const auto run = harness_.run("pscp", job({"-ls", "-rdir", root.string()}));
    ASSERT_EQ(run.status, 0) << run.dump();
    // WM_SSH_DIRECTORY_CHANGED with the listed folder sits between the key report and the listing
    // output, and WM_LS_RET_ERR_CNT comes before the closing WM_SSH_CLIENT_ACTIVATED.
    EXPECT_EQ(run.names(),
              (std::vector<std::string>{"WM_SFTP_AVAILABLE", "WM_SSH_CLIENT_ACTIVATED", "WM_SSH_NEW_KEY",
                                        "WM_STD_OUT_CHAR", "WM_SSH_DIRECTORY_CHANGED", "WM_STD_OUT_CHAR",
                                        "WM_LS_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}))
        << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_DIRECTORY_CHANGED " + root.string()));
    ftp::ListingParser parser;
    std::map<std::string, ftp::MFtpFileInfo> entries;
    for (const auto& message : run.withName("WM_STD_OUT_CHAR")) {
        // substr(16) drops "WM_STD_OUT_CHAR " (15 characters and the blank) so that only the text
        // goes to the parser. Lines the parser does not accept give no entry, and a repeated name
        // keeps its last parse.
        if (auto entry = parser.ParseListLine(ftp::TMFtpServerType::ftpstUNIX, message.substr(16)))
            entries[entry->Name()] = *entry;
    }
    // Exactly the file, the folder and the link; any other accepted line would change the count.
    ASSERT_EQ(entries.size(), 3u) << run.dump();
    EXPECT_EQ(entries["a b.txt"].SizeValue(), 5u);
    EXPECT_FALSE(entries["a b.txt"].IsDirectory);
    EXPECT_TRUE(entries["sub dir"].IsDirectory);
    EXPECT_TRUE(entries["link"].IsLink);
    // The parsed link target must contain the name the link points to.
    EXPECT_NE(entries["link"].Link().find("a b.txt"), std::string::npos);
}

// Over SFTP, and with -scp over SCP (the remote paths then pass through the server's shell).
TEST_F(PscpTest, RecursiveDownloadAndUploadKeepEveryByte) {
    const auto remote = data_.path() / "remote";
    makeHostileTree(remote);
    // The object list for the download: names relative to -rdir, one per line, written to file.lst
    // in the harness's bin folder. The upload below takes its objects from -listfile instead.
    velmora::testing::writeFile(harness_.bin() / "file.lst", "plain.txt\nwith blank\nGrüße\nempty folder\n");
    // The "-sftp" string is only a label: withTransport puts -scp in front for SCP and passes
    // nothing extra for SFTP.
    for (const std::string transport : {"-sftp", "-scp"}) {
        SCOPED_TRACE(transport);
        auto withTransport = [&](std::vector<std::string> switches) {
            if (transport == "-scp")
                switches.insert(switches.begin(), "-scp");
            return job(switches);
        };
        // Each transport downloads into its own folder, whose name has a blank, so the two
        // iterations do not see each other's files.
        const auto local = data_.path() / ("local dir " + transport);
        const auto down = harness_.run(
            "pscp", withTransport({"-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()}));
        ASSERT_EQ(down.status, 0) << down.dump();

        // The expected tree is the remote tree without the link; the upload later has to rebuild
        // this same tree.
        auto expected = treeOf(remote);
        expected.erase("with blank/outside"); // links are not followed
        EXPECT_EQ(treeOf(local), expected);
        EXPECT_TRUE(
            down.has("WM_STD_OUT_CHAR Link not followed: " + (remote / "with blank" / "outside").string()));
        // Four files: plain.txt, inner file.txt, say "hi".txt and ünï cødé.bin. The link and the
        // empty folder do not count.
        EXPECT_TRUE(down.has("WM_SSH_FILES_TOTAL 4")) << down.dump();
        // 6 + 6 + 7 + 3145745 = 3145764 bytes, the sum of the four files' sizes.
        EXPECT_TRUE(down.has("WM_SSH_SIZE_TOTAL " + std::to_string(6 + 6 + 7 + 3 * 1024 * 1024 + 17)));

        // The catalogue's order: totals, then per file its name, size and the statistics.
        const auto names = down.names();
        const std::vector<std::string> opening = {"WM_SSH_FILES_TOTAL", "WM_SSH_SIZE_TOTAL",
                                                  "WM_SSH_DIRS_TOTAL", "WM_SSH_CREATE_DIRS"};
        // The four opening messages must follow one another directly, starting at the first
        // WM_SSH_FILES_TOTAL; the assert keeps std::equal from starting at names.end().
        const auto first = std::find(names.begin(), names.end(), "WM_SSH_FILES_TOTAL");
        ASSERT_NE(first, names.end());
        EXPECT_TRUE(std::equal(opening.begin(), opening.end(), first));
        const std::vector<std::string> perFile = {"WM_STATS_CHAR",    "WM_STATS_SIZE",    "WM_STATS_DONE",
                                                  "WM_STATS_PERCENT", "WM_STATS_ELAPSED", "WM_STATS_RATEBS",
                                                  "WM_STATS_ETA"};
        // Finds the big file's WM_STATS_CHAR. Each of the next six messages must begin with the
        // next statistics name in perFile, so the seven form an unbroken block.
        const auto big = std::find(down.messages.begin(), down.messages.end(), "WM_STATS_CHAR ünï cødé.bin");
        ASSERT_NE(big, down.messages.end());
        for (std::size_t i = 0; i < perFile.size(); ++i)
            EXPECT_EQ(big[static_cast<std::ptrdiff_t>(i)].substr(0, perFile[i].size()), perFile[i]);
        // WM_STATS_DONE must reach the full byte count, 3145745, and WM_STATS_PERCENT must reach
        // 100.
        EXPECT_TRUE(down.has("WM_STATS_DONE " + std::to_string(3 * 1024 * 1024 + 17)));
        EXPECT_TRUE(down.has("WM_STATS_PERCENT 100"));
        // The run ends with the error count and then WM_SSH_CLIENT_ACTIVATED carrying 0, as the
        // refused and failing runs elsewhere in this file do too.
        EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                  (std::vector<std::string>{"WM_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}));
        EXPECT_EQ(down.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");

        // Upload the downloaded tree into a new folder: the objects come from -listfile this time.
        const auto target = data_.path() / ("uploaded " + transport);
        std::filesystem::create_directories(target);
        // The list file's own name has a blank, and it holds absolute local paths: the downloaded
        // objects, in the order that file.lst named them.
        const auto list = data_.path() / "job 1.lst";
        velmora::testing::writeFile(
            list, (local / "plain.txt").string() + "\n" + (local / "with blank").string() + "\n" +
                      (local / "Grüße").string() + "\n" + (local / "empty folder").string() + "\n");
        const auto up = harness_.run(
            "pscp", withTransport({"-upl", "-r", "-listfile", list.string(), "-rdir", target.string()}));
        ASSERT_EQ(up.status, 0) << up.dump();
        // Uploading the downloaded tree must give the expected tree again, so every byte and name
        // survives the round trip for both transports.
        EXPECT_EQ(treeOf(target), expected);
        EXPECT_TRUE(up.has("WM_SSH_FILES_TOTAL 4")) << up.dump();
        EXPECT_EQ(up.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
    }
}

TEST_F(PscpTest, PreservedTimesAndSynchronisation) {
    const auto remote = data_.path() / "remote";
    makeFile(remote / "old.txt", "old");
    makeFile(remote / "same.txt", "same");
    // Access and modification times are both set to 1000000000 seconds after the epoch, so a
    // preserved time is easy to check.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (remote / "old.txt").c_str(), times, 0), 0);
    velmora::testing::writeFile(harness_.bin() / "file.lst", "old.txt\nsame.txt\n");
    const auto local = data_.path() / "local";
    // -pr keeps the remote modification time, so the local old.txt must end up with mtime
    // 1000000000 too.
    const auto first =
        harness_.run("pscp", job({"-pr", "-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()}));
    ASSERT_EQ(first.status, 0) << first.dump();
    EXPECT_EQ(sha256(local / "old.txt"), sha256(remote / "old.txt"));
    EXPECT_EQ(sha256(local / "same.txt"), sha256(remote / "same.txt"));
    struct stat info {};
    ASSERT_EQ(::stat((local / "old.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1000000000);

    // Level 2 fetches missing files only: the changed remote file stays as it was here.
    makeFile(remote / "same.txt", "changed");
    makeFile(remote / "new.txt", "new");
    velmora::testing::writeFile(harness_.bin() / "file.lst", "old.txt\nsame.txt\nnew.txt\n");
    // Level 2 transfers new.txt only. same.txt keeps its old local content and is reported as
    // "Same version", although its remote size now differs.
    const auto second = harness_.run(
        "pscp", job({"-s", "2", "-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()}));
    ASSERT_EQ(second.status, 0) << second.dump();
    EXPECT_EQ(velmora::testing::readFile(local / "same.txt"), "same");
    EXPECT_EQ(sha256(local / "new.txt"), sha256(remote / "new.txt"));
    EXPECT_TRUE(second.has("WM_STD_OUT_CHAR Same version: " + (remote / "same.txt").string()))
        << second.dump();
    // Level 1 fetches what differs.
    const auto third = harness_.run(
        "pscp", job({"-s", "1", "-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()}));
    ASSERT_EQ(third.status, 0) << third.dump();
    EXPECT_EQ(sha256(local / "same.txt"), sha256(remote / "same.txt"));
    EXPECT_EQ(third.withName("WM_STATS_CHAR"), (std::vector<std::string>{"WM_STATS_CHAR same.txt"}));
}

// A "\" is an ordinary character of a name here: such a file arrives under its own name, over SFTP
// and over SCP (where the path passes through the server's shell).
TEST_F(PscpTest, HostileNamesAndDepthStayContained) {
    const auto remote = data_.path() / "remote";
    makeFile(remote / "box" / "ok.txt", "ok");
    // A name with a backslash, and below a name with a line break that must not be created
    // locally.
    makeFile(remote / "box" / "back\\slash", "a backslash");
    makeFile(remote / "box" / "line\nbreak", "no");
    std::filesystem::path deep = remote / "deep";
    // Seventy nested folders named "d", deeper than the transfer accepts; bottom.txt must not
    // arrive.
    for (int level = 0; level < 70; ++level)
        deep /= "d";
    makeFile(deep / "bottom.txt", "deep");
    velmora::testing::writeFile(harness_.bin() / "file.lst", "box\ndeep\n");
    for (const std::string transport : {"-sftp", "-scp"}) {
        SCOPED_TRACE(transport);
        const auto local = data_.path() / ("local" + transport);
        std::vector<std::string> switches = {"-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()};
        if (transport == "-scp")
            switches.insert(switches.begin(), "-scp");
        const auto run = harness_.run("pscp", job(switches));
        // Status 1 comes from the two refused objects, yet the acceptable files still arrive.
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_EQ(sha256(local / "box" / "ok.txt"), sha256(remote / "box" / "ok.txt"));
        EXPECT_EQ(velmora::testing::readFile(local / "box" / "back\\slash"), "a backslash") << run.dump();
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(local / "box"))
            names.insert(entry.path().filename().string());
        // Only two names in the local box: the file whose name has a line break is absent, not
        // created under another name.
        EXPECT_EQ(names, (std::set<std::string>{"back\\slash", "ok.txt"}));
        const auto errors = run.withName("WM_STD_ERR_CHAR");
        // The two errors come in this order: the line-break name first, then the folder that is
        // too deep.
        ASSERT_EQ(errors.size(), 2u) << run.dump();
        EXPECT_NE(errors[0].find("line"), std::string::npos) << run.dump();
        EXPECT_NE(errors[1].find("Folder too deep"), std::string::npos) << run.dump();
        // Maps the remote path of the deepest folder onto the local folder by swapping the remote
        // prefix for the local one; that path must not exist.
        EXPECT_FALSE(
            std::filesystem::exists(deep.string().replace(0, remote.string().size(), local.string())));
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
    }
}

// A relative -ldir is taken from the current folder (the harness runs the programs in its scratch
// folder), and a byte order mark that an editor put at the start of a list file is not part of
// the first name; nor of the first line of a psftp batch file.
TEST_F(PscpTest, RelativeLocalFolderAndByteOrderMarks) {
    const auto remote = data_.path() / "remote";
    makeFile(remote / "first.txt", "1");
    makeFile(remote / "second.txt", "2");
    const std::string byteOrderMark = "\xEF\xBB\xBF";
    // The list file starts with a byte order mark and ends its lines with CR LF.
    // WM_SSH_FILES_TOTAL 2 and both files arriving show that neither became part of a name.
    velmora::testing::writeFile(harness_.bin() / "file.lst", byteOrderMark + "first.txt\r\nsecond.txt\r\n");
    const auto run = harness_.run("pscp", job({"-dnl", "-ldir", "downloads/here", "-rdir", remote.string()}));
    EXPECT_EQ(run.status, 0) << run.dump();
    // The relative -ldir is resolved under the harness's scratch folder, which is where the
    // downloads are read back.
    const auto local = harness_.scratch() / "downloads" / "here";
    EXPECT_EQ(velmora::testing::readFile(local / "first.txt"), "1") << run.dump();
    EXPECT_EQ(velmora::testing::readFile(local / "second.txt"), "2") << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_FILES_TOTAL 2")) << run.dump();

    // The batch file also starts with the mark and uses CR LF lines; the first command, cd, must
    // still work, or del would act in another folder.
    velmora::testing::writeFile(harness_.bin() / "exec.bat",
                                byteOrderMark + "cd " + remote.string() + "\r\ndel first.txt\r\nquit\r\n");
    const auto batch =
        harness_.run("psftp", {"-P", server().port(), "-batch", "-i", server().key(), "-l", server().user(),
                               "127.0.0.1", "-b", (harness_.bin() / "exec.bat").string()});
    EXPECT_EQ(batch.status, 0) << batch.dump();
    EXPECT_FALSE(std::filesystem::exists(remote / "first.txt")) << batch.dump();
    EXPECT_TRUE(std::filesystem::exists(remote / "second.txt"));
}

// A download over a private file leaves it private, a new file gets the usual mode under the umask, a
// name as long as a file name may be still downloads, and nothing is left beside them; over SFTP and SCP.
TEST_F(PscpTest, ADownloadKeepsTheModeOfTheFileItReplaces) {
    const auto remote = data_.path() / "remote";
    // 250 characters, a name close to the usual 255-byte limit of a file name, so a longer
    // temporary name beside it could not fit.
    const std::string longName(250, 'n');
    for (const std::string& name : {std::string("private.txt"), std::string("new.txt"), longName})
        makeFile(remote / name, "from the server");
    velmora::testing::writeFile(harness_.bin() / "file.lst", "private.txt\nnew.txt\n" + longName + "\n");
    for (const bool scp : {false, true}) {
        SCOPED_TRACE(scp ? "scp" : "sftp");
        const auto local = data_.path() / (scp ? "local-scp" : "local-sftp");
        std::filesystem::create_directories(local);
        // The local file to be replaced has mode 0600; after the download it must still have 0600,
        // with the server's content.
        velmora::testing::writeFile(local / "private.txt", "old secret");
        ASSERT_EQ(::chmod((local / "private.txt").c_str(), 0600), 0);
        std::vector<std::string> arguments = {"-dnl", "-ldir", local.string(), "-rdir", remote.string()};
        if (scp)
            arguments.push_back("-scp");
        // umask is per process and is inherited by processes started after it is set. Setting it
        // around run gives pscp 022, so a new file is expected to have 0666 without the 022 bits,
        // 0644; the old mask is restored at once.
        const mode_t previous = ::umask(022);
        const auto run = harness_.run("pscp", job(arguments));
        ::umask(previous);
        ASSERT_EQ(run.status, 0) << run.dump();
        struct stat info {};
        ASSERT_EQ(::stat((local / "private.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat((local / "new.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        EXPECT_EQ(velmora::testing::readFile(local / "private.txt"), "from the server");
        EXPECT_EQ(velmora::testing::readFile(local / longName), "from the server");
        // Exactly three entries: the three downloads, with no temporary or partial file beside
        // them.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(local))
            ++entries;
        EXPECT_EQ(entries, 3u) << "something was left beside the downloads";
    }
}

// A list file that cannot be read is an error, not a job without objects.
TEST_F(PscpTest, AMissingListFileIsAnError) {
    const auto missing = data_.path() / "no such.lst";
    // Each job switch that reads a list file must fail with status 1, name the missing file, and
    // still end with WM_SSH_CLIENT_ACTIVATED 0.
    for (const std::string jobSwitch : {"-dnl", "-upl", "-remove"}) {
        SCOPED_TRACE(jobSwitch);
        const auto run =
            harness_.run("pscp", job({jobSwitch, "-ldir", (data_.path() / "local").string(), "-listfile",
                                      missing.string(), "-rdir", data_.path().string()}));
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Cannot read the list file " + missing.string())) << run.dump();
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
    }
}

// A console user without -gui gets the listing on standard output; a refused password shows up
// nowhere, neither in messages nor in output.
TEST_F(PscpTest, ConsoleListingAndNoPasswordInAnyText) {
    const auto root = data_.path() / "listed";
    makeFile(root / "only.txt", "1");
    ClientHarness::RunOptions console;
    // Without a window the listing goes to standard output, where each line ends with the entry's
    // name after a blank.
    console.withWindow = false;
    const auto listed = harness_.run("pscp", job({"-ls", "-rdir", root.string()}), console);
    ASSERT_EQ(listed.status, 0) << listed.dump();
    EXPECT_NE(listed.output.find(" only.txt\n"), std::string::npos) << listed.dump();

    // The password contains a blank, so a leak shows up even if it was split at the blank.
    const std::string password = "pass word-7f3a";
    const std::vector<std::string> arguments = {"-acceptNewKey", "-fast", "-ls",           "-pw",
                                                password,        "-P",    server().port(), "-l",
                                                "nobody-here",   "-host", "127.0.0.1"};
    // Both with and without a window the login must be refused. "Access denied" is looked for in
    // the errors and in the dump, since a window run may carry it in messages. The password must
    // appear in neither.
    for (const bool withWindow : {true, false}) {
        ClientHarness::RunOptions options;
        options.withWindow = withWindow;
        const auto refused = harness_.run("pscp", arguments, options);
        EXPECT_EQ(refused.status, 1) << refused.dump();
        EXPECT_NE((refused.errors + refused.dump()).find("Access denied"), std::string::npos)
            << refused.dump();
        EXPECT_EQ(refused.dump().find(password), std::string::npos) << refused.dump();
    }
}

// The password from -pw, else -pwfile, else VELMORA_PASSWORD (the explorer's way).
TEST_F(PscpTest, PasswordLogins) {
    // The server reports a password only when it can offer password logins; an empty value skips
    // the test.
    const std::string password = server().value("PASSWORD");
    if (password.empty())
        GTEST_SKIP() << "the server offers password logins only when started by root";
    const auto passwordFile = data_.path() / "password";
    // The file ends with a line break, and the -pwfile case must still log in, so that break is
    // not part of the password.
    velmora::testing::writeFile(passwordFile, password + "\n");
    const std::vector<std::string> base = {"-acceptNewKey",
                                           "-fast",
                                           "-batch",
                                           "-ls",
                                           "-rdir",
                                           "/",
                                           "-P",
                                           server().port(),
                                           "-l",
                                           server().value("PASSWORD_USER"),
                                           "-host",
                                           "127.0.0.1"};
    // The cases fix the order of precedence. A wrong -pw fails although -pwfile is right, so -pw
    // wins. A wrong VELMORA_PASSWORD does not spoil a right -pwfile, so the file wins over the
    // environment. With none of them the login fails.
    const struct {
        std::string name;
        std::vector<std::string> extra;
        std::string before;
        int status;
    } cases[] = {
        {"-pw", {"-pw", password}, "", 0},
        {"-pwfile", {"-pwfile", passwordFile.string()}, "", 0},
        {"-pw before -pwfile", {"-pw", "wrong", "-pwfile", passwordFile.string()}, "", 1},
        {"environment",
         {},
         "export VELMORA_PASSWORD=\"$(cat " + shellQuoted(passwordFile.string()) + ")\";",
         0},
        {"-pwfile before the environment",
         {"-pwfile", passwordFile.string()},
         "export VELMORA_PASSWORD=wrong;",
         0},
        {"none", {}, "", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto arguments = base;
        arguments.insert(arguments.end(), test.extra.begin(), test.extra.end());
        ClientHarness::RunOptions options;
        // before is shell text run ahead of the program; the environment case uses it to export
        // VELMORA_PASSWORD read from the password file.
        options.before = test.before;
        const auto run = harness_.run("pscp", arguments, options);
        EXPECT_EQ(run.status, test.status) << run.dump();
        // WM_LS_RET_ERR_CNT 0 must appear exactly when the login succeeded.
        EXPECT_EQ(run.has("WM_LS_RET_ERR_CNT 0"), test.status == 0) << run.dump();
        EXPECT_EQ(run.dump().find(password), std::string::npos);
    }
}

TEST_F(PscpTest, RemovalListsThenThePsftpBatch) {
    const auto remote = data_.path() / "remote";
    makeFile(remote / "top.txt", "1");
    makeFile(remote / "tree" / "a b.txt", "2");
    makeFile(remote / "tree" / "sub" / "c.txt", "3");
    std::filesystem::create_directories(remote / "tree" / "empty");
    makeFile(remote / "kept.txt", "stays");
    // The objects to remove: one file and one folder; kept.txt is not named and must survive
    // everything below.
    velmora::testing::writeFile(harness_.bin() / "file.lst", "top.txt\ntree\n");
    const auto collect = harness_.run("pscp", job({"-remove", "-r", "-rdir", remote.string()}));
    ASSERT_EQ(collect.status, 0) << collect.dump();
    const std::string r = remote.string();
    // files.txt lists every file under the objects as an absolute path. dirs.txt lists folders
    // deepest first (tree/empty, tree/sub, then tree), so each rmdir in that order meets a folder
    // that is already empty.
    EXPECT_EQ(velmora::testing::readFile(harness_.bin() / "files.txt"),
              r + "/top.txt\n" + r + "/tree/a b.txt\n" + r + "/tree/sub/c.txt\n");
    EXPECT_EQ(velmora::testing::readFile(harness_.bin() / "dirs.txt"),
              r + "/tree/empty\n" + r + "/tree/sub\n" + r + "/tree\n");
    // Files and folders are announced one message each while they are collected. FILES_TOTAL
    // counts the three files, and FILES_READY 1 marks the collecting run, while the psftp batch
    // ends with FILES_READY 0.
    EXPECT_EQ(collect.names(), (std::vector<std::string>{
                                   "WM_SFTP_AVAILABLE", "WM_SSH_CLIENT_ACTIVATED", "WM_SSH_NEW_KEY",
                                   "WM_STD_OUT_CHAR", "WM_FILE_ADDED", "WM_DIRECTORY_ADDED", "WM_FILE_ADDED",
                                   "WM_DIRECTORY_ADDED", "WM_FILE_ADDED", "WM_SSH_FILES_TOTAL",
                                   "WM_SSH_FILES_READY", "WM_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}))
        << collect.dump();
    EXPECT_TRUE(collect.has("WM_SSH_FILES_TOTAL 3"));
    EXPECT_TRUE(collect.has("WM_SSH_FILES_READY 1"));
    // Collecting must not remove anything on the server.
    EXPECT_TRUE(std::filesystem::exists(remote / "tree" / "sub" / "c.txt"))
        << "pscp only lists what to remove";

    // The batch the explorer builds from those lists, run by psftp as the explorer starts it.
    const std::string script = "cd /\r\ncd " + r + "/tree/sub/\r\ndel c.txt\r\ncd /\r\ncd \"" + r +
                               "/tree/\"\r\ndel \"a b.txt\"\r\ncd /\r\ncd " + r +
                               "/\r\ndel top.txt\r\ncd /\r\ncd " + r + "/tree\r\nrmdir empty\r\ncd /\r\ncd " +
                               r + "/tree\r\nrmdir sub\r\ncd /\r\ncd " + r + "\r\nrmdir tree\r\nquit\r\n";
    velmora::testing::writeFile(harness_.bin() / "exec.bat", script);
    const auto batch =
        harness_.run("psftp", {"-P", server().port(), "-be", "-batch", "-id", "9", "-i", server().key(), "-l",
                               server().user(), "127.0.0.1:/", "-b", (harness_.bin() / "exec.bat").string()});
    ASSERT_EQ(batch.status, 0) << batch.dump();
    EXPECT_FALSE(std::filesystem::exists(remote / "tree"));
    EXPECT_FALSE(std::filesystem::exists(remote / "top.txt"));
    EXPECT_TRUE(std::filesystem::exists(remote / "kept.txt"));
    // One WM_STATS_CHAR per removed file and one WM_STATS_CHAR_DIR per removed folder, in the
    // order of the script.
    EXPECT_EQ(batch.withName("WM_STATS_CHAR"),
              (std::vector<std::string>{"WM_STATS_CHAR " + r + "/tree/sub/c.txt",
                                        "WM_STATS_CHAR " + r + "/tree/a b.txt",
                                        "WM_STATS_CHAR " + r + "/top.txt"}));
    EXPECT_EQ(batch.withName("WM_STATS_CHAR_DIR"),
              (std::vector<std::string>{"WM_STATS_CHAR_DIR " + r + "/tree/empty",
                                        "WM_STATS_CHAR_DIR " + r + "/tree/sub",
                                        "WM_STATS_CHAR_DIR " + r + "/tree"}));
    const auto names = batch.names();
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"WM_SSH_FILES_READY", "WM_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}));
    EXPECT_TRUE(batch.has("WM_SSH_FILES_READY 0"));
    // The batch run's first message reports SFTP as available, with 1.
    EXPECT_EQ(batch.messages.front(), "WM_SFTP_AVAILABLE 1");
}

// The list files hold one name a line: a name with a line break would add other names to them (a
// remote "x\n.bashrc" would list ".bashrc"). Such names, found in folders or given as objects,
// are reported with the control characters escaped and left out.
TEST_F(PscpTest, RemovalListsLeaveOutNamesWithLineBreaks) {
    const auto remote = data_.path() / "remote";
    const auto tree = remote / "tree";
    makeFile(tree / "kept.txt", "1");
    // A remote name with a line break: written one per line, "x\n.bashrc" would add ".bashrc" as a
    // name of its own to the list.
    makeFile(tree / "x\n.bashrc", "2");
    makeFile(tree / "cr\rname", "3");
    // A folder whose name has a line break is left out whole, so its inner.txt is not listed
    // either.
    makeFile(tree / "folder\nsub" / "inner.txt", "4");
    // The file is left out, but its folder "sub" is still listed among the folders.
    makeFile(tree / "sub" / "y\n..\n.profile", "5");
    makeFile(remote / "given\rname", "6");
    // The object itself can be such a name: "given\rname" is read from file.lst with its carriage
    // return in the middle and must be left out too.
    velmora::testing::writeFile(harness_.bin() / "file.lst", "tree\ngiven\rname\n");
    const auto run = harness_.run("pscp", job({"-remove", "-r", "-rdir", remote.string()}));
    // Status 1 because five names were refused; the lists still hold what was acceptable.
    EXPECT_EQ(run.status, 1) << run.dump();
    const std::string t = tree.string();
    EXPECT_EQ(velmora::testing::readFile(harness_.bin() / "files.txt"), t + "/kept.txt\n");
    EXPECT_EQ(velmora::testing::readFile(harness_.bin() / "dirs.txt"), t + "/sub\n" + t + "\n");
    EXPECT_TRUE(run.has("WM_SSH_FILES_TOTAL 1")) << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_FILES_READY 1")) << run.dump();
    EXPECT_EQ(run.withName("WM_FILE_ADDED"), (std::vector<std::string>{"WM_FILE_ADDED " + t + "/kept.txt"}));
    EXPECT_EQ(run.withName("WM_DIRECTORY_ADDED"),
              (std::vector<std::string>{"WM_DIRECTORY_ADDED " + t, "WM_DIRECTORY_ADDED " + t + "/sub"}));
    const auto errors = run.withName("WM_STD_ERR_CHAR");
    // Five errors, one for each refused name, in whichever order they are found.
    ASSERT_EQ(errors.size(), 5u) << run.dump();
    // The listener's trace doubles every backslash: "\\x0A" is the message's "\x0A".
    for (const auto& path : {t + "/x\\\\x0A.bashrc", t + "/cr\\\\x0Dname", t + "/folder\\\\x0Asub",
                             t + "/sub/y\\\\x0A..\\\\x0A.profile", remote.string() + "/given\\\\x0Dname"}) {
        SCOPED_TRACE(path);
        // Each escaped path ends exactly one error, so no name is reported twice or missed.
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&](const std::string& error) { return error.ends_with(path); }),
                  1)
            << run.dump();
    }
}

TEST_F(PscpTest, PsftpStopsAtTheFirstFailureWithoutBe) {
    const auto remote = data_.path() / "remote";
    makeFile(remote / "b.txt", "b");
    velmora::testing::writeFile(harness_.bin() / "exec.bat",
                                "cd " + remote.string() + "\r\ndel missing.txt\r\ndel b.txt\r\nquit\r\n");
    const std::vector<std::string> base = {"-P",
                                           server().port(),
                                           "-acceptNewKey",
                                           "-batch",
                                           "-i",
                                           server().key(),
                                           "-l",
                                           server().user(),
                                           "127.0.0.1:/",
                                           "-b",
                                           (harness_.bin() / "exec.bat").string()};
    // Without -be the batch stops at the failing "del missing.txt": b.txt stays and only one error
    // is reported.
    const auto stopped = harness_.run("psftp", base);
    EXPECT_EQ(stopped.status, 1) << stopped.dump();
    EXPECT_TRUE(std::filesystem::exists(remote / "b.txt"));
    EXPECT_EQ(stopped.withName("WM_STD_ERR_CHAR").size(), 1u) << stopped.dump();
    auto continued = base;
    // With -be the batch goes on past the failure and removes b.txt, but the status is still 1
    // because one command failed.
    continued.insert(continued.begin(), "-be");
    const auto run = harness_.run("psftp", continued);
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_FALSE(std::filesystem::exists(remote / "b.txt"));
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

// With -be the batch goes on after a failed cd, but not in the folder it was in: every relative
// del, rmdir and cd up to the next successful cd is refused, whatever lies in that folder under the
// same name. Absolute paths and the names after a successful cd are removed again.
TEST_F(PscpTest, PsftpAfterAFailedCdRemovesNothingInTheFolderItWasIn) {
    const auto remote = data_.path() / "remote";
    const auto other = data_.path() / "other";
    makeFile(remote / "same.txt", "must stay");
    makeFile(remote / "sub" / "same.txt", "must stay too");
    std::filesystem::create_directories(remote / "empty");
    makeFile(remote / "absolute.txt", "goes");
    makeFile(other / "same.txt", "goes");
    std::filesystem::create_directories(other / "empty");
    const std::string r = remote.string();
    // Order of the script: cd into the remote folder, then a failing "cd missing", then four
    // relative commands that must be skipped, including "cd sub", then an absolute del and a
    // successful absolute cd into the other folder with its relative commands.
    velmora::testing::writeFile(harness_.bin() / "exec.bat",
                                "cd " + r +
                                    "\r\ncd missing\r\ndel same.txt\r\nrmdir empty\r\ncd sub\r\n"
                                    "del same.txt\r\ndel " +
                                    r + "/absolute.txt\r\ncd " + other.string() +
                                    "\r\ndel same.txt\r\nrmdir empty\r\nquit\r\n");
    const auto run = harness_.run("psftp", {"-P", server().port(), "-acceptNewKey", "-be", "-batch", "-i",
                                            server().key(), "-l", server().user(), "127.0.0.1:/", "-b",
                                            (harness_.bin() / "exec.bat").string()});
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_EQ(velmora::testing::readFile(remote / "same.txt"), "must stay");
    EXPECT_EQ(velmora::testing::readFile(remote / "sub" / "same.txt"), "must stay too");
    EXPECT_TRUE(std::filesystem::is_directory(remote / "empty"));
    EXPECT_FALSE(std::filesystem::exists(remote / "absolute.txt"));
    EXPECT_FALSE(std::filesystem::exists(other / "same.txt"));
    EXPECT_FALSE(std::filesystem::exists(other / "empty"));
    const auto errors = run.withName("WM_STD_ERR_CHAR");
    // One error for the failed cd and one for each of the four skipped commands; the later
    // commands run and report no errors.
    ASSERT_EQ(errors.size(), 5u) << run.dump();
    EXPECT_NE(errors[0].find("cd missing"), std::string::npos) << run.dump();
    const std::string skipped = ": skipped, the folder is unknown after the failed \"cd missing\"";
    EXPECT_TRUE(errors[1].ends_with("del same.txt" + skipped)) << run.dump();
    EXPECT_TRUE(errors[2].ends_with("rmdir empty" + skipped)) << run.dump();
    // A relative cd is refused too: "cd sub" cannot re-anchor the batch, so the del after it is
    // skipped as well.
    EXPECT_TRUE(errors[3].ends_with("cd sub" + skipped)) << run.dump();
    EXPECT_TRUE(errors[4].ends_with("del same.txt" + skipped)) << run.dump();
    // Only the absolute del and the del after the successful cd remove anything, in this order.
    EXPECT_EQ(run.withName("WM_STATS_CHAR"),
              (std::vector<std::string>{"WM_STATS_CHAR " + r + "/absolute.txt",
                                        "WM_STATS_CHAR " + (other / "same.txt").string()}));
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

// The server goes away in the middle of a transfer: the run ends by itself with its end
// messages; a download leaves the file that was there before as it was.
TEST(PscpDroppedConnection, EndsTheRunAndKeepsTheOldFile) {
    // Each job starts a server of its own because the test stops it in the middle; stopping the
    // suite's shared server would break other tests.
    for (const std::string job : {"-dnl", "-upl"}) {
        SCOPED_TRACE(job);
        velmora::testing::TempFolder folder("velmora-ssh-drop");
        SshServer server(folder.path() / "sshd");
        VELMORA_REQUIRE_SERVER(server);
        ClientHarness harness;
        const auto remote = folder.path() / "remote";
        const auto local = folder.path() / "local";
        makeFile(remote / "big.bin", randomBytes(8 * 1024 * 1024, 3));
        makeFile(local / "big.bin", "the old contents");
        // For the download the object is a name relative to -rdir; for the upload it is the
        // absolute path of the remote folder's file.
        velmora::testing::writeFile(harness.bin() / "file.lst",
                                    job == "-dnl" ? "big.bin\n" : (remote / "big.bin").string() + "\n");
        ClientHarness::RunOptions options;
        // Every message held 100 ms slows the transfer down enough to cut it in the middle.
        options.listenOptions = "--delay-ms 100";
        // A background shell polls messages.txt up to 600 times, 0.05 s apart (about 30 s), for
        // the first WM_STATS_DONE, and then stops the server. It stops the server after the loop
        // in any case, and its output is thrown away.
        options.before = "( for i in $(seq 600); do grep -q WM_STATS_DONE messages.txt 2>/dev/null && break; "
                         "sleep 0.05; done; " +
                         server.stopCommand() + " ) >/dev/null 2>&1 & ";
        // The upload goes from the remote folder's file into the local folder: both are on this machine.
        std::vector<std::string> arguments = {"-acceptNewKey",
                                              "-fast",
                                              "-batch",
                                              job,
                                              "-r",
                                              "-ldir",
                                              local.string(),
                                              "-rdir",
                                              job == "-dnl" ? remote.string() : local.string()};
        const auto login = server.login();
        arguments.insert(arguments.end(), login.begin(), login.end());
        const auto run = harness.run("pscp", arguments, options);
        EXPECT_EQ(run.status, 1) << run.dump();
        const auto errors = run.withName("WM_STD_ERR_CHAR");
        ASSERT_FALSE(errors.empty()) << run.dump();
        // The last error must be the lost connection, not some later failure.
        EXPECT_NE(errors.back().find("Connection lost"), std::string::npos) << run.dump();
        const auto names = run.names();
        ASSERT_GE(names.size(), 3u);
        // The run still ends with its closing messages: the error, the error count and the final
        // WM_SSH_CLIENT_ACTIVATED.
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
                  (std::vector<std::string>{"WM_STD_ERR_CHAR", "WM_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}));
        // Only the download writes into the local folder, so only there must the old contents and
        // the lone big.bin be checked.
        if (job == "-dnl") {
            EXPECT_EQ(velmora::testing::readFile(local / "big.bin"), "the old contents");
            for (const auto& entry : std::filesystem::directory_iterator(local))
                EXPECT_EQ(entry.path().filename(), "big.bin") << "a temporary file was left";
        }
    }
}

// Over IPv6 to sshd on ::1: pscp's -host, psftp's "[::1]:folder" and plink's "user@[::1]". The
// address with and without brackets is one server with one host key.
TEST(SshOverIpv6, AddressesWithAndWithoutBrackets) {
    velmora::testing::TempFolder folder("velmora-ssh-ipv6");
    // A server of its own started with --ipv6; the fixture's server listens on 127.0.0.1.
    const SshServer server(folder.path() / "sshd", "ssh-server.sh", {"--ipv6"});
    VELMORA_REQUIRE_SERVER(server);
    // Asserted because every command below addresses ::1.
    ASSERT_EQ(server.value("HOST_IPV6"), "::1");
    ClientHarness harness;
    const auto remote = folder.path() / "remote";
    makeFile(remote / "listed.txt", "1");
    makeFile(remote / "removed.txt", "2");
    // withLogin puts the port, key and user in front of each call's own arguments.
    const std::vector<std::string> login = {"-P", server.port(), "-i", server.key(), "-l", server.user()};
    const auto withLogin = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), login.begin(), login.end());
        return arguments;
    };

    const auto bracketed = harness.run(
        "pscp", withLogin({"-acceptNewKey", "-batch", "-ls", "-rdir", remote.string(), "-host", "[::1]"}));
    EXPECT_EQ(bracketed.status, 0) << bracketed.dump();
    EXPECT_TRUE(bracketed.has("WM_SSH_NEW_KEY 1")) << bracketed.dump();
    // The key is stored under the bracketed address followed by ":" and the port.
    EXPECT_EQ(harness.registry().readText(stores::kHostKeysKey, "[::1]:" + server.port()),
              "ssh-ed25519 " + server.fingerprint());
    // The bare address runs without -acceptNewKey and sees no new-key message, so it finds the key
    // stored under the bracketed form.
    const auto bare =
        harness.run("pscp", withLogin({"-batch", "-ls", "-rdir", remote.string(), "-host", "::1"}));
    EXPECT_EQ(bare.status, 0) << bare.dump();
    EXPECT_TRUE(bare.withName("WM_SSH_NEW_KEY").empty()) << "the same server: " << bare.dump();
    for (const auto& run : {bracketed, bare}) {
        const auto lines = run.withName("WM_STD_OUT_CHAR");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.ends_with(" listed.txt");
        })) << run.dump();
    }

    velmora::testing::writeFile(harness.bin() / "exec.bat", "del removed.txt\r\nquit\r\n");
    // psftp takes the host and start folder together as "[::1]:folder", so the relative del acts
    // in the remote folder.
    const auto batch = harness.run("psftp", withLogin({"-batch", "[::1]:" + remote.string(), "-b",
                                                       (harness.bin() / "exec.bat").string()}));
    EXPECT_EQ(batch.status, 0) << batch.dump();
    EXPECT_FALSE(std::filesystem::exists(remote / "removed.txt")) << batch.dump();
    EXPECT_TRUE(batch.has("WM_STATS_CHAR " + (remote / "removed.txt").string())) << batch.dump();

    ClientHarness::RunOptions console;
    console.withWindow = false;
    // plink runs without -acceptNewKey and needs the key stored by the pscp run to connect; the
    // user and host come as "user@[::1]".
    const auto command = harness.run(
        "plink", {"-P", server.port(), "-i", server.key(), server.user() + "@[::1]", "echo", "over ipv6"},
        console);
    EXPECT_EQ(command.status, 0) << command.dump();
    EXPECT_EQ(command.output, "over ipv6\n") << command.dump();

    const std::string log = velmora::testing::readFile(server.value("LOG"));
    // The start script's own probe connects to 127.0.0.1 but never logs in.
    EXPECT_EQ(log.find(" from 127.0.0.1 port", log.find("Accepted ")), std::string::npos) << log;
    // A public key login from ::1 must be in the server's log.
    EXPECT_NE(log.find("Accepted publickey for " + server.user() + " from ::1 "), std::string::npos) << log;
}

// A stop signal in the middle of a download ends the run within seconds, with "Stopped by a signal"
// and its end messages: the temporary file is gone and the file that was there before is as it was.
TEST_F(PscpTest, AStopSignalEndsADownloadWithItsEndMessagesAndNoTemporaryFile) {
    const auto remote = data_.path() / "remote";
    // 16 MiB with every message held 100 ms, so the download is still running when the signal
    // comes.
    makeFile(remote / "big.bin", randomBytes(16 * 1024 * 1024, 4));
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    const auto local = data_.path() / "local";
    for (const std::string signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        // Rewritten at the start of each signal's iteration so every run replaces the same old
        // copy.
        makeFile(local / "big.bin", "the old copy");
        ClientHarness::RunOptions options;
        // Every message held 100 ms: the download goes on for minutes, the signal comes while the
        // temporary file is written.
        options.listenOptions = "--delay-ms 100";
        options.before =
            signalTheClientWhen("ls -A " + shellQuoted(local.string()) + " | grep -q '^\\.vlm-'", signal);
        const auto started = std::chrono::steady_clock::now();
        const auto run =
            harness_.run("pscp", job({"-dnl", "-ldir", local.string(), "-rdir", remote.string()}), options);
        // The run must end within 10 seconds of its start, far sooner than the held download would
        // take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << run.dump();
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_TRUE(run.has("WM_STATS_CHAR big.bin")) << run.dump();
        const auto errors = run.withName("WM_STD_ERR_CHAR");
        ASSERT_EQ(errors.size(), 1u) << run.dump();
        // Exactly one error with exactly this text.
        EXPECT_EQ(errors[0], "WM_STD_ERR_CHAR Stopped by a signal") << run.dump();
        const auto names = run.names();
        ASSERT_GE(names.size(), 3u) << run.dump();
        EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
                  (std::vector<std::string>{"WM_STD_ERR_CHAR", "WM_RET_ERR_CNT", "WM_SSH_CLIENT_ACTIVATED"}))
            << run.dump();
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
        EXPECT_EQ(velmora::testing::readFile(local / "big.bin"), "the old copy");
        // Only big.bin may remain, so the temporary file was removed.
        for (const auto& entry : std::filesystem::directory_iterator(local))
            EXPECT_EQ(entry.path().filename(), "big.bin") << "left behind: " << entry.path();
    }
}

// The file shrinks on the server while it is read: the download fails, and neither the file nor a
// piece of it is left.
TEST_F(PscpTest, AFileThatShrinksWhileReadIsNoDownload) {
    const auto remote = data_.path() / "remote";
    const auto local = data_.path() / "local";
    // 6 MiB with every message held 20 ms; the background shell truncates the remote file to 3 MiB
    // after the first WM_STATS_DONE.
    makeFile(remote / "shrinks.bin", randomBytes(6 * 1024 * 1024, 5));
    velmora::testing::writeFile(harness_.bin() / "file.lst", "shrinks.bin\n");
    ClientHarness::RunOptions options;
    // Every message held 20 ms slows the transfer down enough to cut the file in the middle.
    options.listenOptions = "--delay-ms 20";
    options.before = "( for i in $(seq 600); do grep -q WM_STATS_DONE messages.txt 2>/dev/null && break; "
                     "sleep 0.05; done; truncate -s 3M " +
                     shellQuoted((remote / "shrinks.bin").string()) + " ) >/dev/null 2>&1 & ";
    const auto run =
        harness_.run("pscp", job({"-dnl", "-ldir", local.string(), "-rdir", remote.string()}), options);
    EXPECT_EQ(run.status, 1) << run.dump();
    // Asserted first: if the truncation did not happen, the following checks would not be testing
    // a shrinking file.
    ASSERT_EQ(std::filesystem::file_size(remote / "shrinks.bin"), 3u * 1024 * 1024) << run.dump();
    const auto errors = run.withName("WM_STD_ERR_CHAR");
    ASSERT_EQ(errors.size(), 1u) << run.dump();
    // The single error must say the file became shorter.
    EXPECT_NE(errors[0].find("shorter"), std::string::npos) << run.dump();
    // The local folder must stay empty: no whole file, no partial file and no temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(local)) << "a partial file was left";
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

TEST_F(PscpTest, UploadIntoAMissingFolderIsReported) {
    const auto local = data_.path() / "one.txt";
    velmora::testing::writeFile(local, "1");
    // The object is an absolute local path, and -rdir names a folder that does not exist on the
    // server.
    velmora::testing::writeFile(harness_.bin() / "file.lst", local.string() + "\n");
    const auto missing = data_.path() / "no such folder";
    const auto run = harness_.run("pscp", job({"-upl", "-r", "-rdir", missing.string()}));
    EXPECT_EQ(run.status, 1) << run.dump();
    // The error must name the local file and give the system's reason text.
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Cannot upload " + local.string() + ": No such file or directory"))
        << run.dump();
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

} // namespace
} // namespace velmora::ssh::testing
