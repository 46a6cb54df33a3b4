// Every job against vsftpd, proftpd and pyftpdlib, with the messages velmora-listen recorded.

#include "platform/unique_fd.hpp"
#include "trenko_harness.hpp"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace velmora::trenko::testing;
using velmora::ftp::testing::randomBytes;
using velmora::ftp::testing::RunningServer;
using velmora::ftp::testing::sha256;

namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// Every Jobs test runs once for each of these server kinds, and the suite starts one server of
// each kind and shares it between tests.
const std::vector<std::string> kKinds = {"vsftpd", "proftpd", "pyftpdlib"};

// The process id in the name keeps concurrent test processes from sharing server folders.
fs::path serverBase() {
    return fs::temp_directory_path() / ("velmora-trenko-servers-" + std::to_string(::getpid()));
}

// Every file below `root` with its SHA-256, and every folder, as relative paths.
std::map<std::string, std::string> layout(const fs::path& root) {
    // Keys are generic relative paths and folders map to "<dir>". Comparing two layouts therefore
    // checks names, nesting and file contents but not modes or times. The map orders its keys, so
    // the walk order does not matter.
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        result[relative] = entry.is_directory() ? "<dir>" : sha256(entry.path());
    }
    return result;
}

// The messages between the first one named `first` and the first one named `last` after it, both included.
Messages between(const Messages& messages, const std::string& first, const std::string& last) {
    // If first never starts a message the result is empty. If no later message starts with last,
    // the result runs to the end.
    Messages result;
    bool inside = false;
    for (const auto& message : messages) {
        // Once a message starting with first has been seen, every later message is kept.
        inside = inside || message.rfind(first, 0) == 0;
        if (!inside)
            continue;
        result.push_back(message);
        // The size check stops the opening message from also ending the range when it starts with
        // last too.
        if (result.size() > 1 && message.rfind(last, 0) == 0)
            break;
    }
    return result;
}

// After each file name the statistics come in the catalogue's order, the last ones for the whole file.
void expectStatisticsInOrder(const Messages& messages, const std::map<std::string, std::int64_t>& sizes) {
    // Every statistics message other than a size, folder or file-name message must follow this
    // cycle, counted from the last WM_STATS_CHAR. For example, after five such messages the next
    // must be WM_STATS_DONE again.
    const Messages cycle = {"WM_STATS_DONE", "WM_STATS_PERCENT", "WM_STATS_ELAPSED", "WM_STATS_RATEBS",
                            "WM_STATS_ETA"};
    std::string current;
    std::size_t position = 0;
    std::string lastDone;
    std::string lastPercent;
    // Runs when a new file starts and once at the end. The last done count must equal the file's
    // size and the last percentage must be 100, e.g. WM_STATS_DONE 300000 for a 300000 byte file.
    // Files absent from sizes, or of zero bytes, are not checked.
    auto finishFile = [&] {
        if (current.empty() || !sizes.count(current) || sizes.at(current) == 0)
            return;
        EXPECT_EQ(lastDone, "WM_STATS_DONE " + std::to_string(sizes.at(current))) << current;
        EXPECT_EQ(lastPercent, "WM_STATS_PERCENT 100") << current;
    };
    for (const auto& message : messages) {
        // The name is the text before the first space, or the whole message when it has no space.
        const std::string name = message.substr(0, message.find(' '));
        if (name == "WM_STATS_CHAR") {
            finishFile();
            // The file name is everything after "WM_STATS_CHAR ", spaces included, and it is
            // looked up in sizes exactly as written.
            current = message.substr(name.size() + 1);
            position = 0;
            lastDone.clear();
            lastPercent.clear();
            continue;
        }
        // Messages of other kinds, and size and folder-name statistics, take no part in the cycle.
        if (name.rfind("WM_STATS_", 0) != 0 || name == "WM_STATS_SIZE" || name == "WM_STATS_CHAR_DIR")
            continue;
        // Any statistics message before the first file name fails the test.
        EXPECT_FALSE(current.empty()) << message << " before the first file";
        EXPECT_EQ(name, cycle[position % cycle.size()]) << "in the statistics of " << current;
        ++position;
        if (name == "WM_STATS_DONE")
            lastDone = message;
        if (name == "WM_STATS_PERCENT")
            lastPercent = message;
    }
    finishFile();
}

class Jobs : public ::testing::TestWithParam<std::string> {
public:
    // Runs once before the first test of the suite, so each server is started only once. A server
    // that failed to start keeps its error for SetUp to report.
    static void SetUpTestSuite() {
        fs::create_directories(serverBase());
        // The base is opened to every user, so accounts other than the one running the tests can
        // enter it.
        fs::permissions(serverBase(), fs::perms::all, fs::perm_options::add);
        for (const auto& kind : kKinds)
            servers_[kind] = std::make_unique<RunningServer>(kind, serverBase());
    }
    static void TearDownTestSuite() {
        // The servers are destroyed before the folder that holds them is removed.
        servers_.clear();
        fs::remove_all(serverBase());
    }

protected:
    void SetUp() override {
        server_ = servers_[GetParam()].get();
        // As root the servers are expected to start, so their error fails the test; for any other
        // user it skips the test.
        if (!server_->error().empty()) {
            if (::geteuid() == 0)
                FAIL() << server_->error();
            GTEST_SKIP() << server_->error();
        }
        // local_ lies in this test's own harness scratch folder, created fresh for each test.
        local_ = harness_.scratch() / "local";
        fs::create_directories(local_);
    }

    // A name of this test and server of its own.
    std::string remoteName(const std::string& base) const { return base + "-" + GetParam(); }
    fs::path onServer(const std::string& relative) const { return server_->root() / relative; }

    // Gives files the test creates on the server to the account the server reports as owner, so
    // its jobs may change or remove them. The chown result is not checked.
    void own(const fs::path& path) const {
        ::chown(path.c_str(), static_cast<uid_t>(std::stoi(server_->value("OWNER_UID"))),
                static_cast<gid_t>(std::stoi(server_->value("OWNER_GID"))));
    }
    // Each level of the path is created and handed over in turn, e.g. "a/b" owns a and then a/b.
    // create_directories alone would leave new parent folders owned by the test's user.
    void putFolder(const std::string& relative) const {
        fs::path path = server_->root();
        for (const auto& part : fs::path(relative)) {
            path /= part;
            fs::create_directories(path);
            own(path);
        }
    }
    void putFile(const std::string& relative, const std::string& bytes) const {
        // For a name with no folder the parent path is empty, and putFolder then creates nothing.
        putFolder(fs::path(relative).parent_path().string());
        velmora::testing::writeFile(onServer(relative), bytes);
        own(onServer(relative));
    }
    // Each name ends with CR LF, and the file replaces any earlier file.lst in the harness's bin
    // folder, which is where the list-based jobs below read their names.
    void writeList(const std::vector<std::string>& objects) const {
        std::string text;
        for (const auto& object : objects)
            text += object + "\r\n";
        velmora::testing::writeFile(harness_.bin() / "file.lst", text);
    }

    std::vector<std::string> connection(std::vector<std::string> arguments) const {
        // -fast is always added here; the character-mode test removes it to see the other form of
        // messages.
        for (const std::string& argument : std::vector<std::string>{
                 "-fast", "-host", "127.0.0.1", "-P", server_->value("PORT"), "-l", server_->value("USER")})
            arguments.push_back(argument);
        return arguments;
    }
    TrenkoRun run(const std::vector<std::string>& arguments) const {
        // The password travels in VELMORA_PASSWORD, exported shell-quoted by the shell prefix,
        // rather than as an argument.
        return harness_.run(connection(arguments), true, "",
                            "export VELMORA_PASSWORD=" + shellQuoted(server_->value("PASSWORD")) + ";");
    }

    // Shared by every test of the suite and keyed by server kind. It is filled in SetUpTestSuite
    // and emptied in TearDownTestSuite.
    static inline std::map<std::string, std::unique_ptr<RunningServer>> servers_;
    // Points into servers_ and is set in SetUp; the fixture does not own it.
    RunningServer* server_ = nullptr;
    TrenkoHarness harness_;
    fs::path local_;
};

TEST_P(Jobs, ListingSendsEveryLineThenTheEnd) {
    const std::string folder = remoteName("listing");
    putFile(folder + "/a.txt", "a");
    putFile(folder + "/with blank.bin", "bb");
    putFolder(folder + "/sub");
    const auto listing = run({"-ls", "-rdir", "/" + folder});
    ASSERT_EQ(listing.status, 0) << listing.dump();
    // The whole sequence of message names is fixed, so any extra or missing message fails the
    // test.
    EXPECT_EQ(listing.names(), (Messages{"WM_SFTP_AVAILABLE", "WM_SSH_CLIENT_ACTIVATED", "WM_STD_OUT_CHAR",
                                         "WM_SERVER_DETECTED", "WM_STD_OUT_CHAR", "WM_LS_RET_ERR_CNT",
                                         "WM_SSH_DIRECTORY_CHANGED", "WM_SSH_CLIENT_ACTIVATED"}))
        << listing.dump();
    const auto lines = between(listing.messages, "WM_SERVER_DETECTED", "WM_LS_RET_ERR_CNT");
    for (const std::string name : {"a.txt", "with blank.bin", "sub"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    // A line must be longer than the name, so a message holding
                                    // the bare name alone does not count as a listing line.
                                    return line.size() > name.size() &&
                                           line.compare(line.size() - name.size(), name.size(), name) == 0;
                                }))
            << name << "\n"
            << listing.dump();
    // After the listing come the error count, the folder changed to, and WM_SSH_CLIENT_ACTIVATED 0
    // as the very last message, in that order.
    const Messages end = {"WM_LS_RET_ERR_CNT 0", "WM_SSH_DIRECTORY_CHANGED /" + folder,
                          "WM_SSH_CLIENT_ACTIVATED 0"};
    EXPECT_EQ(listing.from("WM_LS_RET_ERR_CNT"), end);
    // The console shows the listing too.
    EXPECT_NE(listing.console.find("with blank.bin"), std::string::npos);
}

// The listing lines between the detected server type and the end of the listing.
Messages listingLines(const TrenkoRun& run) {
    Messages lines;
    // The prefix "WM_STD_OUT_CHAR " is 16 characters long, so substr(16) keeps the line text
    // alone.
    for (const auto& message : between(run.messages, "WM_SERVER_DETECTED", "WM_LS_RET_ERR_CNT"))
        if (message.rfind("WM_STD_OUT_CHAR ", 0) == 0)
            lines.push_back(message.substr(16));
    return lines;
}

TEST_P(Jobs, AnMlsdListingReachesTheExplorerAsSentAndTheConsoleAsAListing) {
    // The vsftpd run is expected to list without type= facts, and the other two kinds with them.
    const bool offersMlsd = GetParam() != "vsftpd";
    const std::string folder = remoteName("mlsd-listing");
    putFile(folder + "/data.bin", "12345");
    putFolder(folder + "/sub");
    const auto listing = run({"-ls", "-rdir", "/" + folder});
    ASSERT_EQ(listing.status, 0) << listing.dump();
    const Messages lines = listingLines(listing);
    ASSERT_FALSE(lines.empty()) << listing.dump();
    for (const auto& line : lines)
        EXPECT_EQ(line.find("type=") != std::string::npos, offersMlsd) << line;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.ends_with(" data.bin");
    })) << listing.dump();
    // The console shows a listing line: rights, owner, group, size, date and name, never the facts.
    EXPECT_EQ(listing.console.find("type="), std::string::npos) << listing.console;
    // The size column must read 5, the length of "12345".
    EXPECT_TRUE(
        std::regex_search(listing.console, std::regex(R"(-rw-r--r-- +\d+ +\S+ +\S+ +5 .* data\.bin)")))
        << listing.console;
    EXPECT_TRUE(std::regex_search(listing.console, std::regex(R"(drwx\S+ +\d+ +\S+ +\S+ +\d+ .* sub)")))
        << listing.console;

    // The connect settings turn MLSD off.
    auto registry = harness_.registry();
    // Turning UseMlsd off in the connect settings must make even the other servers answer with
    // plain listing lines.
    ASSERT_TRUE(registry.writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "UseMlsd", false).ok());
    const auto byList = run({"-ls", "-rdir", "/" + folder});
    // The setting is removed before the status is asserted, so it is gone even when the listing
    // failed.
    ASSERT_TRUE(registry.deleteValue("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "UseMlsd").ok());
    ASSERT_EQ(byList.status, 0) << byList.dump();
    const Messages listLines = listingLines(byList);
    for (const std::string name : {" data.bin", " sub"})
        EXPECT_TRUE(std::any_of(listLines.begin(), listLines.end(), [&](const std::string& line) {
            return line.ends_with(name);
        })) << byList.dump();
    for (const auto& line : listLines)
        EXPECT_EQ(line.find("type="), std::string::npos) << line;
}

// A file last written at 05:06 more than half a year ago: LIST shows its day and year alone, MLST the
// exact time, so only MLST finds it the same as a local copy of that time.
TEST_P(Jobs, SynchronisationByDateUsesTheExactTimeOfAnMlsdListing) {
    const bool offersMlsd = GetParam() != "vsftpd";
    const std::string base = remoteName("sync-date");
    putFile(base + "/dated.txt", "dated");
    const timespec written[2] = {{1551675960, 0}, {1551675960, 0}}; // 2019-03-04 05:06:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, onServer(base + "/dated.txt").c_str(), written, 0), 0);
    const auto target = local_ / "sync-date";
    fs::create_directories(target);
    velmora::testing::writeFile(target / "dated.txt", "dated");
    // The local copy gets the same bytes and the same time, so the two can differ only in how
    // precisely the server reports that time.
    ASSERT_EQ(::utimensat(AT_FDCWD, (target / "dated.txt").c_str(), written, 0), 0);
    writeList({"dated.txt"});
    // At synchronisation level 1 the comparison line checked below names both date and size.
    const auto sync =
        run({"-dnl", "-r", "-pr", "-s", "1", "-binary", "-rdir", "/" + base + "/", "-ldir", target.string()});
    EXPECT_EQ(sync.status, 0) << sync.dump();
    const std::string same = "WM_STD_OUT_CHAR SameVersion (Date Local:04/03/00 05:06~Remote:04/03/00 05:06; "
                             "Size Local:5~Remote:5)";
    // Only the servers with MLSD report the file as the same version. On vsftpd the file is
    // received once instead, as the count below checks.
    EXPECT_EQ(sync.has(same), offersMlsd) << sync.dump();
    EXPECT_EQ(sync.console.find("MLST /" + base + "/dated.txt") != std::string::npos, offersMlsd)
        << "the file is looked up by MLST where the server offers it\n"
        << sync.console;
    EXPECT_EQ(std::count(sync.messages.begin(), sync.messages.end(), "WM_STD_OUT_CHAR Recieved"),
              offersMlsd ? 0 : 1)
        << sync.dump();
}

TEST_P(Jobs, AListingOfAMissingFolderListsNothingElse) {
    const auto listing = run({"-ls", "-rdir", "/" + remoteName("no-such-folder")});
    // A missing folder still ends with status 1 and a permission error text. After it come only
    // the error count and the end, with no listing lines and no folder change.
    EXPECT_EQ(listing.status, 1) << listing.dump();
    EXPECT_EQ(listing.from("WM_STD_ERR_CHAR"), (Messages{"WM_STD_ERR_CHAR 29: Permission denied",
                                                         "WM_LS_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}))
        << listing.dump();
}

TEST_P(Jobs, RecursiveDownloadAndUploadOfATree) {
    const std::string tree = remoteName("tree");
    std::map<std::string, std::int64_t> sizes;
    // Sizes are keyed by file name alone, the form a download's WM_STATS_CHAR takes; the upload
    // half keys by full local path instead.
    auto put = [&](const std::string& relative, const std::string& bytes) {
        putFile(tree + "/" + relative, bytes);
        sizes[fs::path(relative).filename().string()] = static_cast<std::int64_t>(bytes.size());
    };
    put("a.txt", "line one\nline two\n");
    put("with blank.bin", randomBytes(300'000, 1));
    put("ünïcødé.dat", randomBytes(5000, 2));
    put("dots.in.the.name", randomBytes(10, 3));
    put(".hidden", "h");
    put("sub/deep/z.bin", randomBytes(70'000, 4));
    // The empty file counts among the files and bytes, but its statistics are not checked.
    put("sub/zero", "");
    putFolder(tree + "/empty folder");

    // The list names the tree folder itself, relative to the remote root given by -rdir.
    writeList({tree});
    const auto download = run({"-dnl", "-r", "-rdir", "/", "-ldir", local_.string()});
    ASSERT_EQ(download.status, 0) << download.dump();
    EXPECT_EQ(layout(local_ / tree), layout(onServer(tree))) << download.dump();

    // The body of the transfer runs from the totals up to the error count.
    const auto body = between(download.messages, "WM_SSH_FILES_TOTAL", "WM_RET_ERR_CNT");
    ASSERT_GE(body.size(), 5u) << download.dump();
    // The seven files are a.txt, with blank.bin, the Unicode-named file, dots.in.the.name,
    // .hidden, sub/deep/z.bin and sub/zero; empty folder holds none.
    EXPECT_EQ(body[0], "WM_SSH_FILES_TOTAL 7");
    // The total is the sum of all file sizes: 18 for the two text lines, plus 300000, 5000, 10, 1,
    // 70000 and 0, giving 375029.
    EXPECT_EQ(body[1], "WM_SSH_SIZE_TOTAL " + std::to_string(18 + 300'000 + 5000 + 10 + 1 + 70'000));
    EXPECT_EQ(body[2], "WM_SSH_CREATE_DIRS 0");
    expectStatisticsInOrder(download.messages, sizes);
    EXPECT_EQ(std::count(body.begin(), body.end(), "WM_STD_OUT_CHAR Recieved"), 7);
    EXPECT_EQ(download.from("WM_RET_ERR_CNT"), (Messages{"WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
    // A WM_SSH_CREATE_DIRS 1 comes before the totals, while the one right after them reads 0.
    EXPECT_EQ(download.from("WM_SSH_CREATE_DIRS")[0], "WM_SSH_CREATE_DIRS 1");

    // The same tree back up under another folder.
    const std::string target = remoteName("uploaded");
    putFolder(target);
    // The list now names the downloaded tree by its absolute local path, so the tree lands as a
    // folder of that name under the target.
    writeList({(local_ / tree).string()});
    const auto upload = run({"-upl", "-rdir", "/" + target});
    ASSERT_EQ(upload.status, 0) << upload.dump();
    EXPECT_EQ(layout(onServer(target + "/" + tree)), layout(local_ / tree)) << upload.dump();
    // The upload body has the same shape; its second entry is not checked.
    const auto uploadBody = between(upload.messages, "WM_SSH_FILES_TOTAL", "WM_RET_ERR_CNT");
    ASSERT_GE(uploadBody.size(), 4u) << upload.dump();
    EXPECT_EQ(uploadBody[0], "WM_SSH_FILES_TOTAL 7");
    EXPECT_EQ(uploadBody[2], "WM_SSH_DIRS_TOTAL 4"); // the tree, "empty folder", sub and sub/deep
    // With -fast an upload names each file by its full local path.
    std::map<std::string, std::int64_t> uploadSizes;
    // Only regular files are keyed, each by the full path string the upload reports.
    for (const auto& entry : fs::recursive_directory_iterator(local_ / tree))
        if (entry.is_regular_file())
            uploadSizes[entry.path().string()] = static_cast<std::int64_t>(entry.file_size());
    expectStatisticsInOrder(upload.messages, uploadSizes);
    // The run must end with exactly this message.
    EXPECT_EQ(upload.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

// The tail of a run that got through its job. Several tests below expect it even with exit status
// 1, so this error count does not follow the status.
const Messages kNormalEnd = {"WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"};

// A link in a tree is acted on as itself: a link to a file brings the file's bytes, and a link to a folder,
// which the server will not send as a file, is reported as skipped; neither is a failure of the run.
TEST_P(Jobs, ARecursiveDownloadSkipsALinkToAFolder) {
    const std::string tree = remoteName("links");
    putFile(tree + "/a.txt", "a file");
    putFile(tree + "/sub/b.txt", "in the folder");
    // Both links have relative targets inside the tree, so they resolve on the server's side.
    fs::create_directory_symlink("sub", onServer(tree + "/to-sub"));
    fs::create_symlink("a.txt", onServer(tree + "/to-a.txt"));
    // lchown changes the links themselves; chown would follow them to their targets.
    for (const char* link : {"/to-sub", "/to-a.txt"})
        ::lchown(onServer(tree + link).c_str(), static_cast<uid_t>(std::stoi(server_->value("OWNER_UID"))),
                 static_cast<gid_t>(std::stoi(server_->value("OWNER_GID"))));

    writeList({tree});
    const auto download = run({"-dnl", "-r", "-rdir", "/", "-ldir", local_.string()});
    EXPECT_EQ(download.status, 0) << download.dump();
    const std::string fileSum = sha256(onServer(tree + "/a.txt"));
    // The expected layout has no to-sub entry at all, and to-a.txt has the same checksum as a.txt.
    EXPECT_EQ(layout(local_ / tree), (std::map<std::string, std::string>{
                                         {"a.txt", fileSum},
                                         {"sub", "<dir>"},
                                         {"sub/b.txt", sha256(onServer(tree + "/sub/b.txt"))},
                                         {"to-a.txt", fileSum},
                                     }))
        << download.dump();
    EXPECT_TRUE(download.has("WM_STD_OUT_CHAR Skipped /" + tree +
                             "/to-sub: a link the server does not send as a file"))
        << download.dump();
    // The skipped link is told on standard output only; any WM_STD_ERR_CHAR message fails the
    // test.
    EXPECT_FALSE(
        std::any_of(download.messages.begin(), download.messages.end(),
                    [](const std::string& message) { return message.rfind("WM_STD_ERR_CHAR ", 0) == 0; }))
        << download.dump();
    EXPECT_EQ(download.from("WM_RET_ERR_CNT"), kNormalEnd);
}

TEST_P(Jobs, MakeRenameChmodMoveFeaturesAndHelp) {
    const std::string base = remoteName("simple");
    putFile(base + "/a b.txt", "text");
    putFolder(base + "/sub");

    const auto mkcol = run({"-mkcol", "-rdir", "/" + base, "new folder"});
    EXPECT_EQ(mkcol.status, 0) << mkcol.dump();
    EXPECT_TRUE(fs::is_directory(onServer(base + "/new folder")));
    EXPECT_EQ(mkcol.from("WM_RET_ERR_CNT"), kNormalEnd);

    const auto rename =
        run({"-rename", "-rdir", "/" + base, "-oldname", "\"a b.txt\"", "-newname", "c d.txt"});
    EXPECT_EQ(rename.status, 0) << rename.dump();
    EXPECT_TRUE(fs::exists(onServer(base + "/c d.txt")));
    EXPECT_FALSE(fs::exists(onServer(base + "/a b.txt")));
    EXPECT_EQ(rename.from("WM_RET_ERR_CNT"), kNormalEnd);

    writeList({"c d.txt"});
    // -chmod acts on the names in file.lst, here the renamed file, relative to -rdir.
    const auto chmod = run({"-chmod", "600", "-rdir", "/" + base});
    EXPECT_EQ(chmod.status, 0) << chmod.dump();
    struct stat info {};
    ASSERT_EQ(::stat(onServer(base + "/c d.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The mode is echoed as given and is followed directly by the normal end.
    EXPECT_EQ(between(chmod.messages, "WM_SSH_CHANGE_PERMISSIONS", "WM_SSH_CLIENT_ACTIVATED"),
              (Messages{"WM_SSH_CHANGE_PERMISSIONS 600", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}))
        << chmod.dump();

    // -move also takes its names from the file.lst written above, which still names c d.txt.
    const auto move = run({"-move", "-rdir", "/" + base, "-target", "/" + base + "/sub"});
    EXPECT_EQ(move.status, 0) << move.dump();
    EXPECT_TRUE(fs::exists(onServer(base + "/sub/c d.txt")));
    EXPECT_FALSE(fs::exists(onServer(base + "/c d.txt")));
    EXPECT_EQ(move.from("WM_RET_ERR_CNT"), kNormalEnd);

    // With -batch and -v the replies reach the window.
    const auto features = run({"-feat", "-batch", "-v", "-rdir", "/" + base});
    EXPECT_EQ(features.status, 0) << features.dump();
    // 211 starts the server's FEAT reply, which reaches the messages only because of -batch and
    // -v.
    EXPECT_TRUE(std::any_of(features.messages.begin(), features.messages.end(), [](const std::string& m) {
        return m.rfind("WM_STD_OUT_CHAR 211", 0) == 0;
    })) << features.dump();
    EXPECT_EQ(features.from("WM_RET_ERR_CNT"), kNormalEnd);
    const auto help = run({"-hlp", "-rdir", "/" + base});
    EXPECT_EQ(help.status, 0) << help.dump();
    // 214 is the code of the server's HELP reply, which shows in the console.
    EXPECT_NE(help.console.find("214"), std::string::npos) << help.console;
}

TEST_P(Jobs, DeleteAndRemoveStayInsideTheSelection) {
    const std::string base = remoteName("delete");
    putFile(base + "/single.bin", "x");
    putFile(base + "/tree/a.txt", "a");
    putFile(base + "/tree/sub/b.txt", "b");
    putFolder(base + "/tree/empty");
    putFile(base + "/outside/keep.txt", "keep");
    putFile(base + "/tree-sibling.txt", "stays");
    // A link inside the tree to a folder outside it: removed as itself, never entered.
    fs::create_directory_symlink("../outside", onServer(base + "/tree/sub/link"));
    ::lchown(onServer(base + "/tree/sub/link").c_str(),
             static_cast<uid_t>(std::stoi(server_->value("OWNER_UID"))),
             static_cast<gid_t>(std::stoi(server_->value("OWNER_GID"))));

    // With -rdir naming a file, just that file is deleted, and its name appears without its folder
    // in the statistics.
    const auto single = run({"-del", "-rdir", "/" + base + "/single.bin"});
    EXPECT_EQ(single.status, 0) << single.dump();
    EXPECT_FALSE(fs::exists(onServer(base + "/single.bin")));
    EXPECT_EQ(single.from("WM_STATS_CHAR"),
              (Messages{"WM_STATS_CHAR single.bin", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));

    // With -r the folder goes with its whole content, while the link inside is removed as a link.
    const auto tree = run({"-del", "-r", "-rdir", "/" + base + "/tree"});
    EXPECT_EQ(tree.status, 0) << tree.dump();
    EXPECT_FALSE(fs::exists(onServer(base + "/tree"))) << tree.dump();
    EXPECT_TRUE(fs::exists(onServer(base + "/outside/keep.txt")));
    EXPECT_TRUE(fs::exists(onServer(base + "/tree-sibling.txt")));
    const auto files = between(tree.messages, "WM_SSH_FILES_TOTAL", "WM_RET_ERR_CNT");
    ASSERT_FALSE(files.empty()) << tree.dump();
    EXPECT_EQ(files.front(), "WM_SSH_FILES_TOTAL 3"); // a.txt, b.txt and the link
    // The link is announced as a file, and the empty folder as a folder with its full path.
    EXPECT_TRUE(tree.has("WM_FILE_ADDED link"));
    EXPECT_TRUE(tree.has("WM_DIRECTORY_ADDED /" + base + "/tree/empty"));
    EXPECT_TRUE(tree.has("WM_STD_OUT_CHAR ! DIR - /" + base + "/tree"));
    EXPECT_EQ(tree.from("WM_RET_ERR_CNT"), kNormalEnd);

    putFile(base + "/rm/one file.txt", "1");
    putFile(base + "/rm/folder/inner/deep.txt", "2");
    putFolder(base + "/rm/folder/empty");
    putFile(base + "/rm/keep.txt", "3");
    // Two names lie inside rm; the third climbs out of it with ../.
    writeList({"one file.txt", "folder", "../outside"});
    const auto remove = run({"-remove", "-rdir", "/" + base + "/rm"});
    // The run goes on past the refused name, so the other two are still removed.
    EXPECT_EQ(remove.status, 1) << "the name outside the folder is refused\n" << remove.dump();
    EXPECT_FALSE(fs::exists(onServer(base + "/rm/one file.txt")));
    EXPECT_FALSE(fs::exists(onServer(base + "/rm/folder")));
    EXPECT_TRUE(fs::exists(onServer(base + "/rm/keep.txt")));
    EXPECT_TRUE(fs::exists(onServer(base + "/outside/keep.txt")));
    const std::string rm = "/" + base + "/rm";
    // Files come first, then folders deepest first, so empty and inner go before folder. The count
    // of two files leaves out the refused name, which shows nowhere in this range.
    EXPECT_EQ(
        between(remove.messages, "WM_SSH_FILES_TOTAL", "WM_SSH_CLIENT_ACTIVATED"),
        (Messages{"WM_SSH_FILES_TOTAL 2", "WM_SSH_DIRECTORY_CHANGED /", "WM_STD_OUT_CHAR Delete files...",
                  "WM_STATS_CHAR " + rm + "/one file.txt", "WM_STATS_CHAR " + rm + "/folder/inner/deep.txt",
                  "WM_STD_OUT_CHAR Delete directories...", "WM_STATS_CHAR_DIR " + rm + "/folder/empty",
                  "WM_STATS_CHAR_DIR " + rm + "/folder/inner", "WM_STATS_CHAR_DIR " + rm + "/folder",
                  "WM_SSH_FILES_READY 0", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}))
        << remove.dump();
}

TEST_P(Jobs, SearchReportsEveryEntry) {
    const std::string base = remoteName("search");
    putFile(base + "/a.txt", "12345");
    putFile(base + "/sub/b.bin", "xy");
    // The pattern * matches every entry below the folder, folders included.
    const auto search = run({"-search", "*", "-rdir", "/" + base});
    EXPECT_EQ(search.status, 0) << search.dump();
    Messages found;
    for (const auto& message : search.messages)
        if (message.rfind("WM_ITEM_FOUND ", 0) == 0)
            found.push_back(message.substr(14, message.find(',') - 14));
    std::sort(found.begin(), found.end());
    // After sorting, the sub folder's entry is last, since / sorts before ? and so sub/b.bin comes
    // before sub?. That entry's size differs between servers, so it is taken from the entry
    // actually found.
    EXPECT_EQ(found, (Messages{"/" + base + "/a.txt?5", "/" + base + "/sub/b.bin?2",
                               "/" + base + "/sub?" + found.back().substr(found.back().find('?') + 1)}))
        << search.dump();
    EXPECT_EQ(search.from("WM_RET_ERR_CNT"), kNormalEnd);
}

TEST_P(Jobs, BatchCommandsEndAtTheEndOfTheFile) {
    const std::string base = remoteName("batch");
    putFolder(base);
    velmora::testing::writeFile(local_ / "up.txt", "uploaded by a batch");
    // The batch has CR LF lines and puts an unknown command and a blank line before dir, yet the
    // run must still end with status 0.
    velmora::testing::writeFile(harness_.bin() / "job.bat",
                                "cd /" + base + "\r\nmkdir \"new dir\"\r\ncd \"new dir\"\r\nput " +
                                    (local_ / "up.txt").string() +
                                    "\r\nren up.txt renamed.txt\r\n"
                                    "chmod 640 renamed.txt\r\nunknown command\r\n\r\ndir\r\n");
    // job.bat is named without a folder and is found in the harness bin folder.
    const auto batch = run({"-b", "job.bat"});
    EXPECT_EQ(batch.status, 0) << batch.dump();
    const auto stored = onServer(base + "/new dir/renamed.txt");
    EXPECT_EQ(velmora::testing::readFile(stored), "uploaded by a batch");
    struct stat info {};
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_TRUE(batch.has("WM_SSH_DIRECTORY_CHANGED /" + base + "/new dir"));
    // The upload is reported under the remote path it went to, inside the folder the batch changed
    // into.
    EXPECT_TRUE(batch.has("WM_STATS_CHAR /" + base + "/new dir/up.txt"));
    EXPECT_TRUE(batch.has("WM_SSH_CHANGE_PERMISSIONS 640"));
    EXPECT_EQ(batch.from("WM_RET_ERR_CNT"), kNormalEnd);
}

TEST_P(Jobs, SingleAndLegacyTransfers) {
    const std::string base = remoteName("single");
    putFile(base + "/file.bin", randomBytes(123'457, 9));
    writeList({"file.bin"});
    // -rdir names the file and -ldir a folder that does not exist yet, which the download creates.
    const auto single = run({"-dnl", "-rdir", "/" + base + "/file.bin", "-ldir", (local_ / "in").string()});
    EXPECT_EQ(single.status, 0) << single.dump();
    EXPECT_EQ(sha256(local_ / "in" / "file.bin"), sha256(onServer(base + "/file.bin")));
    EXPECT_EQ(single.from("WM_STATS_CHAR").front(), "WM_STATS_CHAR file.bin");
    EXPECT_EQ(single.from("WM_RET_ERR_CNT"), kNormalEnd);

    // Without a job option: a last argument that is a local folder downloads into it...
    const auto legacyDown = run({"-rdir", "/" + base + "/file.bin", (local_ / "legacy").string()});
    EXPECT_EQ(legacyDown.status, 0) << legacyDown.dump();
    EXPECT_EQ(sha256(local_ / "legacy" / "file.bin"), sha256(onServer(base + "/file.bin")));

    // ... otherwise the arguments before the last are uploaded.
    velmora::testing::writeFile(local_ / "up one.txt", "one");
    // The last argument is host:folder, so the arguments before it are uploaded to that folder.
    const auto legacyUp = run({"-rdir", "/" + base, (local_ / "up one.txt").string(), "127.0.0.1:/" + base});
    EXPECT_EQ(legacyUp.status, 0) << legacyUp.dump();
    EXPECT_EQ(velmora::testing::readFile(onServer(base + "/up one.txt")), "one");
}

TEST_P(Jobs, SynchronisationLevels) {
    const std::string base = remoteName("sync");
    putFile(base + "/same.txt", "same content\n");
    putFile(base + "/changed.txt", "remote version, longer");
    putFile(base + "/new.txt", "only remote");
    writeList({"same.txt", "changed.txt", "new.txt"});
    // level -> files received
    const std::vector<std::pair<int, int>> levels = {{0, 3}, {1, 2}, {2, 0}, {3, 2}};
    // Each level gets its own target with an identical same.txt and a shorter changed.txt, so
    // sizes 13 and 13 match while 5 and 22 differ.
    for (const auto& [level, received] : levels) {
        SCOPED_TRACE("level " + std::to_string(level));
        const auto target = local_ / ("level" + std::to_string(level));
        fs::create_directories(target);
        velmora::testing::writeFile(target / "same.txt", "same content\n");
        velmora::testing::writeFile(target / "changed.txt", "local");
        // -rdir ends in /, so the listed names are taken inside that folder.
        const auto sync = run({"-dnl", "-r", "-s", std::to_string(level), "-binary", "-rdir",
                               "/" + base + "/", "-ldir", target.string()});
        EXPECT_EQ(sync.status, 0) << sync.dump();
        EXPECT_EQ(std::count(sync.messages.begin(), sync.messages.end(), "WM_STD_OUT_CHAR Recieved"),
                  received)
            << sync.dump();
        // The third message of each run names the synchronisation level.
        EXPECT_EQ(sync.messages[2], "WM_STD_OUT_CHAR Syncronization Level: " + std::to_string(level));
        // Only levels above 0 are checked for the comparison lines.
        if (level > 0) {
            EXPECT_TRUE(sync.has("WM_STD_OUT_CHAR SameVersion (Size Local:13~Remote:13)")) << sync.dump();
            EXPECT_TRUE(sync.has("WM_STD_OUT_CHAR Need update (Size Local:5~Remote:22)")) << sync.dump();
            EXPECT_TRUE(sync.has("WM_STD_OUT_CHAR Exists: same.txt,13,")) << sync.dump();
        }
        // changed.txt holds the server's text only at levels that received files.
        EXPECT_EQ(velmora::testing::readFile(target / "changed.txt") == "remote version, longer",
                  received > 0);
    }

    // An upload at level 2 leaves a file the server has; a new one goes up.
    velmora::testing::writeFile(local_ / "same.txt", "changed locally but present remotely");
    velmora::testing::writeFile(local_ / "fresh.txt", "fresh");
    writeList({(local_ / "same.txt").string(), (local_ / "fresh.txt").string()});
    const auto upload = run({"-upl", "-s", "2", "-rdir", "/" + base});
    EXPECT_EQ(upload.status, 0) << upload.dump();
    EXPECT_EQ(velmora::testing::readFile(onServer(base + "/same.txt")), "same content\n");
    EXPECT_EQ(velmora::testing::readFile(onServer(base + "/fresh.txt")), "fresh");
    // The file missing on the server is reported as not found.
    EXPECT_TRUE(upload.has("WM_STD_OUT_CHAR Not found: fresh.txt")) << upload.dump();
}

TEST_P(Jobs, UploadSetsPermissionsAndTimesAfterwardsAndFilters) {
    const std::string base = remoteName("times");
    putFolder(base);
    auto registry = harness_.registry();
    // Under the Files settings, .txt files get -rw-------, which the stat below reads as 0600, and
    // .bin files get "defaultval".
    ASSERT_TRUE(registry.writeText("\\Software\\Wendlow\\Corvani\\Files\\ascii", ".txt", "-rw-------").ok());
    ASSERT_TRUE(registry.writeText("\\Software\\Wendlow\\Corvani\\Files\\binary", ".bin", "defaultval").ok());
    // upload.ignore keeps scratch.tmp out of the upload.
    velmora::testing::writeFile(harness_.bin() / "upload.ignore", "*.tmp\r\n");
    const auto folder = local_ / "proj";
    fs::create_directories(folder / "src");
    velmora::testing::writeFile(folder / "src" / "m.txt", "one\ntwo\n");
    velmora::testing::writeFile(folder / "data.bin", randomBytes(1000, 5));
    velmora::testing::writeFile(folder / "scratch.tmp", "ignored");
    // 2005-01-31 23:59:00 UTC
    const timespec times[2] = {{1107215940, 0}, {1107215940, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "src" / "m.txt").c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "data.bin").c_str(), times, 0), 0);

    writeList({folder.string()});
    // -useignore applies upload.ignore, and the listed folder goes up whole under the remote base.
    const auto upload = run({"-upl", "-pr", "-useignore", "-rdir", "/" + base});
    EXPECT_EQ(upload.status, 0) << upload.dump();
    const auto text = onServer(base + "/proj/src/m.txt");
    EXPECT_TRUE(fs::exists(onServer(base + "/proj/data.bin")));
    EXPECT_FALSE(fs::exists(onServer(base + "/proj/scratch.tmp")));
    struct stat info {};
    ASSERT_EQ(::stat(text.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << upload.dump();
    // The server copy carries the local modification time.
    EXPECT_EQ(info.st_mtime, 1107215940) << upload.dump();
    ASSERT_EQ(::stat(onServer(base + "/proj/data.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 1107215940);
    // Between the first permission change and the end, only these messages may appear.
    EXPECT_EQ(between(upload.messages, "WM_SSH_CHANGE_PERMISSIONS", "WM_SSH_CLIENT_ACTIVATED"),
              (Messages{"WM_SSH_CHANGE_PERMISSIONS 1", "WM_SSH_CHANGE_PERMISSIONS 0",
                        "WM_SSH_DIRECTORY_CHANGED /", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}))
        << upload.dump();
}

TEST_P(Jobs, CharacterModeSendsTheTextsOneCharacterAtATime) {
    const std::string folder = remoteName("characters");
    putFile(folder + "/ab.txt", "x");
    auto arguments = connection({"-ls", "-rdir", "/" + folder});
    // Dropping -fast is what turns on the one-character-at-a-time messages checked below.
    arguments.erase(std::find(arguments.begin(), arguments.end(), "-fast"));
    const auto listing = harness_.run(
        arguments, true, "", "export VELMORA_PASSWORD=" + shellQuoted(server_->value("PASSWORD")) + ";");
    EXPECT_EQ(listing.status, 0) << listing.dump();
    // Rebuild the texts of the character messages: each ends with a 10.
    std::vector<std::string> texts;
    std::string current;
    for (const auto& message : listing.messages) {
        // Only messages whose text is all digits are character codes; e.g. 97 adds a, and 10
        // closes the current text.
        if (message.rfind("WM_STD_OUT_CHAR ", 0) != 0 ||
            message.find_first_not_of("0123456789", 16) != std::string::npos)
            continue;
        const int code = std::stoi(message.substr(16));
        if (code == 10) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(code);
        }
    }
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        // A rebuilt text ending in ab.txt, with more before it, counts as the listing line.
        return text.size() > 6 && text.compare(text.size() - 6, 6, "ab.txt") == 0;
    })) << listing.dump();
    // Strings that are no character-mode texts stay strings.
    EXPECT_TRUE(listing.has("WM_STD_OUT_CHAR Passive mode: OFF"));
    // In this mode no WM_SSH_DIRECTORY_CHANGED with the folder is sent.
    EXPECT_FALSE(listing.has("WM_SSH_DIRECTORY_CHANGED /" + folder));
}

TEST_P(Jobs, ARefusedDeleteGoesOnAndTheExitStatusSaysSo) {
    const std::string base = remoteName("refused");
    putFile(base + "/present.txt", "x");
    // The missing name comes first, so the run must carry on past its failure to reach
    // present.txt.
    writeList({"missing.txt", "present.txt"});
    const auto remove = run({"-remove", "-rdir", "/" + base});
    EXPECT_EQ(remove.status, 1) << remove.dump();
    EXPECT_FALSE(fs::exists(onServer(base + "/present.txt")));
    EXPECT_TRUE(remove.has("WM_STD_ERR_CHAR 29: Permission denied")) << remove.dump();
    // The failure sets status 1 while the closing messages stay those of a normal end.
    EXPECT_EQ(remove.from("WM_SSH_FILES_READY"),
              (Messages{"WM_SSH_FILES_READY 0", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
}

TEST_P(Jobs, ALocalFileThatCannotBeOpenedIsReportedAndTheUploadGoesOn) {
    const std::string base = remoteName("open-error");
    putFolder(base);
    velmora::testing::writeFile(local_ / "present.txt", "here");
    writeList({(local_ / "missing.txt").string(), (local_ / "present.txt").string()});
    const auto upload = run({"-upl", "-rdir", "/" + base});
    EXPECT_EQ(upload.status, 1) << upload.dump();
    // Error 20 names the local path that could not be opened.
    EXPECT_TRUE(upload.has("WM_STD_ERR_CHAR 20: Error opening " + (local_ / "missing.txt").string()))
        << upload.dump();
    EXPECT_EQ(velmora::testing::readFile(onServer(base + "/present.txt")), "here");
    EXPECT_EQ(upload.from("WM_RET_ERR_CNT"), kNormalEnd);
}

// Only files and folders are read. A FIFO (whose open would wait for a writer for ever), a socket and a
// device, named in the list or met in a folder, are reported and skipped without being opened.
TEST_P(Jobs, ObjectsThatAreNeitherFileNorFolderAreSkippedUnopened) {
    const std::string base = remoteName("special");
    putFolder(base);
    const fs::path fifo = local_ / "pipe";
    const fs::path folder = local_ / "folder";
    const fs::path innerFifo = folder / "inner pipe";
    const fs::path socketPath = local_ / "socket";
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(innerFifo.c_str(), 0600), 0);
    velmora::testing::writeFile(folder / "inner.txt", "inner");
    velmora::testing::writeFile(local_ / "plain.txt", "plain");
    {
        // The socket is bound and closed inside this block, and its socket file stays on disk for
        // the upload to meet.
        const velmora::platform::UniqueFd bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // address is zeroed and copy leaves its last byte alone, so sun_path stays terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // The list names two special files directly, /dev/null, a folder holding a FIFO, and an
    // ordinary file.
    writeList(
        {fifo.string(), "/dev/null", socketPath.string(), folder.string(), (local_ / "plain.txt").string()});

    // A writer's non-blocking open succeeds only while someone has the FIFO open for reading; it also frees
    // a client stuck in its open, so that a fault fails the test instead of hanging it.
    std::atomic<bool> fifoOpened = false;
    std::jthread writer([&](std::stop_token stop) {
        // Loops until the upload has returned, trying both FIFOs every 20 ms; UniqueFd closes each
        // write end at once.
        while (!stop.stop_requested()) {
            for (const fs::path& pipe : {fifo, innerFifo})
                if (const velmora::platform::UniqueFd end(
                        ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                    end)
                    fifoOpened = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto upload = run({"-upl", "-rdir", "/" + base});
    // The thread is stopped only after the run returns, so the FIFOs are watched for the whole
    // upload.
    writer.request_stop();
    writer.join();

    EXPECT_FALSE(fifoOpened) << upload.dump();
    EXPECT_EQ(upload.status, 1) << upload.dump();
    // Each of the four special objects, the listed ones and the FIFO found in the folder, gets its
    // own error line naming its path.
    for (const fs::path& skipped : {fifo, fs::path("/dev/null"), socketPath, innerFifo})
        EXPECT_TRUE(upload.has("WM_STD_ERR_CHAR Not a file or folder, not uploaded: " + skipped.string()))
            << skipped << "\n"
            << upload.dump();
    // The server ends up with only the folder, its ordinary file, and plain.txt.
    EXPECT_EQ(layout(onServer(base)), (std::map<std::string, std::string>{
                                          {"folder", "<dir>"},
                                          {"folder/inner.txt", sha256(folder / "inner.txt")},
                                          {"plain.txt", sha256(local_ / "plain.txt")},
                                      }))
        << upload.dump();
    EXPECT_EQ(upload.from("WM_RET_ERR_CNT"), kNormalEnd);
}

TEST_P(Jobs, GetListRemovesTheObjectsNamedAfterTheAddress) {
    const std::string base = remoteName("getlist");
    putFile(base + "/a.txt", "a");
    putFile(base + "/b c/inner.txt", "b");
    putFile(base + "/keep.txt", "k");
    // Names after the host:folder address are removed inside that folder, and keep.txt, which is
    // not named, stays.
    const auto removal = run({"-getlist", "-rdir", "/" + base, "127.0.0.1:/" + base, "a.txt", "b c"});
    EXPECT_EQ(removal.status, 0) << removal.dump();
    EXPECT_FALSE(fs::exists(onServer(base + "/a.txt")));
    EXPECT_FALSE(fs::exists(onServer(base + "/b c")));
    EXPECT_TRUE(fs::exists(onServer(base + "/keep.txt")));
    EXPECT_EQ(removal.from("WM_SSH_FILES_READY"),
              (Messages{"WM_SSH_FILES_READY 0", "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
}

TEST_P(Jobs, DownloadFilters) {
    const std::string base = remoteName("filters");
    putFile(base + "/keep.txt", "k");
    putFile(base + "/skip.tmp", "s");
    writeList({"keep.txt", "skip.tmp"});
    // An empty allow list passes nothing.
    const auto blocked =
        run({"-dnl", "-r", "-useallow", "-rdir", "/" + base + "/", "-ldir", (local_ / "a").string()});
    EXPECT_EQ(blocked.status, 0) << blocked.dump();
    EXPECT_TRUE(blocked.has("WM_SSH_FILES_TOTAL 0")) << blocked.dump();
    EXPECT_FALSE(fs::exists(local_ / "a" / "keep.txt"));

    // The upper-case pattern still matches skip.tmp.
    velmora::testing::writeFile(harness_.bin() / "download.ignore", "*.TMP\r\n");
    // -useallow is given again and there is still no allow list, yet keep.txt arrives this time,
    // unlike in the first run.
    const auto ignoring = run({"-dnl", "-r", "-useignore", "-useallow", "-rdir", "/" + base + "/", "-ldir",
                               (local_ / "b").string()});
    EXPECT_EQ(ignoring.status, 0) << ignoring.dump();
    EXPECT_TRUE(ignoring.has("WM_STD_OUT_CHAR Ignore patterns: *.TMP")) << ignoring.dump();
    EXPECT_TRUE(fs::exists(local_ / "b" / "keep.txt"));
    EXPECT_FALSE(fs::exists(local_ / "b" / "skip.tmp"));
}

// The parameter value becomes the suffix of each test name, e.g. .../vsftpd.
INSTANTIATE_TEST_SUITE_P(Servers, Jobs, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param; });

} // namespace

namespace {

// The proxy settings the explorer stores reach the engine: a listing through ftp-proxy.
TEST(ProxySettings, AListingThroughTheProxy) {
    // This test lies outside the Jobs suite, so it prepares the server base itself.
    fs::create_directories(serverBase());
    fs::permissions(serverBase(), fs::perms::all, fs::perm_options::add);
    // The server must be stopped (its pid files are in its folder) before the folder goes.
    {
        RunningServer proxy("ftp-proxy", serverBase() / "proxy");
        if (!proxy.error().empty()) {
            if (::geteuid() == 0)
                FAIL() << proxy.error();
            GTEST_SKIP() << proxy.error();
        }
        velmora::testing::writeFile(proxy.root() / "behind-the-proxy.txt", "x");
        TrenkoHarness harness;
        auto registry = harness.registry();
        const char* key = "Software\\Wendlow\\Corvani\\Settings\\Proxy";
        ASSERT_TRUE(registry.writeInteger(key, "Type", 5).ok()); // user@site
        ASSERT_TRUE(registry.writeText(key, "Name", "127.0.0.1").ok());
        // Port is the proxy's own port; -P below gives the port of the FTP server behind it.
        ASSERT_TRUE(registry.writeInteger(key, "Port", std::stoi(proxy.value("PROXY_PORT"))).ok());
        ASSERT_TRUE(
            registry.writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Passive", true).ok());
        // The password is passed with -pw here rather than through the environment.
        const auto listing =
            harness.run({"-fast", "-ls", "-rdir", "/", "-host", "127.0.0.1", "-P", proxy.value("PORT"), "-l",
                         proxy.value("USER"), "-pw", proxy.value("PASSWORD")});
        EXPECT_EQ(listing.status, 0) << listing.dump();
        EXPECT_TRUE(std::any_of(listing.messages.begin(), listing.messages.end(), [](const std::string& m) {
            return m.rfind("WM_STD_OUT_CHAR ", 0) == 0 && m.find("behind-the-proxy.txt") != std::string::npos;
        })) << listing.dump();
        // The user@site scheme names the server behind the proxy in its USER command.
        EXPECT_NE(listing.console.find("USER " + proxy.value("USER") + "@127.0.0.1:" + proxy.value("PORT")),
                  std::string::npos)
            << listing.console;
    }
    fs::remove_all(serverBase());
}

} // namespace

namespace {

bool hasLoopbackOfSix() {
    // The whole file is read into one string, and ::1 appears there as 32 hex digits with no
    // colons.
    std::ifstream interfaces("/proc/net/if_inet6");
    const std::string addresses((std::istreambuf_iterator<char>(interfaces)), {});
    return addresses.find("00000000000000000000000000000001") != std::string::npos;
}

// A server listening on ::1 alone, reached as `host`: a listing and a download in passive and active mode.
void listAndDownloadOverIpv6(const std::string& host) {
    const fs::path base = fs::temp_directory_path() / ("velmora-trenko-ipv6-" + std::to_string(::getpid()));
    fs::create_directories(base);
    fs::permissions(base, fs::perms::all, fs::perm_options::add);
    {
        // The --ipv6 option is handed to the pyftpdlib server; unlike the other kinds, a start
        // error here fails the test for every user.
        RunningServer server("pyftpdlib", base, "--ipv6");
        if (!server.error().empty())
            FAIL() << server.error(); // pyftpdlib runs for any user
        velmora::testing::writeFile(server.root() / "over-six.txt", "sent over IPv6");
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            // A fresh harness is made for each mode, so the Passive setting of the first pass does
            // not carry into the second.
            TrenkoHarness harness;
            ASSERT_TRUE(harness.registry()
                            .writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Passive", passive)
                            .ok());
            const std::vector<std::string> connection = {"-fast",
                                                         "-host",
                                                         host,
                                                         "-P",
                                                         server.value("PORT"),
                                                         "-l",
                                                         server.value("USER"),
                                                         "-pw",
                                                         server.value("PASSWORD")};
            auto arguments = connection;
            arguments.insert(arguments.end(), {"-ls", "-rdir", "/"});
            const auto listing = harness.run(arguments);
            EXPECT_EQ(listing.status, 0) << listing.dump();
            EXPECT_TRUE(std::any_of(listing.messages.begin(), listing.messages.end(),
                                    [](const std::string& m) {
                                        return m.starts_with("WM_STD_OUT_CHAR ") &&
                                               m.ends_with(" over-six.txt");
                                    }))
                << listing.dump();
            // Passive mode must use EPSV, and active mode EPRT with address family 2 and the
            // address ::1.
            EXPECT_NE(listing.console.find(passive ? "EPSV" : "EPRT |2|::1|"), std::string::npos)
                << listing.console;

            const fs::path target = harness.scratch() / "down";
            fs::create_directories(target);
            // file.lst names the file for the download job, while -rdir names the file itself.
            velmora::testing::writeFile(harness.bin() / "file.lst", "over-six.txt\r\n");
            arguments = connection;
            arguments.insert(arguments.end(), {"-dnl", "-rdir", "/over-six.txt", "-ldir", target.string()});
            const auto download = harness.run(arguments);
            EXPECT_EQ(download.status, 0) << download.dump();
            EXPECT_EQ(velmora::testing::readFile(target / "over-six.txt"), "sent over IPv6")
                << download.dump();
        }
    }
    // Reached after the server's block has ended, so the server is gone before its folder is
    // removed.
    fs::remove_all(base);
}

} // namespace

TEST(Ipv6, AListingAndADownloadWithTheHostInBrackets) {
    if (!hasLoopbackOfSix())
        GTEST_SKIP() << "this machine has no ::1";
    // The literal address is passed in brackets as the host argument.
    listAndDownloadOverIpv6("[::1]");
}

// A host name that names ::1 alone. This machine's /etc/hosts may name ::1 or not (Debian's names it
// "localhost ip6-localhost ip6-loopback", some containers nothing), so the test runs again in a network and
// mount namespace of its own: its /etc/hosts names ::1 "velmora-six", and its loopback also holds 127.0.0.2,
// an IPv4 address that is not 127.0.0.1, as on a machine whose only IPv6 address is ::1. There a lookup that
// asks only for the families with configured addresses (AI_ADDRCONFIG) gets 127.0.0.1 for the name, where
// no server listens.
TEST(Ipv6, AHostNameOfTheLoopbackOfSixOnAMachineWithoutOtherIpv6) {
    if (!hasLoopbackOfSix())
        GTEST_SKIP() << "this machine has no ::1";
    // Set only for the re-run started below inside the new namespaces, where the host name is used
    // directly.
    if (const char* name = std::getenv("VELMORA_TEST_SIX_NAME")) {
        listAndDownloadOverIpv6(name);
        return;
    }
    // A trial unshare shows whether namespaces can be made here before anything else is set up.
    if (velmora::testing::runShell("unshare --net --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot make network and mount namespaces here (unshare needs root)";
    velmora::testing::TempFolder folder("velmora-six-hosts");
    const fs::path hosts = folder.path() / "hosts";
    velmora::testing::writeFile(hosts, "127.0.0.1 localhost\n::1 velmora-six\n");
    const std::string inside = "ip link set lo up && ip addr add 127.0.0.2/8 dev lo && mount --bind " +
                               shellQuoted(hosts.string()) + " /etc/hosts && exec \"$0\" \"$@\"";
    // This test binary's own path, run again with a filter that selects only this test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string output;
    const int status = velmora::testing::runShell(
        "VELMORA_TEST_SIX_NAME=velmora-six unshare --net --mount sh -c " + shellQuoted(inside) + " " +
            shellQuoted(self) +
            " --gtest_filter=Ipv6.AHostNameOfTheLoopbackOfSixOnAMachineWithoutOtherIpv6 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    // Status 0 alone would also follow a skip inside the namespace, so the output must say that
    // one test passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// trenko over TLS to vsftpd: the switches, the settings, and a refused certificate as the run's error.
TEST(Ftps, TheSwitchesAndTheSettingsChooseTlsAndARefusedCertificateEndsTheRun) {
    const fs::path base = fs::temp_directory_path() / ("velmora-trenko-ftps-" + std::to_string(::getpid()));
    // Certificates go into a tls folder below the base, which the server then reads through --tls.
    fs::create_directories(base / "tls");
    fs::permissions(base, fs::perms::all, fs::perm_options::add);
    std::string output;
    ASSERT_TRUE(velmora::ftp::testing::makeCertificates(base / "tls", output)) << output;
    const std::string ca = (base / "tls" / "ca.crt").string();
    {
        RunningServer server("vsftpd", base, "--tls " + (base / "tls").string());
        if (!server.error().empty()) {
            if (::geteuid() == 0)
                FAIL() << server.error();
            GTEST_SKIP() << server.error();
        }
        velmora::testing::writeFile(server.root() / "secret.txt", "over TLS");
        const std::vector<std::string> connection = {"-fast",
                                                     "-host",
                                                     "127.0.0.1",
                                                     "-P",
                                                     server.value("PORT"),
                                                     "-l",
                                                     server.value("USER"),
                                                     "-pw",
                                                     server.value("PASSWORD"),
                                                     "-ls",
                                                     "-rdir",
                                                     "/"};
        // A listing counts as successful when some message ends with the file's name.
        const auto listed = [](const TrenkoRun& run) {
            return std::any_of(run.messages.begin(), run.messages.end(),
                               [](const std::string& m) { return m.ends_with(" secret.txt"); });
        };
        TrenkoHarness harness;
        auto bySwitches = connection;
        // TLS is first asked for by switches, with -cafile naming the CA file from
        // makeCertificates.
        bySwitches.insert(bySwitches.end(), {"-tls", "required", "-cafile", ca});
        const auto switched = harness.run(bySwitches);
        EXPECT_EQ(switched.status, 0) << switched.dump();
        EXPECT_TRUE(listed(switched)) << switched.dump();
        EXPECT_NE(switched.console.find("AUTH TLS"), std::string::npos) << switched.console;

        auto registry = harness.registry();
        const char* key = "\\Software\\Wendlow\\Corvani\\Settings\\Connect";
        // The same arguments, now without switches, with TLS chosen by the Tls and TlsCaFile
        // settings instead.
        ASSERT_TRUE(registry.writeInteger(key, "Tls", 2).ok());
        ASSERT_TRUE(registry.writeText(key, "TlsCaFile", ca).ok());
        const auto bySettings = harness.run(connection);
        EXPECT_EQ(bySettings.status, 0) << bySettings.dump();
        EXPECT_TRUE(listed(bySettings)) << bySettings.dump();

        // A different CA file makes the certificate check fail, giving error 45 and status 1 with
        // no listing.
        ASSERT_TRUE(registry.writeText(key, "TlsCaFile", (base / "tls" / "other-ca.crt").string()).ok());
        const auto refused = harness.run(connection);
        EXPECT_EQ(refused.status, 1) << refused.dump();
        EXPECT_FALSE(listed(refused)) << refused.dump();
        EXPECT_TRUE(std::any_of(refused.messages.begin(), refused.messages.end(), [](const std::string& m) {
            return m.starts_with(
                "WM_STD_ERR_CHAR 45: No secure connection: the server's certificate was refused");
        })) << refused.dump();

        // The settings still name the other CA file here, but the expected error is the one about
        // the unknown -tls value.
        auto unknownMode = connection;
        unknownMode.insert(unknownMode.end(), {"-tls", "sometimes"});
        const auto unknown = harness.run(unknownMode);
        EXPECT_EQ(unknown.status, 1) << unknown.dump();
        EXPECT_TRUE(
            unknown.has("WM_STD_ERR_CHAR 45: -tls takes never, offered or required, not \"sometimes\""))
            << unknown.dump();
    }
    fs::remove_all(base);
}

// A download over a private file leaves it private; a new file gets the usual mode under the umask; a
// name as long as a file name may be still downloads; nothing is left beside them.
TEST_P(Jobs, ADownloadKeepsTheModeOfTheFileItReplaces) {
    const std::string base = remoteName("modes");
    // Each file holds the prefix and the first ten characters of its name, e.g. "private.tx", or
    // ten n characters for the long name.
    const std::string longName = std::string(250, 'n');
    for (const std::string& name : {std::string("private.txt"), std::string("new.txt"), longName})
        putFile(base + "/" + name, "from the server: " + name.substr(0, 10));
    writeList({base});
    const fs::path target = local_ / base;
    fs::create_directories(target);
    velmora::testing::writeFile(target / "private.txt", "old secret");
    // The local file that the download will replace is made private first.
    ASSERT_EQ(::chmod((target / "private.txt").c_str(), 0600), 0);

    // connection() and harness_.run are called directly so umask 022 can be set before the
    // password. That way the new file's mode does not depend on the caller's umask.
    const auto result =
        harness_.run(connection({"-dnl", "-r", "-rdir", "/", "-ldir", local_.string()}), true, "",
                     "umask 022; export VELMORA_PASSWORD=" + shellQuoted(server_->value("PASSWORD")) + ";");
    ASSERT_EQ(result.status, 0) << result.dump();
    struct stat info {};
    ASSERT_EQ(::stat((target / "private.txt").c_str(), &info), 0);
    // The replaced file keeps 0600; the new one gets 0644.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((target / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(velmora::testing::readFile(target / "private.txt"), "from the server: private.tx");
    EXPECT_EQ(velmora::testing::readFile(target / longName), "from the server: nnnnnnnnnn");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Exactly the three names remain, so no temporary or partial file is left beside them.
    EXPECT_EQ(names, (std::vector<std::string>{"new.txt", longName, "private.txt"}));
}

// "\" is an ordinary character of a name on both sides: such a file downloads under its own name.
TEST_P(Jobs, ABackslashIsAnOrdinaryCharacterOfAName) {
    const std::string base = remoteName("backslash");
    putFile(base + "/win\\name.txt", "with a backslash");
    putFile(base + "/..\\up.txt", "looks like a climb");
    writeList({base});
    const auto result = run({"-dnl", "-r", "-rdir", "/", "-ldir", local_.string()});
    EXPECT_EQ(result.status, 0) << result.dump();
    EXPECT_EQ(velmora::testing::readFile(local_ / base / "win\\name.txt"), "with a backslash")
        << result.dump();
    EXPECT_EQ(velmora::testing::readFile(local_ / base / "..\\up.txt"), "looks like a climb")
        << result.dump();
    // Nothing may be written next to the tree under the name up.txt.
    EXPECT_FALSE(fs::exists(local_ / "up.txt"));
}
