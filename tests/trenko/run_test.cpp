// Runs of the program that need no server: usage texts, argument errors and their messages.

#include "trenko/usage_texts.hpp"
#include "trenko_harness.hpp"

#include <gtest/gtest.h>

using namespace velmora::trenko;
using namespace velmora::trenko::testing;

namespace {

using Messages = std::vector<std::string>;

// The opening messages of every run with a window, without the process id.
Messages opening(const TrenkoRun& run, int level = 0) {
    // Every run with a window opens with four fixed messages; the early return keeps the indexing
    // below inside the vector when fewer arrived.
    EXPECT_GE(run.messages.size(), 4u) << run.dump();
    if (run.messages.size() < 4)
        return {};
    EXPECT_EQ(run.messages[0], "WM_SFTP_AVAILABLE 1");
    // rfind at position 0 is a prefix test; the value after the name varies from run to run, so
    // only its not being 0 is checked.
    EXPECT_EQ(run.messages[1].rfind("WM_SSH_CLIENT_ACTIVATED ", 0), 0u);
    EXPECT_NE(run.messages[1], "WM_SSH_CLIENT_ACTIVATED 0");
    EXPECT_EQ(run.messages[2], "WM_STD_OUT_CHAR Syncronization Level: " + std::to_string(level));
    EXPECT_EQ(run.messages[3], "WM_STD_OUT_CHAR Passive mode: OFF");
    // What follows the four opening messages, which the callers compare as a whole.
    return {run.messages.begin() + 4, run.messages.end()};
}

TEST(Run, NoArgumentsShowsTheShortUsageAndDoesNotWaitAtEndOfInput) {
    TrenkoHarness harness;
    // Without a window no -gui handle is passed and no listener runs, so only the console and the
    // status are compared.
    const auto run = harness.run({}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, shortUsage());
}

TEST(Run, ArgumentErrorsTheirMessagesAndExitStatus) {
    TrenkoHarness harness;
    struct Case {
        std::vector<std::string> arguments;
        Messages errors;
    };
    const std::vector<Case> cases = {
        {{"-rename", "-newname", "b", "-fast"}, {"Error: Old name not specified"}},
        {{"-rename", "-fast"}, {"Error: Old name not specified", "Error: New name not specified"}},
        // A relative -ldir is taken from the current folder; without any target there is none.
        {{"-dnl", "-ldir", "tmp", "-fast"}, {"Error: Empty file list"}},
        {{"-dnl", "-fast"}, {"Error: Download destination not found", "Error: Empty file list"}},
        {{"-help"}, {"Error: Empty file list"}},
        {{"-b", "nothing.bat"}, {"Error: Requested batch file not found"}},
        {{"-fast", "-listfile", "/nonexistent", "-chmod"},
         {"Error: Empty file list", "Error: chmod not specified"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.arguments));
        const auto run = harness.run(test.arguments);
        EXPECT_EQ(run.status, 1) << run.dump();
        // Each error message is followed by a WM_RET_ERR_CNT 0 message, and the list always ends
        // with WM_SSH_CLIENT_ACTIVATED 0; for two errors that gives five messages.
        Messages expected;
        for (const auto& error : test.errors) {
            expected.push_back("WM_STD_ERR_CHAR " + error);
            expected.push_back("WM_RET_ERR_CNT 0");
        }
        expected.push_back("WM_SSH_CLIENT_ACTIVATED 0");
        EXPECT_EQ(opening(run), expected) << run.dump();
        for (const auto& error : test.errors)
            EXPECT_NE(run.console.find(error + "\n"), std::string::npos) << run.console;
        EXPECT_NE(run.console.find("Done. Hit any key to continue"), std::string::npos);
    }
}

TEST(Run, BatchModeWritesNothingAndDoesNotPrompt) {
    TrenkoHarness harness;
    // In batch mode the argument error still gives status 1 and the closing message, but the
    // console stays empty.
    const auto run = harness.run({"-batch", "-rename", "-id", "77"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

TEST(Run, ArgumentErrorsAreStringsAlsoWithoutFast) {
    TrenkoHarness harness;
    const auto run = harness.run({"-rename", "-newname", "b", "-batch"});
    // Error texts are strings in either mode; only the four character-mode messages of a job go
    // one character at a time.
    EXPECT_TRUE(run.has("WM_STD_ERR_CHAR Error: Old name not specified")) << run.dump();
}

TEST(Run, VersionAndHelpGoToTheConsoleAndTheRunGoesOn) {
    TrenkoHarness harness;
    const auto version = harness.run({"-V", "-rename", "-batch"}, false);
    EXPECT_EQ(version.console, versionBanner());
    const auto help = harness.run({"-help"}, false);
    // rfind at position 0 means the help text opens with the banner and the long usage; the run
    // then goes on and fails on the empty file list.
    EXPECT_EQ(help.console.rfind(versionBanner() + longUsage(), 0), 0u) << help.console;
    EXPECT_NE(help.console.find("Error: Empty file list"), std::string::npos);
    EXPECT_EQ(help.status, 1);
}

TEST(Run, UnreachableServerEndsWithAnErrorAndTheEndMessages) {
    TrenkoHarness harness;
    // A port on which nothing listens: the connection is refused.
    const auto run = harness.run({"-fast", "-batch", "-ls", "-host", "127.0.0.1", "-P", "1", "-rdir", "/"});
    EXPECT_EQ(run.status, 1) << run.dump();
    const auto rest = opening(run);
    ASSERT_GE(rest.size(), 3u) << run.dump();
    // The error is the third message from the end; only its "11: " prefix is fixed, the text after
    // it is left unchecked.
    EXPECT_EQ(rest[rest.size() - 3].rfind("WM_STD_ERR_CHAR 11: ", 0), 0u) << run.dump();
    EXPECT_EQ(rest[rest.size() - 2], "WM_RET_ERR_CNT 0");
    EXPECT_EQ(rest.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

} // namespace
