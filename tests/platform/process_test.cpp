#include "platform/process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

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
    EXPECT_EQ(started.child->wait(), 128 + SIGTERM);
    EXPECT_FALSE(findProcess(999999999));
}

TEST(Processes, AProcessThatIgnoresTheRequestIsKilled) {
    ProcessStart start;
    start.arguments = {"sh", "-c", "trap '' TERM; while :; do sleep 1; done"};
    auto started = startProcess(start);
    ASSERT_TRUE(started.child);
    std::this_thread::sleep_for(100ms); // let the shell install its trap
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(endProcess(started.child->pid(), 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
    EXPECT_EQ(started.child->wait(), 128 + SIGKILL);
}
