/*
 * Tests process control: startProcess runs a command from a ProcessStart and returns a
 * ChildProcess, or an error message. The cases check arguments and environment passed without
 * re-parsing, the working folder, exit status, a missing program, findProcess and endProcess,
 * piped or null streams, a new session, the pidfd exit descriptor, and wait, waitFor, tryWait and
 * terminate. A child killed by a signal is reported as 128 plus the signal number. Output is
 * checked through files in the temp folder named with this process's id.
 */
#include "platform/process.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

// The process id suffix keeps concurrent runs from sharing a file.
std::filesystem::path tempFile(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Processes, ArgumentsAndEnvironmentArriveUnchanged) {
    const auto output = tempFile("velmora-argv");
    // Each argument is printed between brackets: nothing may be split, joined or expanded.
    const std::vector<std::string> hostile = {"",     "two words", "'single'", "\"double\"",  "$HOME",
                                              "`id`", "a\\b",      "%PATH%",   "line\nbreak", "-- -x"};
    ProcessStart start;
    // With sh -c, the word after the script becomes $0, so the hostile arguments are $1 onward.
    // Each is printed in brackets, so any splitting, joining or expansion would change the output.
    // EXTRA is appended last to check that an environment value arrives literally.
    start.arguments = {"/bin/sh", "-c",
                       "for a; do printf '[%s]' \"$a\"; done > \"$OUT\"; printf '%s' \"$EXTRA\" >> \"$OUT\"",
                       "sh"};
    start.arguments.insert(start.arguments.end(), hostile.begin(), hostile.end());
    start.extraEnvironment = {{"OUT", output.string()}, {"EXTRA", "<$x y>"}};
    auto started = startProcess(start);
    ASSERT_TRUE(started.child) << started.error;
    EXPECT_EQ(started.child->wait(), 0);

    std::string expected;
    for (const auto& argument : hostile)
        expected += "[" + argument + "]";
    expected += "<$x y>";
    EXPECT_EQ(readAll(output), expected);
    std::filesystem::remove(output);
}

TEST(Processes, WorkingFolderAndExitStatus) {
    const auto output = tempFile("velmora-pwd");
    ProcessStart start;
    // The output path is passed as $1, and the exit code 7 must come back from wait().
    start.arguments = {"sh", "-c", "pwd > \"$1\"; exit 7", "sh", output.string()};
    start.workingFolder = "/usr";
    auto started = startProcess(start);
    ASSERT_TRUE(started.child) << started.error;
    EXPECT_EQ(started.child->wait(), 7);
    EXPECT_EQ(readAll(output), "/usr\n");
    std::filesystem::remove(output);
}

TEST(Processes, AMissingProgramIsAnError) {
    ProcessStart start;
    start.arguments = {"/nonexistent/velmora-nothing"};
    const auto started = startProcess(start);
    EXPECT_FALSE(started.child);
    EXPECT_NE(started.error.find("/nonexistent/velmora-nothing"), std::string::npos);
    // A start with no arguments fails too.
    EXPECT_FALSE(startProcess(ProcessStart{}).child);
}

TEST(Processes, FindAndEndByProcessId) {
    ProcessStart start;
    start.arguments = {"sleep", "30"};
    auto started = startProcess(start);
    ASSERT_TRUE(started.child);
    const pid_t pid = started.child->pid();
    const auto info = findProcess(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "sleep");
    EXPECT_TRUE(endProcess(pid, 2000ms));
    EXPECT_FALSE(findProcess(pid)); // a zombie until reaped, and a zombie counts as gone
    // The child died from SIGTERM, so wait() reports 128 plus SIGTERM.
    EXPECT_EQ(started.child->wait(), 128 + SIGTERM);
    // No process has an id this large.
    EXPECT_FALSE(findProcess(999999999));
}

TEST(Processes, AProcessThatIgnoresTheRequestIsKilled) {
    ProcessStart start;
    start.arguments = {"sh", "-c", "trap '' TERM; while :; do sleep 1; done"};
    auto started = startProcess(start);
    ASSERT_TRUE(started.child);
    std::this_thread::sleep_for(100ms); // let the shell install its trap
    const auto begin = std::chrono::steady_clock::now();
    // With a grace period of 200 ms, endProcess waits that long for the process to end before
    // killing it. The elapsed time shows the wait happened.
    EXPECT_TRUE(endProcess(started.child->pid(), 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
    EXPECT_EQ(started.child->wait(), 128 + SIGKILL);
}

namespace {

// Reads until end of file, retries reads interrupted by a signal, and stops on any other error,
// keeping what it has read.
std::string readUntilEnd(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

// Pipes to all three streams, /dev/null as input, a session of its own, a variable left out.
TEST(Processes, StreamsSessionAndEnvironmentAsAsked) {
    ::setenv("VELMORA_TEST_SECRET", "must not arrive", 1);
    ProcessStart start;
    // The script echoes one input line, writes to stderr, prints the variable or "unset", and
    // prints "leader" when the session id field in /proc/<pid>/stat equals its own pid.
    start.arguments = {"/bin/sh", "-c",
                       "read line; echo \"in:$line\"; echo \"err\" >&2; "
                       "echo \"secret:${VELMORA_TEST_SECRET-unset}\"; "
                       "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo leader; fi"};
    start.removedEnvironment = {"VELMORA_TEST_SECRET"};
    start.input = ChildStream::Pipe;
    start.output = ChildStream::Pipe;
    start.error = ChildStream::Pipe;
    start.newSession = true;
    auto started = startProcess(start);
    ::unsetenv("VELMORA_TEST_SECRET");
    ASSERT_TRUE(started.child) << started.error;
    ChildProcess& child = *started.child;
    ASSERT_GE(child.input().get(), 0);
    ASSERT_EQ(::write(child.input().get(), "hello\n", 6), 6);
    child.input().reset();
    // Both pipes are read to end of file before wait().
    EXPECT_EQ(readUntilEnd(child.output().get()), "in:hello\nsecret:unset\nleader\n");
    EXPECT_EQ(readUntilEnd(child.error().get()), "err\n");
    EXPECT_EQ(child.wait(), 0);

    // /dev/null as input ends a read at once.
    ProcessStart quiet;
    quiet.arguments = {"/bin/sh", "-c", "cat; exit 3"};
    quiet.input = ChildStream::Null;
    quiet.output = ChildStream::Null;
    auto ended = startProcess(quiet);
    ASSERT_TRUE(ended.child) << ended.error;
    // cat sees end of file from /dev/null at once, so the shell exits 3 well inside the timeout.
    EXPECT_EQ(ended.child->waitFor(5s), std::optional<int>(3));
}

// The exit descriptor wakes an event loop when the child ends; terminate ends our own child only.
TEST(Processes, ExitNotificationWaitAndTerminate) {
    ProcessStart start;
    start.arguments = {"/bin/sh", "-c", "sleep 0.2"};
    auto started = startProcess(start);
    ASSERT_TRUE(started.child) << started.error;
    // A negative value means this kernel gives no pidfd.
    ASSERT_GE(started.child->exitFd(), 0) << "no pidfd from this kernel";
    pollfd ended{started.child->exitFd(), POLLIN, 0};
    // A zero timeout polls without waiting: the descriptor must not be readable while the child
    // runs.
    EXPECT_EQ(::poll(&ended, 1, 0), 0) << "readable before the child ended";
    EXPECT_EQ(::poll(&ended, 1, 5000), 1);
    // Once the descriptor is readable, tryWait returns the status without blocking.
    EXPECT_EQ(started.child->tryWait(), std::optional<int>(0));

    ProcessStart stubborn;
    stubborn.arguments = {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"};
    auto running = startProcess(stubborn);
    ASSERT_TRUE(running.child) << running.error;
    // The child still runs after 100 ms, so waitFor gives nullopt.
    EXPECT_EQ(running.child->waitFor(100ms), std::nullopt);
    const auto before = std::chrono::steady_clock::now();
    // terminate waits up to 300 ms for SIGTERM to end the child, which ignores it, then kills it
    // and returns 128 plus SIGKILL.
    EXPECT_EQ(running.child->terminate(300ms), 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // After terminate the child has been reaped, so findProcess no longer finds it.
    EXPECT_FALSE(findProcess(running.child->pid()));
}
