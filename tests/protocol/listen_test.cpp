/*
 * Runs velmora-listen and protocol_message_client as separate processes and checks the file that
 * listen writes. Its first line is listen's handle, which Listener polls for before the client is
 * started with that handle; one trace line per message follows. Each ListenTest gets a fresh
 * runtime folder for the output. Further tests cover a client id above the int32 range and the
 * exit statuses for refused options.
 */
#include "support/temp_folder.hpp"
#include "mixed_messages.hpp"
#include "platform/process.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/channel.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// The build root lies two folders above the test binary.
std::filesystem::path buildFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A file that does not exist yet gives no lines, which Listener's polling depends on.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Pads to 25 characters as traceLine does; longer names stay as they are.
std::string padded(std::string_view name) {
    std::string text(name);
    text.resize(std::max<std::size_t>(25, text.size()), ' ');
    return text;
}

// The listener runs as its own program, its output going to a file.
class Listener {
public:
    Listener(const std::filesystem::path& output, std::vector<std::string> options) {
        platform::ProcessStart start;
        // "sh" becomes $0, so the listener path and its options are $@. exec replaces the shell,
        // so the child's pid is the listener's own, and the output path passes through OUT to
        // avoid quoting it.
        start.arguments = {"/bin/sh", "-c", "exec \"$@\" > \"$OUT\"", "sh",
                           (buildFolder() / "protocol" / "velmora-listen").string()};
        start.arguments.insert(start.arguments.end(), options.begin(), options.end());
        start.extraEnvironment = {{"OUT", output.string()}};
        auto started = platform::startProcess(start);
        if (started.child)
            child_ = std::move(*started.child);
        // Polls up to 500 times, 10 ms apart, for about 5 s; the handle stays 0 if nothing
        // appears, and each test asserts that it is greater than 0.
        for (int i = 0; i < 500 && handle_ == 0; ++i) {
            const auto lines = readLines(output);
            if (!lines.empty())
                handle_ = protocol::readSigned32(lines.front());
            else
                std::this_thread::sleep_for(10ms);
        }
    }
    // Ends the listener even if a test failed before it exited on its own.
    ~Listener() { platform::endProcess(child_.pid(), 1000ms); }
    std::int32_t handle() const { return handle_; }
    int wait() { return child_.wait(); }

private:
    platform::ChildProcess child_;
    std::int32_t handle_ = 0;
};

class ListenTest : public ::testing::Test {
protected:
    velmora::testing::TempRuntimeFolder runtime;
    std::filesystem::path output = runtime.path() / "listen.out";
};

int runClient(std::vector<std::string> arguments) {
    platform::ProcessStart start;
    start.arguments = {(buildFolder() / "tests" / "protocol_message_client").string()};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    auto started = platform::startProcess(start);
    return started.child ? started.child->wait() : -1;
}

} // namespace

TEST_F(ListenTest, AHundredThousandMixedMessagesArriveInOrder) {
    constexpr int kCount = 100000;
    Listener listener(output, {"--count", std::to_string(kCount)});
    ASSERT_GT(listener.handle(), 0);
    ASSERT_EQ(runClient({"-gui", std::to_string(listener.handle()), "-id", "4242", "-fast", "-count",
                         std::to_string(kCount)}),
              0);
    EXPECT_EQ(listener.wait(), 0);

    const auto lines = readLines(output);
    // One handle line, then one line for each message.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount) + 1);
    for (int i = 0; i < kCount; ++i) {
        const auto message = velmora::testing::mixedMessage(i);
        // String messages log DWDATA and TEXT, while plain ones log LPARAM and WPARAM, with the
        // client id in DWDATA or LPARAM.
        const std::string expected =
            message.isString
                ? "[" + std::to_string(message.id) + "]: " + padded(protocol::messageName(message.id)) +
                      "\tDWDATA=4242\tTEXT=" + message.text
                : "[" + std::to_string(message.id) + "]: " + padded(protocol::messageName(message.id)) +
                      "\tLPARAM=4242\tWPARAM=" + std::to_string(message.value);
        ASSERT_EQ(lines[i + 1], expected) << "message " << i;
    }
}

TEST_F(ListenTest, AnIdAboveTheSigned32BitRangeArrivesAsZero) {
    Listener listener(output, {"--count", "2"});
    ASSERT_GT(listener.handle(), 0);
    ASSERT_EQ(
        runClient({"-gui", std::to_string(listener.handle()), "-id", "2147483648", "-fast", "-count", "2"}),
        0);
    EXPECT_EQ(listener.wait(), 0);
    const auto lines = readLines(output);
    ASSERT_EQ(lines.size(), 3u);
    // 2147483648 is one past the int32 maximum, so the id is read as 0, as readSigned32 does.
    EXPECT_NE(lines[1].find("\tDWDATA=0\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\tLPARAM=0\t"), std::string::npos) << lines[2];
}

TEST_F(ListenTest, RefusesBadOptionsAndATakenHandle) {
    Listener first(output, {});
    ASSERT_GT(first.handle(), 0);
    platform::ProcessStart start;
    start.arguments = {(buildFolder() / "protocol" / "velmora-listen").string(), "--handle",
                       std::to_string(first.handle())};
    auto second = platform::startProcess(start);
    ASSERT_TRUE(second.child);
    // A second listener on a handle that is already taken exits with 1, while a count that is not
    // a number exits with 2.
    EXPECT_EQ(second.child->wait(), 1);
    start.arguments = {start.arguments[0], "--count", "x"};
    auto bad = platform::startProcess(start);
    ASSERT_TRUE(bad.child);
    EXPECT_EQ(bad.child->wait(), 2);
}
