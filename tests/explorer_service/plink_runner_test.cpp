// The plink runner's waited-for run against a stand-in plink that runs the remote command in a
// local shell, and its terminal through our real putty, with a stand-in x-terminal-emulator that
// records what it was started with.

#include "explorer/service/plink_runner.hpp"
#include "service_harness.hpp"
#include "support/temp_folder.hpp"

#include <QElapsedTimer>
#include <fstream>

namespace velmora::explorer::testing {
namespace {

using velmora::testing::readFile;
using velmora::testing::TempFolder;

// Writes the text and then sets the mode to read, write and execute for the owner only. The
// unnamed ofstream is closed at the end of its statement, so the script is complete before the
// runner can start it.
void writeScript(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

// Each test gets a runner for a script named plink in its own temporary folder, plus counters that
// show whether every wait that begins also ends.
class WaitedRun : public ::testing::Test {
protected:
    // The script loops over its arguments only to leave the last one in $command and then evals
    // it. Whatever the runner puts last is therefore run by a local sh.
    void SetUp() override {
        // The remote command is plink's last argument; the stand-in runs it here.
        writeScript(plink, "#!/bin/sh\nfor command; do :; done\neval \"$command\"\n");
        // The grace is how long the runner waits after an abort or a time-out before it stops the
        // process harder. The TERM-ignoring case in AnAbortedOrTheLimitEndsTheWait needs this to
        // be short.
        runner.setAbortGrace(std::chrono::milliseconds(500));
        // The lambdas capture this, so they write into the fixture's counters. They stay connected
        // for the whole test, across every case.
        QObject::connect(&runner, &TPLinkConnection::OnWaitBegins, [this] { ++waitsBegun; });
        QObject::connect(&runner, &TPLinkConnection::OnWaitEnds, [this] { ++waitsEnded; });
    }

    // Members are initialised in declaration order: the folder exists first, then the script path
    // inside it, then the runner that is given that path.
    TempFolder folder{"velmora-plink-wait"};
    fs::path plink = folder.path() / "plink";
    TPLinkConnection runner{plink};
    int waitsBegun = 0;
    int waitsEnded = 0;
};

// Stdout and stderr both end up in the lines, as the second case shows. The byte count is the last
// total that OnProgressBytes reported.
TEST_F(WaitedRun, EndsWithTheCommandAndGivesItsStatusAndOutput) {
    // Case 1: "one\n" plus "two\n" is 8 bytes. Case 2: "out\n" is 4 bytes and "err" is 3, so 7 in
    // all, and the error joins the exit status and the lines with " / ". Case "true": no output
    // and no progress signal, so bytes stays 0.
    const struct {
        const char* command;
        int status;
        QStringList lines;
        qint64 bytes;
        QString error;
    } cases[] = {
        {"printf 'one\\ntwo\\n'", 0, {"one", "two"}, 8, ""},
        {"printf 'out\\n'; printf 'err' >&2; exit 3",
         3,
         {"out", "err"},
         7,
         "The command failed (exit status 3): out / err"},
        {"true", 0, {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        qint64 bytes = 0;
        // The lambda captures this iteration's local bytes by reference. The connection is removed
        // at the end of the case so that a later case never writes into a variable that no longer
        // exists.
        const auto counting = QObject::connect(&runner, &TPLinkConnection::OnProgressBytes,
                                               [&](qint64 total) { bytes = total; });
        // The 20 s limit is far above what these commands need, so hitting it would show up as an
        // error text, not as a pass.
        const PlinkWaitResult result = runner.runAndWait({c.command, {}}, std::chrono::seconds(20));
        QObject::disconnect(counting);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.lines, c.lines);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(bytes, c.bytes);
        // Once runAndWait has returned, the runner is free again, whatever the exit status was.
        EXPECT_FALSE(runner.busy());
    }
    // Three cases mean three waits, each with exactly one begin and one end.
    EXPECT_EQ(waitsBegun, 3);
    EXPECT_EQ(waitsEnded, 3) << "the busy pointer goes with every wait";
}

// The wait never outlasts an abort or its limit; meanwhile the runner refuses other commands.
TEST_F(WaitedRun, AnAbortOrTheLimitEndsTheWait) {
    // The timer can only fire while runAndWait is still inside its wait, so the wait must keep
    // processing Qt events. At that point run() must refuse, because the waited-for command still
    // holds the runner.
    bool refusedMeanwhile = false;
    QTimer::singleShot(300, [&] {
        refusedMeanwhile = !runner.run({"true", {}});
        runner.abort();
    });
    QElapsedTimer clock;
    clock.start();
    // exec makes sleep replace the shell, so any signal the runner sends reaches the sleeping
    // process itself.
    PlinkWaitResult result = runner.runAndWait({"exec sleep 30", {}}, std::chrono::seconds(20));
    // 5000 ms is far below both the 30 s sleep and the 20 s limit, so passing shows that the abort
    // ended the run.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(result.error, "Operation aborted");
    EXPECT_TRUE(refusedMeanwhile);

    clock.restart();
    // The limit appears in the error in seconds: 500 ms is written as "0.5 s", and 300 ms below as
    // "0.3 s".
    result = runner.runAndWait({"exec sleep 30", {}}, std::chrono::milliseconds(500));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(result.error, "The command did not end within 0.5 s and was stopped");
    EXPECT_FALSE(runner.busy());

    // A stand-in that ignores TERM is killed after the grace.
    clock.restart();
    // The shell ignores TERM and loops forever, so only the harder stop after the 500 ms grace can
    // end it. That is about 300 ms plus 500 ms, well within the 5 s bound.
    result =
        runner.runAndWait({"trap '' TERM; while :; do sleep 0.1; done", {}}, std::chrono::milliseconds(300));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(result.error, "The command did not end within 0.3 s and was stopped");
    // Over three waits ended by an abort, a limit and a forced stop, every begin has an end.
    EXPECT_EQ(waitsBegun, waitsEnded);
}

TEST_F(WaitedRun, WhatCannotRunIsToldAndNotWaitedFor) {
    // The relative path is rejected while the command is being built, so the error arrives with no
    // process started.
    PlinkWaitResult result = runner.runAndWait(deleteCommand({"relative"}), std::chrono::seconds(20));
    EXPECT_EQ(result.error, "The remote path \"relative\" is not absolute");
    // The program file does not exist, so starting fails. The runner must report that and must not
    // be left busy.
    TPLinkConnection missing(folder.path() / "no-such-plink");
    result = missing.runAndWait({"true", {}}, std::chrono::seconds(20));
    EXPECT_TRUE(result.error.startsWith("Unable to run ")) << result.error.toStdString();
    EXPECT_FALSE(missing.busy());
}

// Our putty opens the user's terminal with a plink session that changes into the folder first.
TEST(Terminal, PuttyOpensTheUsersTerminalInTheFolder) {
    TempFolder folder{"velmora-terminal"};
    const fs::path bin = folder.path() / "bin";
    const fs::path tools = folder.path() / "tools";
    const fs::path record = folder.path() / "terminal.txt";
    fs::create_directories(bin);
    fs::create_directories(tools);
    // The same binary at PSCP is linked under both names. The runner is given bin/plink, and putty
    // is looked for beside it, as the "no putty" case of WhatCannotBeOpenedIsTold shows.
    for (const char* role : {"plink", "putty"})
        fs::create_symlink(PSCP, bin / role);
    // Each argument ends on a NUL, so that no argument can pass for two.
    writeScript(tools / "x-terminal-emulator", "#!/bin/sh\n{ for a; do printf '%s\\0' \"$a\"; done; printf "
                                               "'password=%s' \"$VELMORA_PASSWORD\"; } > '" +
                                                   record.string() + ".part' && mv '" + record.string() +
                                                   ".part' '" + record.string() + "'\n");
    // PATH falls back to a fixed value when it is unset. The tools folder is put first so that the
    // recording x-terminal-emulator is found, and PATH is restored once the record exists.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (tools.string() + ":" + path).c_str(), 1);

    TPLinkConnection runner(bin / "plink");
    runner.Settings.host = "127.0.0.1";
    runner.Settings.port = 2222;
    runner.Settings.login = "u";
    // Blanks and "-pw" inside the password check that it never turns into separate arguments. The
    // script records it only from VELMORA_PASSWORD.
    runner.Settings.password = "pass word -pw x";
    runner.Settings.acceptNewKeys = true;
    std::vector<QString> messages;
    QObject::connect(&runner, &TPLinkConnection::OnMessage,
                     [&](const QString& text) { messages.push_back(text); });
    // The folder name holds a single quote, a command substitution and a semicolon. All three must
    // reach the remote shell as plain text.
    const std::string remoteFolder = "/srv/it's $(touch x); y";
    ASSERT_TRUE(runner.openTerminalIn(remoteFolder));
    // The script writes a .part file and renames it, so once the record exists it is complete.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, 10000)) << "the terminal was started";
    ::setenv("PATH", path.c_str(), 1);

    const std::string recorded = readFile(record);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each NUL ends one argument. Whatever follows the last NUL is the password tail, and start is
    // left pointing at it.
    for (std::size_t end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(recorded.substr(start, end - start));
    // Each single quote becomes '\'' inside single quotes, so it's turns into 'it'\''s. The "--"
    // keeps the host from being read as an option. After the cd, the user's shell starts as a
    // login shell, so the terminal stays open.
    const std::vector<std::string> expected = {
        "-e",
        (bin / "plink").string(),
        "-t",
        "-P",
        "2222",
        "-C",
        "-acceptNewKey",
        "-l",
        "u",
        "--",
        "127.0.0.1",
        "cd '/srv/it'\\''s $(touch x); y'; exec \"${SHELL:-/bin/sh}\" -l"};
    EXPECT_EQ(arguments, expected);
    // substr(start) is the text after the last NUL, which is the password line.
    EXPECT_EQ(recorded.substr(start), "password=pass word -pw x") << "the password only in the environment";
    ASSERT_FALSE(messages.empty());
    // The last message echoes the cd part only, without the exec of the shell.
    EXPECT_EQ(messages.back(), "Command: cd '/srv/it'\\''s $(touch x); y'");
}

// No putty exists beside this runner. The host and folder cases still get their own messages, so
// those checks come before any attempt to start putty.
TEST(Terminal, WhatCannotBeOpenedIsTold) {
    TempFolder folder{"velmora-terminal"};
    TPLinkConnection runner(folder.path() / "plink");
    std::vector<QString> messages;
    QObject::connect(&runner, &TPLinkConnection::OnMessage,
                     [&](const QString& text) { messages.push_back(text); });
    const struct {
        const char* what;
        std::string host;
        std::string folder;
        QString message;
    } cases[] = {
        {"no putty", "127.0.0.1", "/",
         "! Unable to run " + QString::fromStdString((folder.path() / "putty").string())},
        {"a host that putty would split", "evil^rm -rf ~", "/",
         "! \"evil^rm -rf ~\" is no host name a terminal can be opened on"},
        {"a host read as an option", "-oProxyCommand=x", "/",
         "! \"-oProxyCommand=x\" is no host name a terminal can be opened on"},
        {"a relative folder", "127.0.0.1", "home", "! The remote path \"home\" is not absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages are cleared per case, so back() belongs to this case. startsWith is used
        // because the "Unable to run" text may carry more after the path.
        messages.clear();
        runner.Settings.host = c.host;
        EXPECT_FALSE(runner.openTerminalIn(c.folder));
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(messages.back().startsWith(c.message)) << messages.back().toStdString();
    }
}

} // namespace
} // namespace velmora::explorer::testing

// The test binary hands its arguments to the shared service-test runner.
int main(int argc, char** argv) {
    return velmora::explorer::testing::runServiceTests(argc, argv);
}
