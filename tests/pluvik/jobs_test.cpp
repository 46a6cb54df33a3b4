// pluvik jobs end to end: Apache with mod_dav, the program run as the explorer runs it, and the
// messages recorded by velmora-listen.

#include "pluvik_harness.hpp"

#include <chrono>
#include <random>
#include <set>
#include <sys/stat.h>

namespace velmora::pluvik::testing {
namespace {

using velmora::testing::readFile;
using velmora::testing::writeFile;
namespace fs = std::filesystem;

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Relative path -> SHA-256 of every file below `folder`.
std::map<std::string, std::string> treeOf(const std::filesystem::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        tree[relative] = entry.is_directory() ? "<dir>" : sha256(entry.path());
    }
    return tree;
}

void makeTree(const std::filesystem::path& top) {
    std::filesystem::create_directories(top / "sub" / "deeper");
    writeFile(top / "big.bin", randomBytes(3 * 1024 * 1024 + 17, 1));
    writeFile(top / "with blank.txt", "blank\n");
    writeFile(top / "sub" / "y.txt", "why\n");
    writeFile(top / "sub" / "deeper" / "z.txt", randomBytes(70000, 2));
    writeFile(top / "sub" / "deeper" / "empty", "");
}

// The start pair first, the end pair last, the final WM_SSH_CLIENT_ACTIVATED 0 exactly once.
void expectFrame(const PluvikRun& run, const std::string& endMessage) {
    ASSERT_GE(run.messages.size(), 4u) << run.dump();
    EXPECT_EQ(run.messages[0], "WM_SFTP_AVAILABLE 1") << run.dump();
    EXPECT_EQ(run.names()[1], "WM_SSH_CLIENT_ACTIVATED") << run.dump();
    EXPECT_NE(run.messages[1], "WM_SSH_CLIENT_ACTIVATED 0") << run.dump();
    EXPECT_EQ(run.messages[run.messages.size() - 2], endMessage + " 0") << run.dump();
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0") << run.dump();
    EXPECT_EQ(run.count("WM_SSH_CLIENT_ACTIVATED 0"), 1u) << run.dump();
}

// Every file's statistics in the catalogue's order: name, size, then groups of done, percent,
// elapsed, rate and estimate, the last group with all bytes and 100 percent. Trace lines may
// stand between them.
void expectFileStatistics(const PluvikRun& run, std::size_t files) {
    std::vector<std::string> stats;
    for (const auto& message : run.messages)
        if (message.rfind("WM_STATS_", 0) == 0)
            stats.push_back(message);
    const auto name = [&](std::size_t i) {
        return stats[i].substr(0, stats[i].find(' '));
    };
    const auto value = [&](std::size_t i) {
        return stats[i].substr(stats[i].find(' ') + 1);
    };
    std::size_t seen = 0;
    for (std::size_t i = 0; i < stats.size(); ++i) {
        if (name(i) != "WM_STATS_CHAR")
            continue;
        ++seen;
        ASSERT_LT(i + 1, stats.size());
        ASSERT_EQ(name(i + 1), "WM_STATS_SIZE") << run.dump();
        const std::string size = value(i + 1);
        std::size_t at = i + 2;
        std::string lastDone, lastPercent;
        while (at + 4 < stats.size() && name(at) == "WM_STATS_DONE") {
            EXPECT_EQ(name(at + 1), "WM_STATS_PERCENT");
            EXPECT_EQ(name(at + 2), "WM_STATS_ELAPSED");
            EXPECT_EQ(name(at + 3), "WM_STATS_RATEBS");
            EXPECT_EQ(name(at + 4), "WM_STATS_ETA");
            lastDone = value(at);
            lastPercent = value(at + 1);
            const int percent = std::stoi(lastPercent);
            EXPECT_TRUE(percent >= 0 && percent <= 100) << stats[at + 1];
            EXPECT_GE(std::stoll(value(at + 4)), 0);
            at += 5;
        }
        if (size != "0") {
            EXPECT_EQ(lastDone, size) << "file " << stats[i] << "\n" << run.dump();
            EXPECT_EQ(lastPercent, "100") << stats[i];
        }
    }
    EXPECT_EQ(seen, files) << run.dump();
}

TEST(PluvikJobs, ListingSendsEntriesBetweenTheStartAndTheListingEnd) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("listing");
    writeFile(server.root() / "listing" / "a.txt", "hello");
    std::filesystem::create_directories(server.root() / "listing" / "inner");
    server.handOver(server.root() / "listing");
    PluvikHarness harness;

    const PluvikRun run = harness.run(concat(server.login(), {"-rdir", folder, "-ls", "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    const auto lines = run.withName("WM_STD_OUT_CHAR");
    const auto entry = [&](const std::string& prefix, const std::string& name) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("WM_STD_OUT_CHAR " + prefix, 0) == 0 &&
                   line.find("\"" + name + "\"") != std::string::npos;
        });
    };
    EXPECT_TRUE(entry("drwxr--r--", "..")) << run.dump();
    EXPECT_TRUE(entry("drwxr--r--", "inner")) << run.dump();
    EXPECT_TRUE(entry("-rwxr--r--", "a.txt")) << run.dump();
    EXPECT_TRUE(run.withName("WM_STATS_DONE").empty()) << "a listing is no transfer\n" << run.dump();
    EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
    // The last answer stays beside the program, with CR LF line ends.
    const std::string answer = readFile(harness.bin() / "dav.xml");
    EXPECT_NE(answer.find("multistatus"), std::string::npos);
    EXPECT_NE(answer.find("\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("\r\r"), std::string::npos);
}

TEST(PluvikJobs, RefusedLoginIsAnErrorOfTheRun) {
    REQUIRE_DAV_SERVER(server);
    PluvikHarness harness;
    std::vector<std::string> login = server.login();
    login.back() = "wrong password";
    const PluvikRun run = harness.run(concat(login, {"-rdir", "/dav", "-ls", "-batch"}));
    EXPECT_EQ(run.status, 1) << run.dump();
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Unauthorized")) << run.dump();
    EXPECT_EQ(run.console.find("wrong password"), std::string::npos);

    // Without -pw the password comes from the environment, as the explorer hands it over.
    login.resize(login.size() - 2);
    const PluvikRun handed = harness.run(concat(login, {"-rdir", "/dav", "-ls", "-batch"}), true, "",
                                         "VELMORA_PASSWORD=" + server.env("PASSWORD"));
    EXPECT_EQ(handed.status, 0) << handed.dump();
    EXPECT_TRUE(handed.withName("WM_STD_ERR_CHAR").empty()) << handed.dump();
}

TEST(PluvikJobs, RecursiveDownloadKeepsLayoutAndBytes) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("download");
    makeTree(server.root() / "download" / "tree");
    writeFile(server.root() / "download" / "single.txt", "single");
    server.handOver(server.root() / "download");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "\xEF\xBB\xBFtree/\r\nsingle.txt\r\n");
    const auto local = harness.scratch() / "local";
    std::filesystem::create_directories(local);

    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", local.string(), "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    expectFrame(run, "WM_RET_ERR_CNT");
    EXPECT_EQ(treeOf(local), treeOf(server.root() / "download")) << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_FILES_TOTAL 6")) << run.dump();
    const auto total = 3 * 1024 * 1024 + 17 + 6 + 4 + 70000 + 0 + 6;
    EXPECT_TRUE(run.has("WM_SSH_SIZE_TOTAL " + std::to_string(total))) << run.dump();
    EXPECT_TRUE(run.has("WM_STATS_CHAR " + folder + "/tree/sub/deeper/z.txt")) << run.dump();
    expectFileStatistics(run, 6);
    // Totals come before the first file.
    const auto names = run.names();
    const auto firstFile = std::find(names.begin(), names.end(), "WM_STATS_CHAR");
    EXPECT_LT(std::find(names.begin(), names.end(), "WM_SSH_FILES_TOTAL"), firstFile);
}

// Recursive jobs stop at a depth limit (64 collections); what lies below it is not transferred, and the
// job says so and fails instead of ending as a success. What lies within the limit still goes.
TEST(PluvikJobs, TransfersStoppedAtTheDepthLimitFail) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("deep");
    const auto makeDeepTree = [](const std::filesystem::path& top) {
        std::filesystem::path level = top;
        for (int depth = 0; depth < 70; ++depth)
            level /= "d";
        std::filesystem::create_directories(level);
        writeFile(level / "bottom.txt", "too deep");
        writeFile(top / "shallow.txt", "shallow");
    };
    const auto saysTooDeep = [](const PluvikRun& run) {
        const auto errors = run.withName("WM_STD_ERR_CHAR");
        return std::any_of(errors.begin(), errors.end(), [](const std::string& error) {
            return error.find("deeper than 64") != std::string::npos;
        });
    };
    makeDeepTree(server.root() / "deep" / "top");
    server.handOver(server.root() / "deep");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "top/\n");
    const auto local = harness.scratch() / "local";
    std::filesystem::create_directories(local);

    PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", local.string(), "-batch"}));
    EXPECT_EQ(run.status, 1) << run.dump();
    expectFrame(run, "WM_RET_ERR_CNT");
    EXPECT_TRUE(saysTooDeep(run)) << run.dump();
    EXPECT_EQ(readFile(local / "top" / "shallow.txt"), "shallow");

    makeDeepTree(harness.scratch() / "up");
    writeFile(harness.bin() / "file.lst", (harness.scratch() / "up").string() + "\n");
    run = harness.run(concat(server.login(), {"-rdir", folder, "-upl", "-batch"}));
    EXPECT_EQ(run.status, 1) << run.dump();
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(saysTooDeep(run)) << run.dump();
    EXPECT_EQ(readFile(server.root() / "deep" / "up" / "shallow.txt"), "shallow");
}

// A file of a tree that the server refuses is told once, when it fails; the others still come, and
// the job fails without a summary that tells the same failure again.
TEST(PluvikJobs, ARefusedFileOfATreeIsToldOnce) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("refused");
    const auto tree = server.root() / "refused" / "tree";
    std::filesystem::create_directories(tree);
    writeFile(tree / "a.txt", "a");
    writeFile(tree / "secret.txt", "s");
    writeFile(tree / "z.txt", "z");
    server.handOver(server.root() / "refused");
    std::filesystem::permissions(tree / "secret.txt", std::filesystem::perms::none);
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "tree/\n");
    const auto local = harness.scratch() / "local";
    std::filesystem::create_directories(local);

    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", local.string(), "-batch"}));
    EXPECT_EQ(run.status, 1) << run.dump();
    expectFrame(run, "WM_RET_ERR_CNT");
    EXPECT_EQ(run.withName("WM_STD_ERR_CHAR"), std::vector<std::string>{"WM_STD_ERR_CHAR Forbidden"})
        << run.dump();
    EXPECT_EQ(readFile(local / "tree" / "a.txt"), "a");
    EXPECT_EQ(readFile(local / "tree" / "z.txt"), "z");
    EXPECT_FALSE(std::filesystem::exists(local / "tree" / "secret.txt"));
}

TEST(PluvikJobs, RecursiveUploadKeepsLayoutAndBytesThenLists) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("upload");
    PluvikHarness harness;
    const auto local = harness.scratch() / "tree";
    makeTree(local);
    writeFile(harness.scratch() / "loose.txt", "loose");

    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-upl", "-batch", "<", local.string(),
                                            (harness.scratch() / "loose.txt").string()}));
    EXPECT_EQ(run.status, 0) << run.dump();
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_EQ(treeOf(server.root() / "upload" / "tree"), treeOf(local));
    EXPECT_EQ(readFile(server.root() / "upload" / "loose.txt"), "loose");
    expectFileStatistics(run, 6);
    // The directory phase: opened with 0, the total, a count per collection, closed with 0.
    const auto creates = run.withName("WM_SSH_CREATE_DIRS");
    ASSERT_GE(creates.size(), 3u) << run.dump();
    EXPECT_EQ(creates.front(), "WM_SSH_CREATE_DIRS 0");
    EXPECT_EQ(creates.back(), "WM_SSH_CREATE_DIRS 0");
    EXPECT_TRUE(run.has("WM_SSH_DIRS_TOTAL 3")) << run.dump();
    EXPECT_TRUE(run.has("WM_STATS_CHAR_DIR /tree/sub/deeper")) << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_FILES_TOTAL 6")) << run.dump();
}

TEST(PluvikJobs, UploadWithAnEmptyAllowListUploadsNothing) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("allow");
    PluvikHarness harness;
    writeFile(harness.scratch() / "x.txt", "x");
    const PluvikRun run = harness.run(concat(server.login(), {"-rdir", folder, "-upl", "-useallow", "-batch",
                                                              "<", (harness.scratch() / "x.txt").string()}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR Accept files:")) << run.dump();
    EXPECT_TRUE(run.has("WM_SSH_FILES_TOTAL 0")) << run.dump();
    EXPECT_FALSE(std::filesystem::exists(server.root() / "allow" / "x.txt"));
}

TEST(PluvikJobs, RemoveMakeRenameMoveAndCopyChangeTheServer) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("change");
    const auto root = server.root() / "change";
    writeFile(root / "gone.txt", "g");
    std::filesystem::create_directories(root / "gonecol" / "inside");
    writeFile(root / "old.txt", "o");
    writeFile(root / "moved.txt", "m");
    writeFile(root / "copied.txt", "c");
    std::filesystem::create_directories(root / "target");
    server.handOver(root);
    PluvikHarness harness;
    const auto base = concat(server.login(), {"-rdir", folder, "-batch"});

    writeFile(harness.bin() / "file.lst", "gone.txt\n..\ngonecol\n");
    PluvikRun run = harness.run(concat(base, {"-remove"}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_FALSE(std::filesystem::exists(root / "gone.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "gonecol"));
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Error: Object name refused: ..")) << run.dump();
    EXPECT_TRUE(std::filesystem::exists(server.root())) << "\"..\" must never reach the server";

    run = harness.run(concat(base, {"-mkcol", "ignored", "made"}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(std::filesystem::is_directory(root / "made")) << run.dump();
    EXPECT_EQ(run.status, 0) << run.dump();

    run = harness.run(concat(base, {"-rename", "-oldname", "old.txt", "-newname", "\"new name.txt\""}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_EQ(readFile(root / "new name.txt"), "o") << run.dump();

    writeFile(harness.bin() / "file.lst", "moved.txt\n");
    run = harness.run(concat(base, {"-move", "-target", folder + "/target/"}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_EQ(readFile(root / "target" / "moved.txt"), "m") << run.dump();
    EXPECT_FALSE(std::filesystem::exists(root / "moved.txt"));

    // The explorer's own list file wins over file.lst.
    writeFile(harness.scratch() / "job.lst", "copied.txt\n");
    run = harness.run(concat(base, {"-copy", "-target", folder + "/target/", "-listfile",
                                    (harness.scratch() / "job.lst").string()}));
    expectFrame(run, "WM_RET_ERR_CNT");
    EXPECT_EQ(readFile(root / "target" / "copied.txt"), "c") << run.dump();
    EXPECT_EQ(readFile(root / "copied.txt"), "c");
    EXPECT_EQ(run.status, 0) << run.dump();
}

TEST(PluvikJobs, ChmodLocksAndUnlocks) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("locks");
    writeFile(server.root() / "locks" / "doc.txt", "d");
    server.handOver(server.root() / "locks");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "doc.txt\n");
    const auto base = concat(server.login(), {"-rdir", folder, "-batch"});

    PluvikRun run = harness.run(concat(base, {"-chmod", "0|infinite|1|1|someuser"}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR Chmod doc.txt -> 0|infinite|1|1|someuser")) << run.dump();
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR Timeout: Infinite, Second-410000000")) << run.dump();
    const auto locked = [](const PluvikRun& listing) {
        for (const auto& line : listing.withName("WM_STD_OUT_CHAR"))
            if (line.find("\"doc.txt\"") != std::string::npos &&
                line.find("\"write\" \"exclusive\"") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(locked(run)) << run.dump();
    EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();

    run = harness.run(concat(base, {"-chmod", "1"}));
    expectFrame(run, "WM_LS_RET_ERR_CNT");
    EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
    EXPECT_FALSE(locked(run)) << run.dump();
}

TEST(PluvikJobs, SearchReportsEveryObjectBelowTheDirectory) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("search");
    makeTree(server.root() / "search" / "tree");
    server.handOver(server.root() / "search");
    PluvikHarness harness;
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-search", "*.txt", "-batch"}));
    expectFrame(run, "WM_RET_ERR_CNT");
    for (const std::string path :
         {"/tree/", "/tree/big.bin", "/tree/sub/deeper/z.txt", "/tree/with blank.txt"})
        EXPECT_TRUE(run.has("WM_ITEM_FOUND " + folder + path)) << path << "\n" << run.dump();
}

// Errors found before any request: the start pair, the error, the end pair, exit status 1.
TEST(PluvikJobs, StartUpErrorsEndTheRun) {
    PluvikHarness harness;
    const auto existing = harness.scratch().string();
    writeFile(harness.scratch() / "empty.bat", "");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-dnl", "-ldir", "/nonexistent/folder", "<", "a"}, "Error: Download destination not found"},
        {{"-dnl", "-ldir", existing}, "Error: Empty file list"},
        {{"-upl"}, "Error: Empty file list"},
        {{"-rename", "-newname", "b"}, "Error: Old name not specified"},
        {{"-rename", "-oldname", "a"}, "Error: New name not specified"},
        {{"-move", "<", "a"}, "Error: move target not specified"},
        {{"-checkout"}, "Error: Checkout version unknown"},
        {{"-checkout", "5"}, "Error: Configuration path not found"},
        {{"-b", (harness.scratch() / "missing.bat").string()}, "Error: Batch file was not found"},
        {{"-b", (harness.scratch() / "empty.bat").string()}, "Error: Empty batch file"},
        {{"-P", "eighty", "-ls"}, "'eighty' is not a valid integer value"},
    };
    for (const auto& [arguments, error] : cases) {
        const PluvikRun run = harness.run(concat({"-host", "127.0.0.1", "-batch"}, arguments));
        EXPECT_EQ(run.status, 1) << error << "\n" << run.dump();
        ASSERT_EQ(run.messages.size(), 5u) << error << "\n" << run.dump();
        EXPECT_EQ(run.messages[0], "WM_SFTP_AVAILABLE 1");
        EXPECT_EQ(run.messages[2], "WM_STD_ERR_CHAR " + error);
        EXPECT_EQ(run.messages[3], "WM_RET_ERR_CNT 0");
        EXPECT_EQ(run.messages[4], "WM_SSH_CLIENT_ACTIVATED 0");
    }
}

TEST(PluvikJobs, ValuesThatLookLikeOptionsNeverChangeTheJob) {
    PluvikHarness harness;
    // "-ls" is the password here; no job is left, so the usage is shown.
    const PluvikRun run = harness.run({"-host", "127.0.0.1", "-pw", "-ls", "-batch"});
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.console.find("Usage: pluvik [Connection] [Behaviour] [Job] [< files...]"),
              std::string::npos);
    expectFrame(run, "WM_RET_ERR_CNT");
}

TEST(PluvikJobs, ConsoleFallbackTracesPlainMessages) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("fallback");
    writeFile(server.root() / "fallback" / "f.txt", "f");
    server.handOver(server.root() / "fallback");
    PluvikHarness harness;
    PluvikRun run = harness.run(concat(server.login(), {"-rdir", folder, "-ls", "-batch"}), false);
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_EQ(run.console.find("[33268]"), std::string::npos) << "start messages are traced only with -v 2";
    EXPECT_NE(run.console.find("\"f.txt\""), std::string::npos) << run.console;
    const std::string end = "[33175]: WM_LS_RET_ERR_CNT        \tLPARAM=0\tWPARAM=0\n"
                            "[33768]: WM_SSH_CLIENT_ACTIVATED  \tLPARAM=0\tWPARAM=0\n";
    EXPECT_EQ(run.console.substr(run.console.size() - end.size()), end) << run.console;

    run = harness.run(concat(server.login(), {"-rdir", folder, "-ls", "-v", "2", "-id", "77", "-batch"}),
                      false);
    EXPECT_EQ(run.console.rfind("[33268]: WM_SFTP_AVAILABLE        \tLPARAM=77\tWPARAM=1\n", 0), 0u)
        << run.console;

    // Without -batch the run waits for a line at the end.
    run = harness.run({"-V"}, false, "\n");
    EXPECT_NE(run.console.find("Ondrix WebDav command line client v. 1.3.8.87\n"), std::string::npos);
    EXPECT_EQ(run.console.substr(run.console.size() - 23), "Hit any key to continue") << run.console;
}

TEST(PluvikJobs, HelpPrintsItsTopicAndEndsLikeAJob) {
    PluvikHarness harness;
    PluvikRun run = harness.run({"-help", "lock", "-batch"});
    EXPECT_EQ(run.status, 0);
    expectFrame(run, "WM_RET_ERR_CNT");
    const std::string lockHelp =
        "Ondrix WebDav command line client v. 1.3.8.87\n"
        "Made by Brastel for the Ondrix Velmora suite\n"
        "\n"
        "Lock/Unlock string format:\n"
        "  \"LockJob,LockTime,LockScope,LockType,LockComment\"\n"
        "  where LockJob=0 for LOCK and 1 for UNLOCK\n"
        "  if LockJob=0 (LOCK), the following paremeters are processed as follows:\n"
        "  LockTime is an number value up to 410000000 for infinite (Default)\n"
        "  LockScope is 0..1(SHARED / EXCLUSIVE)\n"
        "  LockType is 0..1 (READ / WRITE)\n"
        "  LockComment is an arbitrary string\n"
        "\n"
        "Examples: \n"
        "  1                        - unlock string\n"
        "  \"0,50000,1,1,My comment\" - lock string\n"
        "  0                        - lock string, default values are used, s. below\n"
        "Default values specified as following:\n"
        "  LockTime=infinite\n"
        "  LockScope=1\n"
        "  LockType=1\n"
        "  LockComment=<current username>, as specified in -l parameter\n"
        "\n";
    EXPECT_EQ(run.console, lockHelp);

    run = harness.run({"-help", "nothing-known", "-batch"});
    EXPECT_EQ(run.console.rfind("Usage: pluvik [Connection] [Behaviour] [Job] [< files...]\n", 0), 0u)
        << run.console;
    EXPECT_NE(run.console.find("  -help version Synonim for -V\n\n"), std::string::npos);

    run = harness.run({"-help", "all", "-batch"});
    EXPECT_EQ(run.console.find("Ondrix WebDav command line client"), std::string::npos)
        << "no banner with all";
    for (const char* part : {"Usage: pluvik", "to perform following jobs:",
                             "Implemented commands for use in batch", "Lock/Unlock string format:"})
        EXPECT_NE(run.console.find(part), std::string::npos) << part;
}

TEST(PluvikJobs, ProxyReportShowsTheEnvironmentWithoutCredentials) {
    PluvikHarness harness;
    const PluvikRun run = harness.run({"-help", "rproxy", "-batch"}, true, "",
                                      "http_proxy=http://user:secret@proxy1:8080/ HTTPS_PROXY=proxy2:443 "
                                      "no_proxy=a.example,b.example");
    EXPECT_EQ(run.status, 0);
    expectFrame(run, "WM_RET_ERR_CNT");
    const std::string list = "---------  Proxy list  --------\n"
                             "HTTP                       \n"
                             "Address:                   proxy1\n"
                             "Port:                      8080\n"
                             "Kind:                      Proxy\n"
                             "HTTPS                       \n"
                             "Address:                   proxy2\n"
                             "Port:                      443\n"
                             "Kind:                      Proxy\n"
                             "FTP                       \n"
                             "Address:                   \n"
                             "Port:                      \n"
                             "Kind:                      Direct\n";
    EXPECT_NE(run.console.find(list), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("Proxy enabled:              yes\n"), std::string::npos);
    EXPECT_NE(run.console.find("---------  Exceptions  --------\nb.example\na.example\n"), std::string::npos);
    EXPECT_EQ(run.console.find("secret"), std::string::npos);
    EXPECT_EQ(run.console.find("user"), std::string::npos);
}

// The desktop's proxy settings come from GSettings; a key-file backend stands in for the desktop.
TEST(PluvikJobs, ProxyReportReadsTheDesktopSettingsAndBothSources) {
    if (runShell("gsettings list-keys org.gnome.system.proxy.http > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gsettings or the desktop proxy schema is not installed";
    velmora::testing::TempFolder settings;
    std::filesystem::create_directories(settings.path() / "glib-2.0" / "settings");
    velmora::testing::writeFile(settings.path() / "glib-2.0" / "settings" / "keyfile",
                                "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '10.0.0.0/8']\n"
                                "[system/proxy/http]\nhost='desk.proxy'\nport=3128\n"
                                "[system/proxy/socks]\nhost='socks.proxy'\nport=1080\n");
    const std::string desktop =
        "XDG_CONFIG_HOME=" + shellQuoted(settings.path().string()) + " GSETTINGS_BACKEND=keyfile";
    const std::string desktopList = "HTTP                       \n"
                                    "Address:                   desk.proxy\n"
                                    "Port:                      3128\n"
                                    "Kind:                      Proxy\n";
    const std::string socks = "Socks                       \n"
                              "Address:                   socks.proxy\n"
                              "Port:                      1080\n";
    PluvikHarness harness;

    PluvikRun run = harness.run({"-help", "iproxy", "-batch"}, true, "", desktop);
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.console.find(desktopList), std::string::npos) << run.console;
    EXPECT_NE(run.console.find(socks), std::string::npos) << run.console;
    EXPECT_NE(run.console.find("---------  Exceptions  --------\n10.0.0.0/8\nlocalhost\n"),
              std::string::npos);

    // Both sources: the desktop's settings while they can be read, the environment's otherwise
    // (here without the desktop schema to ask for), credentials never shown.
    const std::string environmentProxy = " http_proxy=http://user:secret@env.proxy:8080/";
    run = harness.run({"-help", "proxy", "-batch"}, true, "", desktop + environmentProxy);
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.console.find(desktopList), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("env.proxy"), std::string::npos) << run.console;
    run =
        harness.run({"-help", "proxy", "-batch"}, true, "", "XDG_DATA_DIRS=/nonexistent" + environmentProxy);
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.console.find("Address:                   env.proxy\n"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("secret"), std::string::npos);

    // The environment alone knows nothing of the desktop.
    run = harness.run({"-help", "rproxy", "-batch"}, true, "", desktop);
    EXPECT_EQ(run.console.find("desk.proxy"), std::string::npos) << run.console;
}

// SIGTERM (the explorer ending a job, a user's Ctrl-C as SIGINT) ends the run with its messages.
TEST(PluvikJobs, StopSignalEndsTheRunWithItsEndMessages) {
    PluvikHarness harness;
    PluvikRun run = harness.runStopped({"-console", "-host", "127.0.0.1"}, 0.5);
    EXPECT_EQ(run.status, 1) << run.dump();
    ASSERT_GE(run.messages.size(), 5u) << run.dump();
    EXPECT_EQ(run.messages[run.messages.size() - 3], "WM_STD_ERR_CHAR Error: Interrupted") << run.dump();
    EXPECT_EQ(run.messages[run.messages.size() - 2], "WM_RET_ERR_CNT 0");
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");

    // A listing that waits for a server that accepts and never answers.
    velmora::testing::TempFolder folder;
    std::string port;
    runShell(
        "cd " + shellQuoted(folder.path().string()) +
            " && (timeout 20 python3 -c \"import socket,time\ns=socket.socket(); s.bind(('127.0.0.1',0)); "
            "s.listen(); print(s.getsockname()[1], flush=True)\nc=s.accept(); time.sleep(15)\" > port &) "
            "&& for i in $(seq 100); do [ -s port ] && break; sleep 0.05; done; cat port",
        &port);
    ASSERT_FALSE(port.empty());
    port.pop_back();
    const auto started = std::chrono::steady_clock::now();
    run = harness.runStopped({"-host", "127.0.0.1", "-P", port, "-rdir", "/dav", "-ls"}, 1.0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_FALSE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
    expectFrame(run, "WM_LS_RET_ERR_CNT");
}

// A window that takes messages and never answers them (a stopped explorer) cannot hold the run after
// SIGTERM: the run ends within a short grace period, without waiting for answers that never come.
TEST(PluvikJobs, StopSignalEndsTheRunAlsoWhenTheWindowNeverAnswers) {
    velmora::testing::TempFolder folder;
    fs::create_directories(folder.path() / "runtime");
    fs::permissions(folder.path() / "runtime", fs::perms::owner_all);
    const auto build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::string listen = shellQuoted((build / "protocol" / "velmora-listen").string());
    const std::string pluvik = shellQuoted((build / "pluvik" / "pluvik").string());
    std::string output;
    runShell(
        "cd " + shellQuoted(folder.path().string()) +
            " && export XDG_RUNTIME_DIR=" + shellQuoted((folder.path() / "runtime").string()) +
            " XDG_CONFIG_HOME=" + shellQuoted((folder.path() / "config").string()) + "; " + listen +
            " > handle 2>&1 & listener=$!; for i in $(seq 200); do [ -s handle ] && break; sleep 0.05; done; "
            "kill -STOP $listener; start=$(date +%s%N); timeout 30 " +
            pluvik +
            " -gui \"$(head -1 handle)\" -console -host 127.0.0.1 < /dev/zero > console 2>&1 & program=$!; "
            "sleep 1; kill -TERM $program; wait $program; status=$?; "
            "echo \"$status $(( ($(date +%s%N) - start) / 1000000 ))\"; kill -KILL $listener",
        &output);
    int status = -1;
    long milliseconds = -1;
    ASSERT_EQ(std::sscanf(output.c_str(), "%d %ld", &status, &milliseconds), 2) << output;
    EXPECT_EQ(status, 1) << output << readFile(folder.path() / "console");
    EXPECT_LT(milliseconds, 6000) << "SIGTERM came after 1 s";
}

// Installed where it cannot write (/usr/bin), pluvik keeps the last answer in the clients folder of
// the data folder, where the explorer reads it; where even that cannot be written, the job still
// succeeds and says so. Run as "nobody" when the test runs as root, whom no folder mode stops.
TEST(PluvikJobs, TheLastAnswerGoesToTheClientsFolderWhenTheProgramFolderIsReadOnly) {
    REQUIRE_DAV_SERVER(server);
    velmora::testing::TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path installed = folder.path() / "installed";
    const fs::path data = folder.path() / "data";
    const fs::path readOnlyData = folder.path() / "readonly-data";
    fs::create_directories(installed);
    fs::create_directories(data);
    fs::create_directories(readOnlyData);
    const auto build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    fs::create_symlink(build / "pluvik" / "pluvik", installed / "pluvik");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(runShell("chown nobody " + shellQuoted(data.string())), 0);
        ASSERT_EQ(runShell("chown nobody " + shellQuoted(folder.path().string())), 0);
    }
    fs::permissions(installed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(readOnlyData, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    // The folders get their write permission back before they are removed.
    struct Writable {
        std::vector<fs::path> folders;
        ~Writable() {
            for (const fs::path& path : folders)
                fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        }
    } writableAgain{{installed, readOnlyData}};
    const auto run = [&](const fs::path& dataHome, std::string* output) {
        const std::string user = root ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
        return WEXITSTATUS(runShell(
            "cd " + shellQuoted(folder.path().string()) + " && " + user + "env -i PATH=/usr/bin:/bin HOME=" +
                shellQuoted(folder.path().string()) + " XDG_DATA_HOME=" + shellQuoted(dataHome.string()) +
                " XDG_CONFIG_HOME=" + shellQuoted((folder.path() / "config").string()) +
                " VELMORA_PASSWORD=" + shellQuoted(server.env("PASSWORD")) + " " +
                shellQuoted((installed / "pluvik").string()) + " -host 127.0.0.1 -P " + server.env("PORT") +
                " -l " + server.env("USER") + " -rdir /dav -ls -batch 2>&1",
            output));
    };

    std::string output;
    EXPECT_EQ(run(data, &output), 0) << output;
    EXPECT_NE(readFile(data / "Brastel" / "Velmora" / "bin" / "dav.xml").find("multistatus"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(installed / "dav.xml"));
    EXPECT_EQ(output.find("Can't write"), std::string::npos) << output;

    output.clear();
    EXPECT_EQ(run(readOnlyData, &output), 0) << output;
    EXPECT_NE(output.find("Warning: Can't write the last answer"), std::string::npos) << output;
    EXPECT_NE(output.find("readonly"), std::string::npos) << "the listing itself arrived\n" << output;
}

// A download over a private file leaves it private; a new file gets the usual mode under the umask.
TEST(PluvikJobs, ADownloadKeepsTheModeOfTheFileItReplaces) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("modes");
    writeFile(server.root() / "modes" / "private.txt", "from the server");
    writeFile(server.root() / "modes" / "new.txt", "also from the server");
    server.handOver(server.root() / "modes");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "private.txt\nnew.txt\n");
    const auto local = harness.scratch() / "local";
    fs::create_directories(local);
    writeFile(local / "private.txt", "old secret");
    ASSERT_EQ(::chmod((local / "private.txt").c_str(), 0600), 0);
    const mode_t previous = ::umask(022);
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", local.string(), "-batch"}));
    ::umask(previous);
    ASSERT_EQ(run.status, 0) << run.dump();
    EXPECT_EQ(readFile(local / "private.txt"), "from the server");
    struct stat info {};
    ASSERT_EQ(::stat((local / "private.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((local / "new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(local))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"new.txt", "private.txt"}));
}

// "\" is an ordinary character of a name: such a resource downloads under its own name.
TEST(PluvikJobs, ABackslashIsAnOrdinaryCharacterOfAName) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("backslash");
    writeFile(server.root() / "backslash" / "win\\name.txt", "with a backslash");
    server.handOver(server.root() / "backslash");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "win\\name.txt\n");
    const auto local = harness.scratch() / "local";
    fs::create_directories(local);
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", local.string(), "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_EQ(readFile(local / "win\\name.txt"), "with a backslash") << run.dump();
}

// -ldir may be relative to the current folder; a list with a byte order mark gives its first name.
TEST(PluvikJobs, ARelativeLocalFolderAndAListWithAByteOrderMark) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("relative");
    writeFile(server.root() / "relative" / "first.txt", "first");
    writeFile(server.root() / "relative" / "second.txt", "second");
    server.handOver(server.root() / "relative");
    PluvikHarness harness;
    writeFile(harness.bin() / "file.lst", "\xEF\xBB\xBF"
                                          "first.txt\r\nsecond.txt\r\n");
    fs::create_directories(harness.work() / "down");
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-dnl", "-ldir", "down", "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_EQ(readFile(harness.work() / "down" / "first.txt"), "first") << run.dump();
    EXPECT_EQ(readFile(harness.work() / "down" / "second.txt"), "second") << run.dump();
}

// The messages without the trace lines.
std::vector<std::string> withoutTraces(const PluvikRun& run) {
    std::vector<std::string> result;
    for (const auto& message : run.messages)
        if (message.rfind("WM_STD_OUT_CHAR", 0) != 0)
            result.push_back(message);
    return result;
}

// Commits `name` into the repository (autoversioning: the PUT is the commit) and returns its
// revision.
std::string commitFile(const DavServer& server, const PluvikHarness& harness, const std::string& name) {
    const auto local = harness.scratch() / name;
    writeFile(local, "versioned " + name + "\n");
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", "/svn", "-upl", "-batch", "<", local}));
    EXPECT_EQ(run.status, 0) << run.dump();
    return server.youngestRevision();
}

const std::string kConfiguration = "/svn/!svn/vcc/default";

TEST(PluvikVersions, CheckoutStoresTheUpdateReportOfTheRepository) {
    REQUIRE_SVN_SERVER(server);
    PluvikHarness harness;
    const std::string revision = commitFile(server, harness, "checked.txt");
    ASSERT_GE(std::stoi(revision), 2);
    const auto report = harness.work() / "update_report.xml";
    writeFile(report, "an older report");
    const auto base = concat(server.login(), {"-rdir", "/svn", "-batch", "-config-path", kConfiguration});

    PluvikRun run = harness.run(concat(base, {"-checkout", revision}));
    EXPECT_EQ(run.status, 0) << run.dump();
    expectFrame(run, "WM_RET_ERR_CNT");
    const std::string text = readFile(report);
    EXPECT_NE(text.find("<S:target-revision rev=\"" + revision + "\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"checked.txt\""), std::string::npos) << text;
    EXPECT_EQ(text.find("an older report"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(harness.bin() / "update_report.xml"));
    // The transfer is announced with the fixed size, then the figures of what really came.
    const std::vector<std::string> messages = withoutTraces(run);
    ASSERT_GE(messages.size(), 13u) << run.dump();
    const std::vector<std::string> announced(messages.begin() + 2, messages.begin() + 6);
    EXPECT_EQ(announced,
              (std::vector<std::string>{"WM_STATS_SIZE 3531776", "WM_SSH_FILES_TOTAL 1",
                                        "WM_SSH_SIZE_TOTAL 3531776", "WM_STATS_CHAR update_report.xml"}))
        << run.dump();
    const std::vector<std::string> figures(messages.begin() + 6, messages.end() - 2);
    ASSERT_EQ(figures.size() % 5, 0u) << run.dump();
    for (std::size_t at = 0; at < figures.size(); at += 5) {
        const std::vector<std::string> names = {"WM_STATS_DONE", "WM_STATS_PERCENT", "WM_STATS_ELAPSED",
                                                "WM_STATS_RATEBS", "WM_STATS_ETA"};
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(figures[at + i].substr(0, figures[at + i].find(' ')), names[i]) << run.dump();
    }
    EXPECT_EQ(figures[figures.size() - 5], "WM_STATS_DONE " + std::to_string(text.size())) << run.dump();
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR REPORT " + kConfiguration + " HTTP/1.1")) << run.dump();
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR TE: trailers")) << run.dump();

    // An older revision, and a known entry revision, give the tree of that revision.
    run = harness.run(concat(base, {"-checkout", "1", "-entry-revision", "1"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    expectFrame(run, "WM_RET_ERR_CNT");
    EXPECT_NE(readFile(report).find("<S:target-revision rev=\"1\"/>"), std::string::npos) << readFile(report);
    EXPECT_EQ(readFile(report).find("checked.txt"), std::string::npos) << readFile(report);
}

// What the repository refuses ends the run with the answer's status text, the end messages and a
// failed exit; the report file keeps the server's explanation.
TEST(PluvikVersions, RefusedUpdateReportsEndTheRunWithTheirError) {
    REQUIRE_SVN_SERVER(server);
    PluvikHarness harness;
    const std::string revision = commitFile(server, harness, "refused.txt");
    struct Case {
        std::vector<std::string> arguments;
        std::string explanation;
    };
    const std::vector<Case> cases = {
        {{"-config-path", "/svn/no-such-configuration", "-checkout", revision},
         "<title>404 Not Found</title>"},
        {{"-config-path", kConfiguration, "-checkout", "999"}, "No such target revision '999'"},
        {{"-config-path", kConfiguration, "-checkout", revision, "-entry-revision", "998"},
         "No such reported revision '998'"},
    };
    for (const Case& test : cases) {
        const PluvikRun run =
            harness.run(concat(concat(server.login(), {"-rdir", "/svn", "-batch"}), test.arguments));
        EXPECT_EQ(run.status, 1) << test.explanation << "\n" << run.dump();
        expectFrame(run, "WM_RET_ERR_CNT");
        EXPECT_EQ(run.withName("WM_STD_ERR_CHAR"), std::vector<std::string>{"WM_STD_ERR_CHAR Not Found"})
            << run.dump();
        const std::vector<std::string> messages = withoutTraces(run);
        ASSERT_GE(messages.size(), 5u) << run.dump();
        EXPECT_EQ(messages[messages.size() - 3], "WM_STD_ERR_CHAR Not Found") << run.dump();
        const std::string text = readFile(harness.work() / "update_report.xml");
        EXPECT_NE(text.find(test.explanation), std::string::npos) << text;
    }

    // A report file that cannot be made stops the job before any request.
    const auto blocked = harness.work() / "update_report.xml";
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked / "inside");
    const PluvikRun run = harness.run(concat(
        server.login(), {"-rdir", "/svn", "-batch", "-config-path", kConfiguration, "-checkout", revision}));
    EXPECT_EQ(run.status, 1) << run.dump();
    ASSERT_EQ(run.messages.size(), 5u) << run.dump();
    EXPECT_EQ(run.messages[2], "WM_STD_ERR_CHAR Can't create file: " + blocked.string());
    EXPECT_EQ(run.messages[3], "WM_RET_ERR_CNT 0");
    EXPECT_EQ(run.messages[4], "WM_SSH_CLIENT_ACTIVATED 0");
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
}

} // namespace
} // namespace velmora::pluvik::testing
