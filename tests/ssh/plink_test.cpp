// plink against OpenSSH's sshd on 127.0.0.1: one command, an interactive session through pipes.

#include "ssh_harness.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace velmora::ssh::testing {
namespace {

class PlinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        instanceFolder_ = new velmora::testing::TempFolder("velmora-sshd");
        server_ = new SshServer(instanceFolder_->path() / "sshd");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete instanceFolder_;
    }
    void SetUp() override { VELMORA_REQUIRE_SERVER(*server_); }

    // The batch options as the explorer writes them, then the host and the command words.
    static std::vector<std::string> batch(const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"-2", "-acceptNewKey", "-P",       server_->port(),
                                              "-l", server_->user(), "-i",       server_->key(),
                                              "-C", "-batch",        "127.0.0.1"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

    static ClientHarness::RunOptions console(const std::string& input = "") {
        ClientHarness::RunOptions options;
        options.withWindow = false;
        options.input = input;
        return options;
    }

    ClientHarness harness_;
    velmora::testing::TempFolder data_{"velmora-ssh-data"};
    static SshServer* server_;

private:
    static velmora::testing::TempFolder* instanceFolder_;
};

velmora::testing::TempFolder* PlinkTest::instanceFolder_ = nullptr;
SshServer* PlinkTest::server_ = nullptr;

TEST_F(PlinkTest, OneCommandWithItsOutputAndExitStatus) {
    const auto run = harness_.run(
        "plink", batch({"echo", "'one two';", "echo", "problem", ">&2;", "exit", "3"}), console());
    EXPECT_EQ(run.status, 3) << run.dump();
    EXPECT_EQ(run.output, "one two\n");
    EXPECT_NE(run.errors.find("problem\n"), std::string::npos) << run.dump();
    EXPECT_NE(run.errors.find(server_->fingerprint()), std::string::npos) << "the new key is shown on stderr";

    // The explorer's removal through plink, with a name that needs quoting.
    const auto victim = data_.path() / "a 'quoted' name";
    velmora::testing::writeFile(victim, "x");
    const auto removed = harness_.run("plink", batch({"rm", "-rf", shellQuoted(victim.string())}), console());
    EXPECT_EQ(removed.status, 0) << removed.dump();
    EXPECT_FALSE(std::filesystem::exists(victim));
}

// The explorer's folder browser: command lines on standard input, listing lines on standard
// output, and the shell's complaint about the unknown command marks the end of each answer.
TEST_F(PlinkTest, InteractiveSessionThroughPipes) {
    const auto folder = data_.path() / "browse";
    velmora::testing::writeFile(data_.path() / "marker.txt", "m");
    std::filesystem::create_directories(folder);
    velmora::testing::writeFile(folder / "file one.txt", "1");
    const std::string input = "ls -a -l -L --color=never --quoting-style=shell-always '" + folder.string() +
                              "';znknowncommand\necho done\nexit\n";
    std::vector<std::string> tunnel = {"-2",
                                       "-acceptNewKey",
                                       "-acceptDiffKey",
                                       "-t",
                                       "-a",
                                       "-x",
                                       "-P",
                                       server_->port(),
                                       "-l",
                                       server_->user(),
                                       "-i",
                                       server_->key(),
                                       "127.0.0.1"};
    const auto run = harness_.run("plink", tunnel, console(input));
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_NE(run.output.find("'file one.txt'"), std::string::npos) << run.dump();
    EXPECT_NE(run.output.find("done\n"), std::string::npos) << run.dump();
    EXPECT_NE(run.errors.find("znknowncommand"), std::string::npos) << run.dump();
    EXPECT_EQ(run.output.find("znknowncommand"), std::string::npos) << "no terminal echo through pipes";
}

// -t asks the server for a terminal only when plink has one itself: through pipes a remote
// terminal would echo the commands into the output that the explorer reads.
TEST_F(PlinkTest, TerminalOnlyWithATerminal) {
    std::string where;
    if (runShell("command -v script", &where) != 0)
        GTEST_SKIP() << "script (util-linux) is missing: no way to give plink a terminal";
    // A wrapper in the clients folder runs plink on a terminal of its own.
    const auto wrapper = harness_.bin() / "plink-on-a-terminal";
    velmora::testing::writeFile(wrapper,
                                "#!/bin/sh\nexec script -qec \"$(dirname \"$0\")/plink $*\" /dev/null\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::vector<std::string> arguments = {"-t",       "-acceptNewKey", "-P", server_->port(),
                                                "-l",       server_->user(), "-i", server_->key(),
                                                "127.0.0.1"};
    const auto withTerminal = harness_.run("plink-on-a-terminal", arguments, console("tty\nexit\n"));
    EXPECT_EQ(withTerminal.status, 0) << withTerminal.dump();
    EXPECT_NE(withTerminal.output.find("/dev/pts/"), std::string::npos) << withTerminal.dump();
    const auto throughPipes = harness_.run("plink", arguments, console("tty\nexit\n"));
    EXPECT_NE(throughPipes.output.find("not a tty"), std::string::npos) << throughPipes.dump();
}

TEST_F(PlinkTest, RefusalsEndWithAClearText) {
    const struct {
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        // In this order: the key file case stores the host key.
        {{"-1", "-l", "u", "127.0.0.1", "true"}, "SSH protocol 1 is obsolete"},
        {{"-l", "u", "-P", server_->port(), "127.0.0.1", "true"}, "refused without -acceptNewKey"},
        {{"-l", "u", "-P", server_->port(), "-acceptNewKey", "-i", "/nonexistent/key", "127.0.0.1", "true"},
         "Cannot read the key file"},
        {{"-l", "u", "-pw", "x", "--", "-oProxyCommand=true", "true"}, "Invalid host name"},
    };
    for (const auto& test : cases) {
        const auto run = harness_.run("plink", test.arguments, console());
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_NE(run.errors.find(test.text), std::string::npos) << run.dump();
        EXPECT_EQ(run.errors.find("\"x\""), std::string::npos);
    }
}

// A key in the PuTTY format is converted by the user's own puttygen, here a stand-in that records
// how it was asked and hands over the test key, into a private folder that goes afterwards.
TEST_F(PlinkTest, PuttyKeysAreConvertedByTheUsersPuttygen) {
    const auto puttyKey = data_.path() / "key.ppk";
    velmora::testing::writeFile(puttyKey, "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n");
    const auto tools = data_.path() / "tools";
    const auto temporary = data_.path() / "tmp";
    std::filesystem::create_directories(tools);
    std::filesystem::create_directories(temporary);
    const auto converter = tools / "puttygen";
    const auto writeConverter = [&](const std::string& body) {
        velmora::testing::writeFile(converter, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " +
                                                   shellQuoted((tools / "arguments").string()) + "\n" + body);
        std::filesystem::permissions(converter, std::filesystem::perms::owner_all);
    };
    writeConverter("while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\ncp " +
                   shellQuoted(server_->key()) + " \"$out\"\n");
    ClientHarness::RunOptions options = console();
    options.before = "export PATH=" + shellQuoted(tools.string()) +
                     ":$PATH TMPDIR=" + shellQuoted(temporary.string()) + ";";
    const std::vector<std::string> arguments = {"-acceptNewKey", "-P", server_->port(),   "-l",
                                                server_->user(), "-i", puttyKey.string(), "127.0.0.1",
                                                "echo converted"};

    const auto converted = harness_.run("plink", arguments, options);
    EXPECT_EQ(converted.status, 0) << converted.dump();
    EXPECT_EQ(converted.output, "converted\n") << converted.dump();
    const std::string asked = velmora::testing::readFile(tools / "arguments");
    EXPECT_EQ(asked.rfind(puttyKey.string() + "\n-O\nprivate-openssh\n-o\n", 0), 0u) << asked;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "the converted key is removed";

    writeConverter("exit 1\n");
    const auto refused = harness_.run("plink", arguments, options);
    EXPECT_EQ(refused.status, 1) << refused.dump();
    EXPECT_NE(refused.errors.find("is in the PuTTY format and puttygen could not convert it"),
              std::string::npos)
        << refused.dump();
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// A stop signal ends a running session: plink says so and ends with a failure, not killed mid-way.
TEST_F(PlinkTest, AStopSignalEndsTheSession) {
    for (const std::string signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        ClientHarness::RunOptions options = console();
        options.before = signalTheClientWhen("grep -q started stdout.txt", signal);
        const auto started = std::chrono::steady_clock::now();
        // The remote loop ends by itself once its output has nowhere to go.
        const auto run = harness_.run(
            "plink", batch({"echo started; for i in $(seq 300); do echo tick || exit; sleep 0.1; done"}),
            options);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << run.dump();
        EXPECT_EQ(run.status, 1) << run.dump();
        EXPECT_NE(run.errors.find("plink: Stopped by a signal\n"), std::string::npos) << run.dump();
    }
}

// -help prints the usage of the role and ends the run with 0, whatever else the line holds: no
// connection is tried (nothing listens on port 1).
TEST(SshPrograms, AnswerHelpWithTheirUsage) {
    ClientHarness harness;
    ClientHarness::RunOptions console;
    console.withWindow = false;
    const struct {
        std::string program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"pscp", {"-help"}},  {"pscp", {"-P", "1", "-host", "127.0.0.1", "-ls", "-help"}},
        {"psftp", {"-help"}}, {"psftp", {"-help", "-P", "1", "127.0.0.1:/", "-b", "exec.bat"}},
        {"plink", {"-help"}}, {"plink", {"-help", "-P", "1", "127.0.0.1", "true"}},
        {"putty", {"-help"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.program + " " + test.arguments.front());
        const auto run = harness.run(test.program, test.arguments, console);
        EXPECT_EQ(run.status, 0) << run.dump();
        EXPECT_EQ(run.output.rfind("Usage: " + test.program + " ", 0), 0u) << run.dump();
        EXPECT_NE(run.output.find("\n  -help "), std::string::npos) << run.dump();
        EXPECT_EQ(run.errors, "") << run.dump();
    }
}

} // namespace
} // namespace velmora::ssh::testing
