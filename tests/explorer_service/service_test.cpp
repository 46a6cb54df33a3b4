// A job service driving a scripted client: every job ends exactly once, however the client ends,
// and no password reaches an argument vector.

#include "platform/process.hpp"
#include "protocol/catalogue.hpp"
#include "service_harness.hpp"

#include <QPointer>
#include <algorithm>
#include <fstream>
#include <set>
#include <sys/stat.h>

namespace velmora::explorer::testing {
namespace {

// The password holds a space, double quotes and a "-pw x" tail, so any copy of it that reached an
// argument or the shown command line would stand out; the checks below search for its "secret"
// part, not the whole string.
const std::string kPassword = "secret \"pw\" -pw x";

// What the recording progress window got, once it has seen the end of the job.
std::vector<std::string> progressWindowLines(const fs::path& file) {
    std::vector<std::string> lines;
    // Rereads the whole file on each poll and clears the lines first, because the recorder may
    // still be appending; if waitUntil gives up after its default 10 seconds, whatever was read is
    // returned, so callers check the size before indexing.
    waitUntil([&] {
        std::ifstream in(file);
        lines.clear();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Only a last line equal to the end-of-job line stops the wait; an empty file or a line
        // still being written keeps polling.
        return !lines.empty() && lines.back() == "33169 0 0 ";
    });
    return lines;
}

// Each test gets a fresh temporary folder whose bin subfolder is the clients folder, holding links
// to the fake client under the names the service looks for.
class ScriptedClient : public ::testing::Test {
protected:
    void SetUp() override {
        folder = freshFolder("velmora-service");
        bin = folder / "bin";
        fs::create_directories(bin);
        // Links, not copies: the first test expects arg0 to be the link path, and the table test
        // expects the service to keep the link rather than its target.
        fs::create_symlink(FAKE_CLIENT, bin / "trenko");
        fs::create_symlink(FAKE_CLIENT, bin / "pluvik");
    }
    void TearDown() override {
        ::unsetenv("FAKE_CLIENT_MODE");
        fs::remove_all(folder);
    }

    // Builds a service on the fixture's loop and clients folder, active for the given protocol,
    // with fixed settings and one remote object, and attaches the fixture's log; loops reset log
    // by assignment first, which keeps the address the connections captured.
    std::unique_ptr<TConnectionService> service(const std::string& protocol = "FTP") {
        auto made = std::make_unique<TConnectionService>(loop);
        made->setClientsDir(bin);
        made->SetActiveService(protocol);
        made->Settings().host = "127.0.0.1";
        made->Settings().username = "u";
        made->Settings().password = kPassword;
        made->Settings().remotePath = "/r";
        made->RemoteObjects() = {"a.bin"};
        log.attach(*made);
        return made;
    }

    fs::path folder;
    fs::path bin;
    // Members are destroyed in reverse order, so loop and log outlive any service a test holds in
    // a local or in SentMessages' job member.
    ServiceLoop loop;
    EventLog log;
};

TEST_F(ScriptedClient, TheChildGetsItsArgumentsFolderAndPasswordTheSafeWay) {
    ::setenv("FAKE_CLIENT_MODE", "echo", 1);
    auto job = service();
    ASSERT_EQ(job->setUpError(), "");
    ASSERT_TRUE(job->Listing());
    // In echo mode the fake client reports its arguments, working folder, stdin and password as
    // input lines, which reach log.input through OnInput.
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded(); }));
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    const auto has = [&](const std::string& line) {
        return std::find(log.input.begin(), log.input.end(), line) != log.input.end();
    };
    EXPECT_TRUE(has("arg0=" + (bin / "trenko").string()))
        << "started under its link, not the resolved program";
    EXPECT_TRUE(has("cwd=" + bin.string()));
    EXPECT_TRUE(has("stdin=/dev/null"));
    EXPECT_TRUE(has("password=" + kPassword));
    // Every argument line, whatever its index, must lack the password; only the password line may
    // carry it.
    for (const std::string& line : log.input) {
        if (line.starts_with("arg")) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
    }
    // Exactly one command is announced through OnBeforeCommand, with the password masked after
    // -pw.
    ASSERT_EQ(log.commands.size(), 1u);
    EXPECT_EQ(log.commands[0].find("secret"), std::string::npos);
    EXPECT_NE(log.commands[0].find("-pw \"******\""), std::string::npos);
    EXPECT_EQ(job->CommandLine().toStdString().find("secret"), std::string::npos);
    EXPECT_FALSE(job->Busy());
    EXPECT_EQ(job->Settings().remotePath, "/r");
}

// However the client ends, the job ends once; an end without the end messages is an error.
TEST_F(ScriptedClient, EveryJobEndsOnce) {
    // Each mode makes the fake client end a different way; error is the exact text of the single
    // expected error, so a case with an error must raise exactly one.
    const struct {
        const char* mode;
        std::string error; // expected in the only error text; empty: none
    } cases[] = {
        {"twice", ""},
        {"download", ""},
        {"die", "trenko ended unexpectedly (signal 6)"},
        {"exit-silent", "trenko ended unexpectedly (exit status 3)"},
        {"error-exit", "the server refused the job"},
        {"end-then-fail", "trenko ended with exit status 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Assigning a fresh EventLog clears the counts while keeping the object that earlier
        // connections write to.
        log = EventLog{};
        ::setenv("FAKE_CLIENT_MODE", c.mode, 1);
        auto job = service();
        ASSERT_TRUE(job->Download());
        // Both the job's end and the child's exit are awaited, since either may arrive first.
        ASSERT_TRUE(waitUntil([&] { return job->jobEnded() && !job->clientRunning(); }));
        pause(100); // a late second end or exit would show now
        EXPECT_EQ(log.ends, 1);
        if (c.error.empty()) {
            EXPECT_TRUE(log.errors.empty()) << log.errors.front();
        } else {
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_EQ(log.errors[0], c.error);
        }
        EXPECT_FALSE(job->Busy());
        EXPECT_EQ(job->ProcessID(), 0);
        // Whether the client ended cleanly or failed, the process id is cleared and the state is
        // STATE_DESTROYING.
        EXPECT_EQ(job->ProcessState(), STATE_DESTROYING);
    }
}

TEST_F(ScriptedClient, AStartThatFailsIsReportedAndEndsTheJob) {
    fs::remove(bin / "trenko");
    // The name still exists but cannot be executed, so the failure comes from starting the child.
    std::ofstream(bin / "trenko") << "not a program\n"; // there, but it cannot run
    auto job = service();
    EXPECT_FALSE(job->Listing());
    // Checked right after Listing returns, with no event loop run, so the end and the error are
    // raised during the call itself.
    EXPECT_EQ(log.ends, 1);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_TRUE(log.errors[0].starts_with("Unable to run trenko: ")) << log.errors[0];
    EXPECT_FALSE(job->Busy());
    EXPECT_FALSE(job->clientRunning());
}

// Each refused call below must leave no client running and raise no end: a refusal does not count
// as a job.
TEST_F(ScriptedClient, RefusedOperationsStartNothingAndRaiseNoEnd) {
    ::setenv("FAKE_CLIENT_MODE", "echo", 1);
    auto job = service();
    job->RemoteObjects().clear();
    EXPECT_FALSE(job->Download()) << "nothing to download";
    // A name with a line break; as the only object, it leaves nothing to download.
    job->RemoteObjects() = {"bad\nname"};
    EXPECT_FALSE(job->Download()) << "the only name cannot go into a list file";
    job->RemoteObjects() = {"a"};
    EXPECT_FALSE(job->CopyObjects("/t")) << "FTP has no copy";
    job->Command = ecRename;
    job->NewObjectName.clear();
    // With ecRename and an empty new name, activation is refused.
    EXPECT_FALSE(job->setActive(true));
    EXPECT_FALSE(job->RenameObject("a")) << "the same name";
    job->LockOwner = "a|b";
    EXPECT_FALSE(job->LockObjects());
    // These two checks cover every refused call above at once.
    EXPECT_FALSE(job->clientRunning());
    EXPECT_EQ(log.ends, 0);
    EXPECT_TRUE(log.errors.empty());

    // A service whose clients folder does not exist registers nothing, so Listing is refused; it
    // has no log attached, so only the return value is checked.
    auto unregistered = std::make_unique<TConnectionService>(loop);
    unregistered->setClientsDir(folder / "missing");
    unregistered->SetActiveService("FTP");
    EXPECT_FALSE(unregistered->Listing());
}

TEST_F(ScriptedClient, AbortEndsTheChildItStartedAndTheJobOnce) {
    for (const char* mode : {"silent", "hang", "ignore-term"}) {
        SCOPED_TRACE(mode);
        log = EventLog{};
        ::setenv("FAKE_CLIENT_MODE", mode, 1);
        auto job = service();
        // Each mode must still end within the 5 s wait after AbortClient, with this 300 ms abort
        // grace set.
        job->setAbortGrace(std::chrono::milliseconds(300));
        ASSERT_TRUE(job->Download());
        // Gives the child time to start before clientRunning is asserted.
        pause(300);
        ASSERT_TRUE(job->clientRunning());
        job->AbortClient();
        // Busy is already false when AbortClient returns, before the child has gone.
        EXPECT_FALSE(job->Busy());
        ASSERT_TRUE(waitUntil([&] { return job->jobEnded() && !job->clientRunning(); }, 5000));
        pause(100);
        EXPECT_EQ(log.ends, 1);
        // The abort is reported once as a user abort and raises no error, even though the child
        // was ended.
        EXPECT_EQ(log.userAborted, 1);
        EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    }
}

TEST_F(ScriptedClient, AServiceFreedMidJobLeavesItsClientRunningAndReaped) {
    ::setenv("FAKE_CLIENT_MODE", "hang", 1);
    auto job = service();
    ASSERT_TRUE(job->Download());
    // The process id appears only once the child has started, so the wait precedes reading it.
    ASSERT_TRUE(waitUntil([&] { return job->ProcessID() != 0; }));
    const pid_t pid = static_cast<pid_t>(job->ProcessID());
    const fs::path listFile = job->listFile();
    EXPECT_TRUE(fs::exists(listFile));
    // Destroying the service mid-job removes its list file at once, while the loop takes over the
    // running child.
    job.reset();
    EXPECT_FALSE(fs::exists(listFile)) << "the job's list file goes with its service";
    EXPECT_EQ(loop.keptChildren(), 1u);
    EXPECT_TRUE(platform::findProcess(pid).has_value()) << "the client carries on";
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return loop.keptChildren() == 0; }, 5000)) << "and is reaped when it ends";
}

// The main window frees a service when its job ends: later, never inside the service's own handler.
TEST_F(ScriptedClient, AServiceFreedAtItsEndGoesAfterItsHandler) {
    ::setenv("FAKE_CLIENT_MODE", "twice", 1);
    // Released from the unique_ptr so deleteLater alone owns its destruction; the QPointer becomes
    // null once it is deleted.
    TConnectionService* job = service().release();
    const QPointer<TConnectionService> watched(job);
    // This handler runs inside the service's own signal; deleteLater defers the deletion to the
    // event loop, and mode twice sends a second end after it.
    QObject::connect(job, &TConnectionService::OnClientProcess, [job](qint64 value, qint64) {
        if (value == 0)
            job->deleteLater();
    });
    ASSERT_TRUE(job->Download());
    ASSERT_TRUE(waitUntil([&] { return watched.isNull(); }));
    pause(200); // the second end and the client's exit find no service
    // The second end found no service, so the count stays one.
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(waitUntil([&] { return loop.keptChildren() == 0; }, 5000));
}

// The deletion script and its psftp run only for a job that asked for a removal: a list announced to
// any other job (by its client, or by any process of this user) starts nothing.
TEST_F(ScriptedClient, ARemovalListTheJobDidNotAskForRunsNothing) {
    // SSH registers only with both pscp and psftp in the clients folder, as the table test shows.
    for (const char* name : {"pscp", "psftp"})
        fs::create_symlink(FAKE_CLIENT, bin / name);
    ::setenv("FAKE_CLIENT_MODE", "removal-list", 1);
    auto job = service("SSH");
    int batchRuns = 0;
    // Counts starts of the batch program; a removal list the job did not ask for must leave it at
    // zero.
    QObject::connect(job.get(), &TConnectionService::OnBeforeBatchCommand,
                     [&](const QString&, const QString&) { ++batchRuns; });
    ASSERT_TRUE(job->Download());
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded() && !job->clientRunning(); }));
    pause(100);
    // The fake client runs in bin, so its list file lands there, showing the list was announced.
    EXPECT_TRUE(fs::exists(bin / "dirs.txt")) << "the client did write its lists";
    EXPECT_EQ(batchRuns, 0);
    // The ignored list is reported as a sys message, not as an error.
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "sys Ignored a removal list that this job did not ask for"),
              log.lines.end());
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
}

// The progress window gets the job's messages, its statistics with the client's process id.
TEST_F(ScriptedClient, TheProgressWindowFollowsTheJob) {
    // A "progress" link enables the progress window; the fake writes each message it receives as
    // one line to FAKE_PROGRESS_LOG.
    fs::create_symlink(FAKE_CLIENT, bin / "progress");
    const fs::path progressLog = folder / "progress.log";
    ::setenv("FAKE_PROGRESS_LOG", progressLog.c_str(), 1);
    ::setenv("FAKE_CLIENT_MODE", "download", 1);
    auto job = service();
    ASSERT_TRUE(job->ProgressEnabled());
    ASSERT_TRUE(job->Download());
    EXPECT_NE(job->ProgressHandle(), 0) << "the window announced itself before the client started";
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded(); }));
    const std::vector<std::string> lines = progressWindowLines(progressLog);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "33190 0 0 ") << "WM_CLIENT_HANDLE before the client runs";
    // Takes the last field, keeping its trailing space: for "33190 0 4242 ", rfind from size-2
    // finds the space before 4242, and substr gives "4242 ", which completes the statistics line
    // searched for below.
    const std::string pid = lines[1].substr(lines[1].rfind(' ', lines[1].size() - 2) + 1);
    EXPECT_TRUE(lines[1].starts_with("33190 0 ")) << lines[1];
    const std::vector<std::string> expectedStart = {"74 33170 0 one.bin", "33468 1 1 "};
    // The lines at indexes 2 and 3 must match exactly, in order.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4), expectedStart);
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "33171 5000000000 " + pid) != lines.end())
        << "sizes keep their 64 bits; statistics carry the process id";
    // Either of two counter lines for the second file is accepted.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "33468 2 2 ") != lines.end() ||
                std::find(lines.begin(), lines.end(), "33468 2 1 ") != lines.end());
    EXPECT_EQ(lines[lines.size() - 2], "33174 0 0 ");
    // The end-of-job line appears exactly once, so a job is never ended twice towards the window.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "33169 0 0 "), 1);
    ::unsetenv("FAKE_PROGRESS_LOG");
}

TEST_F(ScriptedClient, AProgressWindowThatHangsIsGivenUpOnceNotAtEveryMessage) {
    fs::create_symlink(FAKE_CLIENT, bin / "progress");
    ::setenv("FAKE_PROGRESS_LOG", (folder / "progress.log").c_str(), 1);
    ::setenv("FAKE_PROGRESS_HANG", "1", 1);
    ::setenv("FAKE_CLIENT_MODE", "download", 1);
    auto job = service();
    // One second per forward; a window that timed out once must not be waited for again.
    job->setProgressTimeout(std::chrono::milliseconds(1000));
    ASSERT_TRUE(job->Download());
    ASSERT_NE(job->ProgressHandle(), 0);
    QElapsedTimer clock;
    clock.start();
    // Two files, each with its name and five figures forwarded: waiting for each would take 10 s.
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded(); }, 20000));
    // Under 5 s shows the window was given up after its first timeout rather than at each message.
    EXPECT_LT(clock.elapsed(), 5000);
    // A window that was given up has its handle cleared.
    EXPECT_EQ(job->ProgressHandle(), 0);
    ::unsetenv("FAKE_PROGRESS_HANG");
    ::unsetenv("FAKE_PROGRESS_LOG");
}

TEST_F(ScriptedClient, UploadTotalsKeepTheir64Bits) {
    fs::create_symlink(FAKE_CLIENT, bin / "progress");
    const fs::path progressLog = folder / "progress.log";
    ::setenv("FAKE_PROGRESS_LOG", progressLog.c_str(), 1);
    ::setenv("FAKE_CLIENT_MODE", "twice", 1);
    const fs::path big = folder / "big.bin";
    { std::ofstream(big) << ""; }
    // 5,000,000,001 exceeds 2^32, so a 32-bit total would wrap to 705,032,705.
    fs::resize_file(big, 5'000'000'001LL); // sparse: no disk is used
    auto job = service();
    job->LocalObjects() = {big.string()};
    ASSERT_TRUE(job->Upload());
    EXPECT_EQ(job->TotalUploadSize(), 5'000'000'001LL);
    EXPECT_EQ(job->FilesTotal(), 1);
    ASSERT_TRUE(waitUntil([&] { return job->jobEnded(); }));
    const std::vector<std::string> lines = progressWindowLines(progressLog);
    ASSERT_GE(lines.size(), 2u);
    // The upload total reaches the window in full on its second line.
    EXPECT_EQ(lines[1], "33769 5000000001 0 ");
    ::unsetenv("FAKE_PROGRESS_LOG");
}

// The client table follows what the clients folder holds.
TEST_F(ScriptedClient, TheClientTableFollowsTheClientsFolder) {
    auto job = std::make_unique<TConnectionService>(loop);
    std::vector<std::string> registered;
    // Reads the client's TmpService at each registration, recording protocols in the order
    // setClientsDir registers them.
    QObject::connect(job.get(), &TConnectionService::OnRegisterService,
                     [&] { registered.push_back(job->Client().TmpService()); });
    job->setClientsDir(bin);
    EXPECT_EQ(registered, (std::vector<std::string>{"FTP", "WebDAV"})) << "no pscp and psftp: no SSH";
    EXPECT_FALSE(job->initialised()) << "no progress program";
    EXPECT_FALSE(job->ProgressEnabled());
    // Given in lower case; the client reports the registered spelling.
    job->SetActiveService("webdav");
    EXPECT_TRUE(job->Enabled());
    EXPECT_EQ(job->Client().Protocol(), "WebDAV") << "the registered spelling";
    EXPECT_EQ(job->ProtocolType(), PT_DAV);
    EXPECT_EQ(job->Client().Client(), bin / "pluvik") << "the link, not the program it points at";
    job->setProtocolType(PT_SSH);
    // Choosing an unregistered protocol gives PT_NOT_IMPLEMENTED and disables the service.
    EXPECT_EQ(job->ProtocolType(), PT_NOT_IMPLEMENTED);
    EXPECT_FALSE(job->Enabled());

    for (const char* name : {"pscp", "psftp", "progress"})
        fs::create_symlink(FAKE_CLIENT, bin / name);
    registered.clear();
    // Assigning the folder again registers anew from what the folder now holds.
    job->setClientsDir(bin);
    EXPECT_EQ(registered, (std::vector<std::string>{"SSH", "FTP", "WebDAV"}));
    EXPECT_TRUE(job->initialised());
    EXPECT_FALSE(job->Enabled()) << "assigning the folder leaves no service active";
    job->setProtocolType(PT_SSH);
    EXPECT_EQ(job->ProtocolType(), PT_SSH);
    EXPECT_EQ(job->Client().BatchClient(), bin / "psftp");

    fs::remove(bin / "psftp");
    // A dangling link at the psftp name drops SSH again.
    fs::create_symlink(folder / "nowhere", bin / "psftp"); // a dangling link is no program
    registered.clear();
    job->setClientsDir(bin);
    EXPECT_EQ(registered, (std::vector<std::string>{"FTP", "WebDAV"}));
}

// Messages as a client (or anything else of this user) could send them, straight to the endpoint.
class SentMessages : public ScriptedClient {
protected:
    void SetUp() override {
        ScriptedClient::SetUp();
        job = service();
        // Every message below is sent to this handle, so it must exist.
        ASSERT_NE(job->handle(), 0);
    }
    void send(std::uint32_t id, std::int64_t wParam, std::int64_t lParam = 7) {
        ASSERT_TRUE(loop.loop().send(job->handle(), {id, wParam, lParam, 0, {}}).delivered);
    }
    void sendText(std::uint32_t id, const std::string& text) {
        // A text message travels as WM_COPYDATA, with the message id in the wParam slot and the
        // text as payload.
        ASSERT_TRUE(loop.loop().send(job->handle(), {protocol::WM_COPYDATA, id, 0, 7, text}).delivered);
    }
    std::unique_ptr<TConnectionService> job;
};

TEST_F(SentMessages, CountersAndSearchHitsAsTheClientReportsThem) {
    using namespace protocol;
    std::vector<std::string> fileNames, hits;
    QObject::connect(job.get(), &TConnectionService::OnFileName,
                     [&](const QString& text, qint64) { fileNames.push_back(text.toStdString()); });
    QObject::connect(job.get(), &TConnectionService::OnItemFound,
                     [&](const QString& text, qint64) { hits.push_back(text.toStdString()); });
    sendText(WM_STATS_CHAR, "a.bin");
    // With no file total reported, the first name sets it to one.
    EXPECT_EQ(job->FilesTotal(), 1) << "a job without a file total shows one after its first name";
    send(WM_STATS_DONE, 100);
    sendText(WM_STATS_CHAR, "a.bin");
    EXPECT_EQ(job->completedBytes(), 100) << "the same name again still adds the file's last bytes";
    // The repeated name raised no second OnFileName, and only one file counts as transmitted.
    EXPECT_EQ(fileNames, std::vector<std::string>{"a.bin"});
    EXPECT_EQ(job->FilesTransmitted(), 1);
    send(WM_SSH_SIZE_TOTAL, 6'000'000'000LL);
    // Six billion exceeds 32 bits, so the size total must keep all 64.
    EXPECT_EQ(job->SizeTotal(), 6'000'000'000LL);

    ::setenv("FAKE_CLIENT_MODE", "hang", 1);
    ASSERT_TRUE(job->SearchObjects("*.txt"));
    ASSERT_TRUE(waitUntil([&] { return job->ProcessID() != 0; }));
    sendText(WM_ITEM_FOUND, "/docs/report.txt?1234?file");
    sendText(WM_ITEM_FOUND, "/docs/report.doc?99");
    sendText(WM_ITEM_FOUND, "/a.txt/b.doc");
    // Only the first hit is reported; the other two have a last path part that does not end in
    // .txt.
    EXPECT_EQ(hits, std::vector<std::string>{"/docs/report.txt?1234?file"});
    job->AbortClient();
    EXPECT_TRUE(waitUntil([&] { return job->jobEnded() && !job->clientRunning(); }));
}

TEST_F(SentMessages, OddInputNeitherCrashesNorActs) {
    using namespace protocol;
    send(12345, 1);
    sendText(99999, "no such string message");
    // 1 MiB of text, which the log shows cut to 16384 characters.
    sendText(WM_STD_OUT_CHAR, std::string(1 << 20, 'x'));
    ASSERT_FALSE(log.input.empty());
    EXPECT_EQ(log.input.back().size(), 16384u) << "cut to what the receiver keeps";
    sendText(WM_STD_OUT_CHAR, "-rw-r--r-- 1 a b 5 Jan 05 12:30 two\nlines");
    EXPECT_EQ(job->ListedFiles().Count(), 0u) << "a line with a line break is no entry";
    EXPECT_EQ(log.input.back(), "-rw-r--r-- 1 a b 5 Jan 05 12:30 two\nlines") << "it still reaches OnInput";
    send(WM_STD_OUT_CHAR, 'x');            // a character-mode message: the explorer reads whole strings only
    send(WM_PROGRESS_APPLIES, 0x7ffffff0); // a window that is not there
    EXPECT_EQ(job->ProgressHandle(), 0) << "a window that is not there is given up at its first message";
    const auto start = std::chrono::steady_clock::now();
    // These statistics go to the given-up window and must return without waiting.
    send(WM_STATS_SIZE, 5);
    send(WM_STATS_PERCENT, 50);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "forwards to it fail at once";
    // The percentage is still recorded although the window is gone.
    EXPECT_EQ(job->PercentsDone(), 50);
    // Announces the test program's own pid as the client; abort must not signal it.
    send(WM_SSH_CLIENT_ACTIVATED, ::getpid()); // a pid that is not its child
    job->AbortClient();
    EXPECT_EQ(::kill(::getpid(), 0), 0) << "abort ended nothing it did not start";
    // Across these messages and the abort, exactly one end is raised.
    EXPECT_EQ(log.ends, 1);
}

} // namespace
} // namespace velmora::explorer::testing

// Uses the default QCoreApplication; runServiceTests also installs the private folders around
// every test.
int main(int argc, char** argv) {
    return velmora::explorer::testing::runServiceTests(argc, argv);
}
