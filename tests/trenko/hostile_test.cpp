// Servers that misbehave, played by the scripted fake server: hostile names, a lying working
// directory, a link loop, a folder that vanishes, a dropped transfer, silence.

#include "trenko/ftp_client.hpp"
#include "trenko_harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

using namespace velmora::trenko::testing;
using velmora::ftp::testing::sourceDir;

namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// fake_ftp.py on a scenario, in the background; its transcript and exit status once it has ended.
class ScriptedServer {
public:
    // Starts the server in the background through bash. The inner script sends the server's output
    // to port.txt, puts its pid in pid.txt and, once it exits, writes its exit status to
    // status.txt, all inside folder. The constructor then polls port.txt every 25 ms for at most
    // 200 rounds, about 5 s, until a whole line is there. If none comes, port_ stays 0, which is
    // why each test asserts a positive port before running trenko.
    ScriptedServer(const fs::path& folder, const std::string& scenario) : folder_(folder) {
        velmora::testing::writeFile(folder_ / "scenario.txt", scenario);
        const std::string script = (sourceDir() / "tests/servers/fake_ftp.py").string();
        // Every path is shell-quoted because it is nested twice, first in the inner script and
        // then in the bash -c around it.
        const std::string inner = "/usr/bin/python3 " + shellQuoted(script) + " " +
                                  shellQuoted((folder_ / "scenario.txt").string()) + " --transcript " +
                                  shellQuoted((folder_ / "transcript.txt").string()) + " --timeout 60 > " +
                                  shellQuoted((folder_ / "port.txt").string()) + " 2>&1 & echo $! > " +
                                  shellQuoted((folder_ / "pid.txt").string()) + "; wait $!; echo $? > " +
                                  shellQuoted((folder_ / "status.txt").string());
        runShell("bash -c " + shellQuoted(inner) + " >/dev/null 2>&1 &");
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string text = velmora::testing::readFile(folder_ / "port.txt");
            // Waiting for the newline keeps atoi from reading a port whose digits are only partly
            // written.
            if (text.find('\n') != std::string::npos)
                port_ = std::atoi(text.c_str());
        }
        // A missing or empty pid.txt gives 0 here, and the destructor then sends no signal.
        pid_ = std::atoi(velmora::testing::readFile(folder_ / "pid.txt").c_str());
    }
    ~ScriptedServer() {
        // status.txt is written only after the server has exited, so its absence means the server
        // still runs and gets SIGTERM; a finished one is left alone.
        if (pid_ > 0 && !fs::exists(folder_ / "status.txt"))
            ::kill(pid_, SIGTERM);
    }
    int port() const { return port_; }
    // Waits for the server to end; its transcript.
    std::string transcript() const {
        // Polls for status.txt for at most 400 rounds of 25 ms, about 10 s, and reads the
        // transcript even if the server has not ended by then.
        for (int i = 0; i < 400 && !fs::exists(folder_ / "status.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return velmora::testing::readFile(folder_ / "transcript.txt");
    }

private:
    fs::path folder_;
    int port_ = 0;
    int pid_ = 0;
};

// The largest peak resident size, in KiB, of the processes this test has waited for (the runs of trenko).
// Under AddressSanitizer a run peaks at about 33 MiB; a run that kept the server's 64 MiB line would
// pass the bound.
constexpr long kPeakBoundKiB = 48 * 1024;

long largestChildPeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // RUSAGE_CHILDREN gives the largest peak among terminated children that were waited for, in
    // KiB on Linux, so the value never falls as more children end.
    return usage.ru_maxrss;
}

// The scripted login every scenario builds on: each command the client must send, in order from
// USER tester to PWD, is met with the reply it needs to go on.
const char* kLogin = R"(send 220 fake ready
expect USER tester
send 331 password
expect PASS .*
send 230 in
expect FEAT
send 500 unknown command
expect SYST
send 215 UNIX Type: L8
expect TYPE I
send 200 ok
expect REST 100
send 350 ok
expect REST 0
send 350 ok
expect PWD
send 257 "/"
)";

class Hostile : public ::testing::Test {
protected:
    // Passive mode and a 2-second timeout go into the harness registry before every test, so the
    // 8-second silences in the scenarios outlast the timeout and runs end within the tests' time
    // bounds; a test that needs a longer timeout overwrites the value first.
    void SetUp() override {
        auto registry = harness_.registry();
        ASSERT_TRUE(
            registry.writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Passive", true).ok());
        ASSERT_TRUE(
            registry.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Timeout", 2).ok());
        fs::create_directories(harness_.scratch() / "fake");
        // Downloads land in local_/target, and outside.txt sits beside it as a file no download
        // may reach.
        local_ = harness_.scratch() / "local";
        fs::create_directories(local_ / "target");
        velmora::testing::writeFile(local_ / "outside.txt", "untouched");
    }
    // Appends the connection options after the test's own arguments, taking the list by value so
    // the caller's copy is untouched; the port comes from the started server.
    TrenkoRun run(const ScriptedServer& server, std::vector<std::string> arguments) {
        for (const std::string& argument :
             std::vector<std::string>{"-fast", "-batch", "-host", "127.0.0.1", "-P",
                                      std::to_string(server.port()), "-l", "tester", "-pw", "secret"})
            arguments.push_back(argument);
        return harness_.run(arguments);
    }
    // The run ended with an error and the end messages.
    static void expectErrorEnd(const TrenkoRun& run) {
        // A failed run ends like this: status 1, at least one error message, then WM_RET_ERR_CNT 0
        // and WM_SSH_CLIENT_ACTIVATED 0 as the last two messages; rfind at position 0 is a
        // starts-with test.
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_TRUE(std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& m) {
            return m.rfind("WM_STD_ERR_CHAR ", 0) == 0;
        })) << run.dump();
        // Asserted rather than expected, so the indexing below never runs on fewer than two
        // messages.
        ASSERT_GE(run.messages.size(), 2u);
        EXPECT_EQ(run.messages[run.messages.size() - 2], "WM_RET_ERR_CNT 0") << run.dump();
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
    }

    TrenkoHarness harness_;
    fs::path local_;
};

TEST_F(Hostile, NamesThatWouldLeaveTheTargetFolderAreRefused) {
    // The listing offers a name climbing out with ../, a bare .., a name with an embedded \0, a
    // link to its own folder, and a folder sub whose CWD reply claims / is current; of all these
    // only good.txt may land on disk.
    ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
expect CWD /evil
send 250 "/evil" is current
expect TYPE A
send 200 ok
pasv
expect LIST
send 150 here
data text -rw-r--r-- 1 u g 9 Jan 01 2020 ../outside.txt\r\n-rw-r--r-- 1 u g 9 Jan 01 2020 ..\r\n-rw-r--r-- 1 u g 3 Jan 01 2020 good.txt\r\n-rw-r--r-- 1 u g 3 Jan 01 2020 nul\0name\r\nlrwxrwxrwx 1 u g 1 Jan 01 2020 loop -> .\r\ndrwxr-xr-x 2 u g 4096 Jan 01 2020 sub\r\n
data-close
send 226 done
expect CWD /evil/sub
send 250 "/" is current
expect TYPE I
send 200 ok
pasv
expect RETR /evil/good.txt
send 150 (3 bytes)
data text abc
data-close
send 226 done
pasv
expect RETR /evil/nulname
send 550 no such file
pasv
expect RETR /evil/loop
send 550 not a plain file
expect-close 5
)");
    ASSERT_GT(server.port(), 0);
    const auto run = this->run(server, {"-r", "-rdir", "/evil", (local_ / "target").string()});
    const std::string transcript = server.transcript();
    EXPECT_EQ(velmora::testing::readFile(local_ / "target" / "evil" / "good.txt"), "abc")
        << run.dump() << transcript;
    EXPECT_EQ(velmora::testing::readFile(local_ / "outside.txt"), "untouched");
    // Walks the whole target tree: any entry other than the evil folder and good.txt means a
    // listed name was written somewhere it should not be.
    for (const auto& entry : fs::recursive_directory_iterator(local_ / "target"))
        EXPECT_TRUE(entry.path().filename() == "evil" || entry.path().filename() == "good.txt")
            << "unexpected " << entry.path() << "\n"
            << run.dump();
    EXPECT_EQ(run.status, 1) << run.dump();
    // The refused name gets an error line of its own, and the false reply to CWD /evil/sub makes
    // that folder count as one that cannot be downloaded.
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Unusable name from the server, not downloaded: ../outside.txt"))
        << run.dump();
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Cannot download the folder /evil/sub")) << run.dump();
    EXPECT_EQ(run.from("WM_RET_ERR_CNT"), (Messages{"WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
}

// A link the server refuses for good to send as a file (a link to a folder, or to nothing) is skipped with a
// note and the run goes on as a success; a refusal that may pass (4xx) stays a failure.
TEST_F(Hostile, ALinkRefusedAsAFileIsSkippedNotFailed) {
    // Two refusals of the same RETR of a link: a lasting 550 becomes a skip note on standard
    // output with status 0, a passing 450 becomes an error with status 1; after.txt is fetched
    // either way.
    const struct {
        const char* name;
        std::string refusal;
        int status;
        std::string report; // of the link
    } cases[] = {
        {"refused for good", "550 Not a regular file", 0,
         "WM_STD_OUT_CHAR Skipped /tree/link: a link the server does not send as a file"},
        {"refused for now", "450 Busy, try later", 1, "WM_STD_ERR_CHAR 29: Permission denied for /tree/link"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
expect CWD /tree
send 250 "/tree" is current
expect TYPE A
send 200 ok
pasv
expect LIST
send 150 here
data text lrwxrwxrwx 1 u g 3 Jan 01 2020 link -> sub\r\n-rw-r--r-- 1 u g 5 Jan 01 2020 after.txt\r\n
data-close
send 226 done
expect TYPE I
send 200 ok
pasv
expect RETR /tree/after.txt
send 150 (5 bytes)
data text after
data-close
send 226 done
pasv
expect RETR /tree/link
send )" + test.refusal + R"(
expect-close 5
)");
        ASSERT_GT(server.port(), 0);
        const auto run = this->run(server, {"-r", "-rdir", "/tree", (local_ / "target").string()});
        const std::string transcript = server.transcript();
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
        EXPECT_EQ(run.status, test.status) << run.dump();
        // from gives the messages from the first that starts with its argument to the end, so the
        // link's report must be the only message between its stats line and the end messages.
        EXPECT_EQ(run.from("WM_STATS_CHAR link"), (Messages{"WM_STATS_CHAR link", test.report,
                                                            "WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}))
            << run.dump();
        EXPECT_EQ(velmora::testing::readFile(local_ / "target" / "tree" / "after.txt"), "after")
            << run.dump();
        // No local file is made for the link, whether it was skipped or failed.
        EXPECT_FALSE(fs::exists(local_ / "target" / "tree" / "link"));
    }
}

TEST_F(Hostile, AFolderThatVanishesEndsADeleteBeforeAnythingIsDeleted) {
    // The tree lists a.txt and a folder gone whose CWD fails with 550; the delete must stop while
    // still reading the tree, so the transcript may hold neither DELE nor RMD.
    ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
expect CWD /tree
send 250 "/tree" is current
expect TYPE A
send 200 ok
pasv
expect LIST
send 150 here
data text -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\r\ndrwxr-xr-x 2 u g 4096 Jan 01 2020 gone\r\n
data-close
send 226 done
expect CWD /tree/gone
send 550 no such folder
expect-close 5
)");
    ASSERT_GT(server.port(), 0);
    const auto run = this->run(server, {"-del", "-r", "-rdir", "/tree"});
    const std::string transcript = server.transcript();
    expectErrorEnd(run);
    EXPECT_EQ(transcript.find("DELE"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("RMD"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
}

TEST_F(Hostile, ADropMidTransferEndsTheRunAndKeepsNoPartialFile) {
    // The server announces 1000000 bytes, sends 300000 and then resets both connections, so the
    // download breaks about a third of the way in.
    ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
pasv
expect RETR /big.bin
send 150 (1000000 bytes)
data bytes 300000
reset
)");
    ASSERT_GT(server.port(), 0);
    // Each download test here writes this list naming the file into the harness bin folder before
    // running -dnl.
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    const auto run = this->run(server, {"-dnl", "-rdir", "/big.bin", "-ldir", (local_ / "target").string()});
    const std::string transcript = server.transcript();
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("data-send"), std::string::npos) << transcript;
    expectErrorEnd(run);
    EXPECT_TRUE(run.has("WM_STATS_CHAR big.bin")) << run.dump();
    EXPECT_FALSE(fs::exists(local_ / "target" / "big.bin"));
    // Any entry left in target fails the test, a temporary file as much as a partial big.bin.
    for (const auto& entry : fs::directory_iterator(local_ / "target"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// A data connection reset mid-transfer is a lost connection, whether the server's 426 comes before or after
// the reset and whether the control connection goes too; it is never a refused command ("Permission denied").
TEST_F(Hostile, AResetDataConnectionIsALostConnection) {
    // The download part stops after 300000 of 1000000 bytes, and the listing part after a line cut
    // short at "1 u"; each case's tail then decides how the transfer ends.
    const std::string enterRoot = "expect CWD /\nsend 250 ok\nexpect PWD\nsend 257 \"/\"\n";
    const std::string download = enterRoot + "pasv\nexpect RETR /big.bin\nsend 150 (1000000 bytes)\n"
                                             "data bytes 300000\n";
    const std::string listing = enterRoot +
                                "expect TYPE A\nsend 200 ok\npasv\nexpect LIST\nsend 150 here\n"
                                "data text -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\\r\\n-rw-r--r-- 1 u\n";
    const std::string dataReset =
        "27: An error occured while transferring data: Connection reset by remote side";
    const std::string connectionLost = "6: The connection was unexpectedly closed by the remote server";
    const std::vector<std::string> downloadJob = {"-dnl", "-rdir", "/big.bin", "-ldir",
                                                  (local_ / "target").string()};
    const std::vector<std::string> listingJob = {"-ls", "-rdir", "/"};
    // Three endings each for a download and a listing: data reset then 426, 426 then data reset,
    // or both connections reset. The first two must give the data error and the third the
    // lost-connection error, never a permission error.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        std::string error;
    } cases[] = {
        {"download, 426 after the reset", downloadJob,
         download + "data-reset\nsend 426 Connection closed; transfer aborted.\nexpect-close 5\n", dataReset},
        {"download, 426 before the reset", downloadJob,
         download + "send 426 Connection closed; transfer aborted.\ndata-reset\nexpect-close 5\n", dataReset},
        {"download, both connections reset", downloadJob, download + "reset\n", connectionLost},
        {"listing, 426 after the reset", listingJob,
         listing + "data-reset\nsend 426 Connection closed; transfer aborted.\nexpect-close 5\n", dataReset},
        {"listing, 426 before the reset", listingJob,
         listing + "send 426 Connection closed; transfer aborted.\ndata-reset\nexpect-close 5\n", dataReset},
        {"listing, both connections reset", listingJob, listing + "reset\n", connectionLost},
    };
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto run = this->run(server, test.arguments);
        const std::string transcript = server.transcript();
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
        EXPECT_EQ(run.status, 1) << run.dump();
        // The expected error must be the only message between the first error and the end
        // messages.
        EXPECT_EQ(run.from("WM_STD_ERR_CHAR"), (Messages{"WM_STD_ERR_CHAR " + test.error, "WM_RET_ERR_CNT 0",
                                                         "WM_SSH_CLIENT_ACTIVATED 0"}))
            << run.dump();
        // This holds for the listing cases too, which write nothing at all.
        EXPECT_TRUE(fs::is_empty(local_ / "target"));
    }
}

// A server that fails a transfer it had begun but leaves its data connection open is not waited for until the
// data timeout: after a short wait its reply tells the outcome, and the job goes on.
TEST_F(Hostile, AFailedTransferWhoseDataConnectionStaysOpenEndsSoon) {
    // A 30-second timeout here, so a run that waited for the open data connection to time out
    // would miss the 8-second bound checked below.
    auto registry = harness_.registry();
    ASSERT_TRUE(registry.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Timeout", 30).ok());
    ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
pasv
expect RETR /big.bin
send 150 (1000000 bytes)
data bytes 300000
send 451 Local error in processing.
expect-close 10
)");
    ASSERT_GT(server.port(), 0);
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    const auto started = std::chrono::steady_clock::now();
    const auto run = this->run(server, {"-dnl", "-rdir", "/big.bin", "-ldir", (local_ / "target").string()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << run.dump();
    const std::string transcript = server.transcript();
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
    EXPECT_EQ(run.status, 1) << run.dump();
    // The 451 reply, not a data timeout, decides the outcome, and it is reported as a refused
    // transfer of /big.bin.
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR 29: Permission denied for /big.bin")) << run.dump();
    EXPECT_EQ(run.from("WM_RET_ERR_CNT"), (Messages{"WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
    EXPECT_TRUE(fs::is_empty(local_ / "target"));
}

TEST_F(Hostile, AFolderThatContainsItselfStopsAtTheDepthLimit) {
    // Every folder lists a folder "d" again, as a link loop that looks like a folder would.
    std::string scenario = kLogin; // a search enters no folder before its first one
    std::string path = "/loop";
    // Scripts listings for depth 0 up to kDepthLimit, each one finding a folder d inside;
    // afterwards path has one more /d and names the folder that is never entered. With a limit of
    // 2, the server answers /loop, /loop/d and /loop/d/d, three items are found, and /loop/d/d/d
    // is reported as too deep.
    for (int depth = 0; depth <= velmora::trenko::kDepthLimit; ++depth, path += "/d") {
        scenario += "expect CWD " + path + "\nsend 250 \"" + path + "\" is current\n";
        // TYPE A is expected only before the first listing, so the client must not send it again
        // for the deeper ones.
        if (depth == 0)
            scenario += "expect TYPE A\nsend 200 ok\n";
        scenario += "pasv\nexpect LIST\nsend 150 here\ndata text drwxr-xr-x 2 u g 4096 Jan 01 2020 d\\r\\n\n"
                    "data-close\nsend 226 done\n";
    }
    scenario += "expect-close 5\n";
    ScriptedServer server(harness_.scratch() / "fake", scenario);
    ASSERT_GT(server.port(), 0);
    const auto run = this->run(server, {"-search", "*", "-rdir", "/loop"});
    const std::string transcript = server.transcript();
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
    EXPECT_EQ(run.status, 1) << run.dump();
    // One WM_ITEM_FOUND per listing, the d in each, so kDepthLimit + 1 in all.
    EXPECT_EQ(std::count_if(run.messages.begin(), run.messages.end(),
                            [](const std::string& m) { return m.rfind("WM_ITEM_FOUND ", 0) == 0; }),
              velmora::trenko::kDepthLimit + 1);
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Folder too deep, not searched: " + path)) << run.dump();
    EXPECT_EQ(run.from("WM_RET_ERR_CNT"), (Messages{"WM_RET_ERR_CNT 0", "WM_SSH_CLIENT_ACTIVATED 0"}));
}

TEST_F(Hostile, SilenceEndsTheRun) {
    // Three silences of 8 s each: before the greeting, after PASS, and inside a listing's data.
    // With the 2-second timeout from SetUp, each run must end under 7 s with the error end.
    const struct {
        const char* name;
        std::string scenario;
    } cases[] = {
        {"no greeting", "sleep 8\n"},
        {"no reply to PASS", "send 220 fake\nexpect USER tester\nsend 331 pw\nexpect PASS .*\nsleep 8\n"},
        {"a stalled listing", std::string(kLogin) +
                                  "expect CWD /\nsend 250 ok\nexpect PWD\nsend 257 \"/\"\n"
                                  "expect TYPE A\nsend 200 ok\npasv\nexpect LIST\nsend 150 "
                                  "here\ndata-stall 8 text -rw-r--r-- 1 u g 3 Jan 01 2020 a\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(harness_.scratch() / "fake", test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto run = this->run(server, {"-ls", "-rdir", "/"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7));
        expectErrorEnd(run);
        const std::string transcript = server.transcript();
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
    }
}

// Bytes that keep coming keep the connection busy, but a reply must still be complete within the reply
// timeout: a line that trickles in, or a multi-line reply whose lines come in time but that never ends.
TEST_F(Hostile, RepliesThatNeverCompleteTimeOut) {
    // 60 continuation lines of 220-more and no closing line, so the multi-line reply never ends.
    std::string endlessMultiLine;
    for (int line = 0; line < 60; ++line)
        endlessMultiLine += "220-more\\r\\n";
    // At 0.4 s a byte, or 0.05 s for the multi-line text, bytes keep arriving well within the
    // 2-second timeout, so only a deadline on the whole reply can end the wait.
    const struct {
        const char* name;
        std::string scenario;
    } cases[] = {
        {"a line one byte at a time",
         "send-slow 0.4 220 this greeting comes one byte at a time and takes half a minute\\r\\n\n"},
        {"a multi-line reply that never closes", "send-slow 0.05 " + endlessMultiLine + "\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(harness_.scratch() / "fake", test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto run = this->run(server, {"-ls", "-rdir", "/"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7)) << run.dump();
        expectErrorEnd(run);
        EXPECT_TRUE(run.has(
            "WM_STD_ERR_CHAR 40: Timed out waiting for the server's reply: it did not complete within 2 s"))
            << run.dump();
        const std::string transcript = server.transcript();
        // The transcript must show the client closing the connection.
        EXPECT_NE(transcript.find("client-closed after"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
    }
}

// A data connection that moves two bytes a second is never silent, but it is below the low-speed limit set
// for the test (1024 bytes/s over 2 s): the transfer fails, and a download leaves no file.
TEST_F(Hostile, TransfersBelowTheLowSpeedLimitFail) {
    auto registry = harness_.registry();
    // A limit of 1024 bytes/s over 2 s, against a data connection that sends a byte every 0.5 s,
    // two bytes a second. The 1000 bytes would take 500 s, so the 8-second bound shows that the
    // limit ended the transfer.
    ASSERT_TRUE(
        registry.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "LowSpeedLimit", 1024).ok());
    ASSERT_TRUE(
        registry.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "LowSpeedTime", 2).ok());
    const std::string enterRoot = "expect CWD /\nsend 250 ok\nexpect PWD\nsend 257 \"/\"\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        // A download ends with WM_RET_ERR_CNT and a listing with WM_LS_RET_ERR_CNT, so each case
        // names its own.
        const char* endMessage;
    } cases[] = {
        {"download",
         {"-dnl", "-rdir", "/slow.bin", "-ldir", (local_ / "target").string()},
         enterRoot + "pasv\nexpect RETR /slow.bin\nsend 150 (1000 bytes)\ndata-slow 0.5 bytes 1000\n"
                     "send 426 transfer aborted\nexpect-close 5\n",
         "WM_RET_ERR_CNT 0"},
        {"listing",
         {"-ls", "-rdir", "/"},
         enterRoot + "expect TYPE A\nsend 200 ok\npasv\nexpect LIST\nsend 150 here\n"
                     "data-slow 0.5 bytes 1000 -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\\r\\n\n"
                     "send 426 transfer aborted\nexpect-close 5\n",
         "WM_LS_RET_ERR_CNT 0"},
    };
    velmora::testing::writeFile(harness_.bin() / "file.lst", "slow.bin\n");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto run = this->run(server, test.arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << run.dump();
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_TRUE(run.has("WM_STD_ERR_CHAR 42: The transfer was too slow: less than 1024 bytes/s for 2 s"))
            << run.dump();
        EXPECT_TRUE(run.has(test.endMessage)) << run.dump();
        EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0") << run.dump();
        const std::string transcript = server.transcript();
        // The client must be seen closing the data connection, where the transfer was slow.
        EXPECT_NE(transcript.find("data-client-closed after"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
        EXPECT_TRUE(fs::is_empty(local_ / "target"));
    }
}

// A reply line that never ends would otherwise be kept whole: 64 MiB of it end the connection at 64 KiB,
// with trenko's memory staying small.
TEST_F(Hostile, AnOverlongReplyLineEndsTheConnection) {
    // After the 220 the server floods 67108864 bytes, 64 MiB, of x with no line end; the
    // 65536-byte line limit must end the connection long before that.
    ScriptedServer server(harness_.scratch() / "fake", "send-raw 220 \nsend-flood 67108864 x\n");
    ASSERT_GT(server.port(), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto run = this->run(server, {"-ls", "-rdir", "/"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << run.dump();
    expectErrorEnd(run);
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR 41: The server's reply is too long: a line went past 65536 bytes"))
        << run.dump();
    // 64 MiB kept in memory would pass kPeakBoundKiB, 48 MiB, so staying under it shows the line
    // was never kept whole.
    EXPECT_LT(largestChildPeakKiB(), kPeakBoundKiB);
    const std::string transcript = server.transcript();
    EXPECT_NE(transcript.find("client-closed after"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
}

// The same for a listing line: 64 MiB of one line end the listing at 64 KiB with an error, the memory of
// trenko staying small; the connection stays in step for the server's final reply.
TEST_F(Hostile, AnOverlongListingLineEndsTheListing) {
    // The listing's second line starts with b and then runs on for 64 MiB. The complete a.txt line
    // is still printed before the error, and the client then reads the server's 426 and reports
    // the folder as usual.
    ScriptedServer server(harness_.scratch() / "fake", std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
expect TYPE A
send 200 ok
pasv
expect LIST
send 150 here
data text -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt\r\n-rw-r--r-- 1 u g 3 Jan 01 2020 b
data-flood 67108864 x
send 426 Connection closed; transfer aborted.
expect-close 5
)");
    ASSERT_GT(server.port(), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto run = this->run(server, {"-ls", "-rdir", "/"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << run.dump();
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_EQ(
        run.from("WM_STD_OUT_CHAR -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt"),
        (Messages{"WM_STD_OUT_CHAR -rw-r--r-- 1 u g 3 Jan 01 2020 a.txt",
                  "WM_STD_ERR_CHAR 43: The server's listing cannot be read: a line went past 65536 bytes",
                  "WM_LS_RET_ERR_CNT 0", "WM_SSH_DIRECTORY_CHANGED /", "WM_SSH_CLIENT_ACTIVATED 0"}))
        << run.dump();
    EXPECT_LT(largestChildPeakKiB(), kPeakBoundKiB);
    const std::string transcript = server.transcript();
    EXPECT_NE(transcript.find("data-client-closed after"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
}

} // namespace

// SIGTERM, SIGINT or SIGHUP in the middle of a download: the run ends at once with its end messages, the
// temporary file is gone and the file that was there before is untouched.
TEST_F(Hostile, AStopSignalEndsADownloadWithItsEndMessagesAndNoTemporaryFile) {
    auto registry = harness_.registry();
    // A 60-second timeout, so only the signal can end the stalled transfer in under 5 s.
    ASSERT_TRUE(registry.writeInteger("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Timeout", 60).ok());
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    const fs::path target = local_ / "target";
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        // An older copy is written before each case; the download must leave it as it is, not
        // replace it with part of the new one.
        velmora::testing::writeFile(target / "big.bin", "the old copy");
        // A folder for each signal keeps each server's port, pid, status and transcript files
        // apart from the last case's.
        const fs::path serverFolder = harness_.scratch() / (std::string("fake-") + signal);
        fs::create_directories(serverFolder);
        ScriptedServer server(serverFolder, std::string(kLogin) + R"(expect CWD /
send 250 ok
expect PWD
send 257 "/"
pasv
expect RETR /big.bin
send 150 (1000000 bytes)
data-stall 30 bytes 300000
)");
        ASSERT_GT(server.port(), 0);
        // Once the first bytes are on disk, the signal goes to this test's trenko alone.
        const std::string stopper =
            "( for i in $(seq 100); do ls -A " + shellQuoted(target.string()) +
            " | grep -q '^.vlm-' && break; sleep 0.05; done; for p in $(pgrep -x trenko); do "
            "tr '\\0' '\\n' < /proc/$p/cmdline | grep -qxF -- " +
            shellQuoted(target.string()) + " && kill -" + signal + " $p; done ) & ";
        // stopper, run beside trenko, waits at most 100 rounds of 0.05 s for a .vlm- temporary
        // file in target, so the signal lands mid-download. It then signals only the trenko
        // processes that have target as a whole argument on their command line, sparing any other
        // trenko running at the time.
        const auto started = std::chrono::steady_clock::now();
        const auto run =
            harness_.run({"-fast", "-batch", "-host", "127.0.0.1", "-P", std::to_string(server.port()), "-l",
                          "tester", "-pw", "secret", "-dnl", "-rdir", "/big.bin", "-ldir", target.string()},
                         true, "", stopper);
        // Under 5 s, far below the 30-second stall and the 60-second timeout, so the signal is
        // what ended the run.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << run.dump();
        expectErrorEnd(run);
        EXPECT_TRUE(run.has("WM_STATS_CHAR big.bin")) << run.dump();
        EXPECT_TRUE(run.has("WM_STD_ERR_CHAR 5: Stopped by a signal")) << run.dump();
        // The old copy survives and target holds only big.bin, so the temporary file was removed.
        EXPECT_EQ(velmora::testing::readFile(target / "big.bin"), "the old copy");
        for (const auto& entry : fs::directory_iterator(target))
            EXPECT_EQ(entry.path().filename(), "big.bin") << "left behind: " << entry.path();
    }
}

// A name with terminal control sequences reaches a console that is a terminal escaped: it can neither
// retitle the window nor clear the screen. A console that is a file gets the bytes as they are.
TEST_F(Hostile, ControlSequencesInNamesAreEscapedOnATerminal) {
    // The listed name carries escape sequences, written as \x1b and \x07 in the scenario text,
    // which reach the file console below as raw bytes.
    const std::string scenario =
        std::string(kLogin) + "expect CWD /\nsend 250 ok\nexpect PWD\nsend 257 \"/\"\n"
                              "expect TYPE A\nsend 200 ok\npasv\nexpect LIST\nsend 150 here\n"
                              "data text -rw-r--r-- 1 u g 3 Jan 01 2020 x\\x1b]0;pwned\\x07\\x1b[2Jy\\r\\n\n"
                              "data-close\nsend 226 done\nexpect-close 5\n";
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        const fs::path serverFolder = harness_.scratch() / (terminal ? "fake-tty" : "fake-file");
        fs::create_directories(serverFolder);
        ScriptedServer server(serverFolder, scenario);
        ASSERT_GT(server.port(), 0);
        std::string trenko = shellQuoted((harness_.bin() / "trenko").string());
        // Strings, not pointers: a pointer into the port's temporary text would dangle inside the loop.
        for (const std::string& argument :
             std::vector<std::string>{"-host", "127.0.0.1", "-P", std::to_string(server.port()), "-l",
                                      "tester", "-pw", "secret", "-ls", "-rdir", "/"})
            trenko += " " + shellQuoted(argument);
        trenko += " < /dev/null";
        const fs::path output = harness_.scratch() / "console.out";
        // script -qec runs trenko on a pseudo-terminal, with /dev/null as its log, and its output
        // goes to the file: this is the terminal case. The file case sends trenko's output
        // straight to the file. timeout 60 caps either one.
        const std::string command =
            "cd " + shellQuoted(harness_.scratch().string()) +
            " && export XDG_CONFIG_HOME=" + shellQuoted((harness_.scratch() / "config").string()) + " && " +
            (terminal ? "timeout 60 script -qec " + shellQuoted(trenko) + " /dev/null"
                      : "timeout 60 " + trenko) +
            " > " + shellQuoted(output.string()) + " 2>&1";
        runShell("bash -c " + shellQuoted(command));
        const std::string console = velmora::testing::readFile(output);
        // The name's text must reach the console in both cases, so a name that was dropped cannot
        // pass the checks below.
        ASSERT_NE(console.find("pwned"), std::string::npos) << console;
        if (terminal) {
            // On a terminal no ESC byte may appear and the sequences come out spelled with
            // backslashes; to a file they pass as raw bytes.
            EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
            EXPECT_NE(console.find("x\\x1b]0;pwned\\x07\\x1b[2Jy"), std::string::npos) << console;
        } else {
            EXPECT_NE(console.find("x\x1b]0;pwned\x07\x1b[2Jy"), std::string::npos) << console;
        }
    }
}

namespace {

// The login of a server that takes AUTH TLS: the control connection goes over TLS with the test's
// certificate, then the usual dialogue with PBSZ 0 and PROT P after the password.
std::string tlsLogin(const fs::path& certificates) {
    // Keeps kLogin from expect FEAT on, after adding AUTH TLS and the switch to TLS before USER,
    // and PBSZ 0 and PROT P after the password.
    const std::string plain = kLogin;
    return "send 220 fake ready\nexpect AUTH TLS\nsend 234 go ahead\ntls " + certificates.string() +
           "\nexpect USER tester\nsend 331 password\nexpect PASS .*\nsend 230 in\nexpect PBSZ 0\nsend 200 "
           "ok\n"
           "expect PROT P\nsend 200 ok\n" +
           plain.substr(plain.find("expect FEAT"));
}

} // namespace

// The control connection is over TLS, but the data connection's handshake fails: the server answers it with
// bytes that are no TLS, closes it at once, or never answers. The download ends soon with an error that says
// so, the run ends with its end messages, and no file of it is left in the target folder.
TEST_F(Hostile, ADataConnectionWhoseTlsHandshakeFailsEndsTheDownload) {
    const fs::path certificates = harness_.scratch() / "tls";
    fs::create_directories(certificates);
    std::string output;
    // makeCertificates fills output with its messages, which are shown if it fails.
    ASSERT_TRUE(velmora::ftp::testing::makeCertificates(certificates, output)) << output;
    const std::string enterRoot = "expect CWD /\nsend 250 ok\nexpect PWD\nsend 257 \"/\"\n";
    const std::string retrieve = "expect RETR /big.bin\nsend 150 (1000000 bytes)\n";
    const std::string refused = "send 425 TLS negotiation failed on the data connection\nexpect-close 5\n";
    // Plain text on the data connection where the client expects a TLS handshake.
    const std::string noTls = "data text 200 plain bytes where a TLS record belongs\\r\\n\ndata-close\n";
    // Only a prefix is given: the handshake error's reason after it varies, so just the start is
    // compared.
    const std::string failedHandshake =
        "WM_STD_ERR_CHAR 27: An error occured while transferring data: TLS handshake failed: ";
    // Passive and active data connections that get bytes that are no TLS, a passive one closed at
    // once, and a passive one that never answers. The last ends through the 2-second data wait,
    // the others through a failed handshake.
    const struct {
        const char* name;
        bool passive;
        std::string scenario;
        std::string error; // the start of the run's one error message
    } cases[] = {
        {"passive, bytes that are no TLS", true, "pasv\n" + retrieve + noTls + refused, failedHandshake},
        {"active, bytes that are no TLS", false, "port\n" + retrieve + noTls + refused, failedHandshake},
        {"passive, closed at once", true, "pasv\n" + retrieve + "data-open\ndata-close\n" + refused,
         failedHandshake + "the connection ended"},
        {"passive, no answer to the handshake", true, "pasv\n" + retrieve + "data-open\nsleep 8\n",
         "WM_STD_ERR_CHAR 27: An error occured while transferring data: No data moved for 2000 ms"},
    };
    velmora::testing::writeFile(harness_.bin() / "file.lst", "big.bin\n");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Passive is written again before every case, because the cases differ in it and the
        // registry keeps the last value.
        ASSERT_TRUE(harness_.registry()
                        .writeBool("\\Software\\Wendlow\\Corvani\\Settings\\Connect", "Passive", test.passive)
                        .ok());
        ScriptedServer server(harness_.scratch() / "fake",
                              tlsLogin(certificates) + enterRoot + test.scenario);
        ASSERT_GT(server.port(), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto run =
            this->run(server, {"-tls", "required", "-cafile", (certificates / "ca.crt").string(), "-dnl",
                               "-rdir", "/big.bin", "-ldir", (local_ / "target").string()});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(7)) << run.dump();
        const std::string transcript = server.transcript();
        // The control connection must really have switched to TLS 1.2 on the server's side.
        EXPECT_NE(transcript.find(" tls TLSv1.2"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("mismatch"), std::string::npos) << transcript;
        expectErrorEnd(run);
        const Messages end = run.from("WM_STD_ERR_CHAR");
        // Exactly one error, then the two end messages.
        ASSERT_EQ(end.size(), 3u) << run.dump();
        EXPECT_TRUE(end[0].starts_with(test.error)) << run.dump();
        EXPECT_TRUE(fs::is_empty(local_ / "target")) << "no file, complete or partial";
    }
}
