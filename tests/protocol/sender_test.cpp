/*
 * Checks how Sender turns values and strings into window messages for one endpoint. A Recorder
 * runs its own MessageLoop on a separate thread and keeps every message that reaches its endpoint.
 * Each test drives a Sender from a second loop on the test thread, then reads what was recorded.
 * The tests cover where the client id travels, how texts are cut to a limit, character mode, which
 * sends wait for the window and which wait for flush, and what reaches a console when there is no
 * window.
 */
#include "protocol/catalogue.hpp"
#include "protocol/receiver.hpp"
#include "protocol/sender.hpp"
#include "support/temp_folder.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

using namespace velmora::protocol;
using velmora::platform::MessageLoop;
using velmora::platform::WindowHandle;
using velmora::platform::WindowMessage;
using namespace std::chrono_literals;

namespace {

// Records the raw messages that reach one endpoint served by its own thread.
class Recorder {
public:
    // `delay`: each message is held that long before it is recorded.
    explicit Recorder(std::chrono::milliseconds delay = 0ms) {
        // The endpoint belongs to this thread's loop, so its handler runs here and can answer
        // while the test thread waits inside a send.
        thread_ = std::thread([this, delay] {
            MessageLoop loop;
            handle_ = loop.openEndpoint([this, delay](WindowHandle, const WindowMessage& message) {
                              std::this_thread::sleep_for(delay);
                              std::lock_guard lock(mutex_);
                              messages_.push_back(message);
                              return 1;
                          })
                          .handle;
            while (!stop_)
                loop.pumpOnce(10ms);
        });
        // handle_ is set on the worker thread; waiting for it to leave -1 keeps handle() from
        // giving out an endpoint that is not open yet.
        while (handle_ == -1)
            std::this_thread::sleep_for(1ms);
    }
    ~Recorder() {
        stop_ = true;
        thread_.join();
    }
    WindowHandle handle() const { return handle_; }
    // Returns a copy taken under the lock, since the handler may append on the worker thread at
    // the same time.
    std::vector<WindowMessage> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<WindowHandle> handle_{-1};
    std::mutex mutex_;
    std::vector<WindowMessage> messages_;
};

class SenderTest : public ::testing::Test {
protected:
    velmora::testing::TempRuntimeFolder runtime;
};

} // namespace

TEST_F(SenderTest, ValuesAndStringsCarryTheClientId) {
    Recorder recorder;
    MessageLoop loop;
    Sender sender(loop, {.window = recorder.handle(), .clientId = 31});
    // A value goes out under its own id, with the value in wParam and the client id, 31, in
    // lParam.
    sender.sendValue(WM_SFTP_AVAILABLE, 1);
    // 6LL << 32 is 25769803776, more than 32 bits, so this checks that wParam carries the whole
    // 64-bit value.
    sender.sendValue(WM_SSH_SIZE_TOTAL, 6LL << 32);
    // Strings go out as WM_COPYDATA, with the original id in wParam and the client id in data.
    sender.sendString(WM_STD_OUT_CHAR, "");
    sender.sendString(WM_STD_ERR_CHAR, "  failed  ");
    sender.flush();
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].id, WM_SFTP_AVAILABLE);
    EXPECT_EQ(messages[0].wParam, 1);
    EXPECT_EQ(messages[0].lParam, 31);
    EXPECT_EQ(messages[1].wParam, 6LL << 32);
    for (int i : {2, 3}) {
        EXPECT_EQ(messages[i].id, WM_COPYDATA);
        EXPECT_EQ(messages[i].data, 31);
    }
    EXPECT_EQ(messages[2].wParam, WM_STD_OUT_CHAR);
    EXPECT_EQ(messages[2].text, ""); // an empty text still arrives, as an empty string
    // Once receiveMessage decodes it, the fourth text reads "failed" without the blanks around it.
    EXPECT_EQ(receiveMessage(messages[3])->text, "failed");
}

TEST_F(SenderTest, TextsAreCutToTheSendersBuffer) {
    Recorder recorder;
    MessageLoop loop;
    // 4095 single bytes, then a two-byte UTF-8 character, then 40000 more bytes, so a cut near the
    // limit would land inside the character.
    const std::string text = std::string(4095, 'a') + "\xc3\xbc" + std::string(40000, 'b');
    Sender small(loop, {.window = recorder.handle(), .textLimit = kPluvikTextLimit});
    Sender large(loop, {.window = recorder.handle(), .textLimit = kTrenkoTextLimit, .characterMode = false});
    small.sendString(WM_STD_OUT_CHAR, text);
    large.sendString(WM_STD_OUT_CHAR, text);
    large.flush();
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, std::string(4095, 'a')); // the two-byte character would not fit
    EXPECT_EQ(messages[1].text.size(), kTrenkoTextLimit);
}

TEST_F(SenderTest, CharacterModeSendsOneMessagePerCharacterForTheFourTexts) {
    Recorder recorder;
    MessageLoop loop;
    Sender sender(loop, {.window = recorder.handle(), .clientId = 5, .characterMode = true});
    // In character mode this text goes out as one message per character: 'a' as 97, the two-byte
    // sequence as its code point 0xFC, then a closing 10.
    sender.sendString(WM_STATS_CHAR, "a\xc3\xbc");
    sender.sendString(WM_ITEM_FOUND, "whole");
    sender.flush();
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 4u);
    const std::int64_t expected[] = {'a', 0xFC, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].id, WM_STATS_CHAR);
        EXPECT_EQ(messages[i].wParam, expected[i]);
        EXPECT_EQ(messages[i].lParam, 5);
        EXPECT_FALSE(receiveMessage(messages[i])); // the explorer ignores them
    }
    EXPECT_EQ(messages[3].id, WM_COPYDATA); // any other string goes whole
    EXPECT_EQ(messages[3].text, "whole");
}

TEST_F(SenderTest, TheAnsweredEndOfAClientMeansEveryEarlierMessageWasHandled) {
    Recorder recorder;
    MessageLoop loop;
    Sender sender(loop, {.window = recorder.handle(), .clientId = 9});
    constexpr int lines = 20000;
    // This test never calls flush, yet all 20003 messages must be recorded, in order, once the
    // final WM_SSH_CLIENT_ACTIVATED with 0 returns. The 4242 value sits at index 0, the lines at 1
    // to 20000, then the error count and the end.
    sender.sendValue(WM_SSH_CLIENT_ACTIVATED, 4242);
    for (int index = 0; index < lines; ++index)
        sender.sendString(WM_STD_OUT_CHAR, "line " + std::to_string(index));
    sender.sendValue(WM_LS_RET_ERR_CNT, 0);
    sender.sendValue(WM_SSH_CLIENT_ACTIVATED, 0);
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), lines + 3u);
    for (int index = 0; index < lines; ++index)
        ASSERT_EQ(messages[index + 1].text, "line " + std::to_string(index));
    EXPECT_EQ(messages[lines + 1].id, WM_LS_RET_ERR_CNT);
    EXPECT_EQ(messages[lines + 2].id, WM_SSH_CLIENT_ACTIVATED);
    EXPECT_EQ(messages[lines + 2].wParam, 0);
}

TEST_F(SenderTest, TheEndAndATransfersFiguresWaitForTheWindowOtherMessagesDoNot) {
    // Each message is held 50 ms before it is recorded, so a send that does not wait returns
    // before its message is counted.
    Recorder recorder(50ms);
    MessageLoop loop;
    Sender sender(loop, {.window = recorder.handle(), .clientId = 3});
    const struct {
        std::uint32_t id;
        bool waits;
    } cases[] = {
        {WM_STATS_DONE, true},   {WM_STATS_PERCENT, true},   {WM_STATS_ELAPSED, true},
        {WM_STATS_RATEBS, true}, {WM_STATS_ETA, true},       {WM_SSH_CLIENT_ACTIVATED, true},
        {WM_STATS_SIZE, false},  {WM_SFTP_AVAILABLE, false}, {WM_RET_ERR_CNT, false},
    };
    for (const auto& c : cases) {
        const std::size_t before = recorder.messages().size();
        sender.sendValue(c.id, 1);
        // A waiting send has its message recorded by the time it returns; for the others the count
        // is unchanged. The flush clears anything pending, so the next case starts level.
        EXPECT_EQ(recorder.messages().size(), before + (c.waits ? 1 : 0)) << c.id;
        sender.flush();
    }
    const std::size_t before = recorder.messages().size();
    sender.sendString(WM_STD_OUT_CHAR, "a listing line");
    // A string is delivered by the following flush, not by sendString itself.
    EXPECT_EQ(recorder.messages().size(), before);
    sender.flush();
    EXPECT_EQ(recorder.messages().size(), before + 1);
}

TEST_F(SenderTest, AGoneWindowIsNoErrorForTheClient) {
    MessageLoop loop;
    // No endpoint has the handle 12345; the test passes as long as both sends return.
    Sender sender(loop, {.window = 12345});
    sender.sendValue(WM_RET_ERR_CNT, 0);
    sender.sendString(WM_STD_OUT_CHAR, "nobody listens");
    SUCCEED() << "the sends returned";
}

TEST(ConsoleFallback, WritesStringsAndTraceLinesOnlyWhenAsked) {
    MessageLoop loop;
    struct Case {
        bool consoleFallback;
        TVerboseLevel level;
        const char* expected;
    };
    const Case cases[] = {
        {true, TVerboseLevel::vlMax,
         "  listing line\n[33174]: WM_RET_ERR_CNT           \tLPARAM=77\tWPARAM=0\n"},
        {true, TVerboseLevel::vlCommon, "  listing line\n"},
        {true, TVerboseLevel::vlMin, "  listing line\n"},
        {false, TVerboseLevel::vlMax, ""}, // without a window the FTP client sends and prints nothing
    };
    for (const auto& c : cases) {
        std::ostringstream console;
        Sender sender(loop, {.window = 0,
                             .clientId = 77,
                             .consoleFallback = c.consoleFallback,
                             .verboseLevel = c.level,
                             .console = &console});
        sender.sendString(WM_STD_OUT_CHAR, "  listing line");
        sender.sendValue(WM_RET_ERR_CNT, 0);
        // The string is written with its leading blanks kept and a newline added. Only at vlMax is
        // the value traced too, with the client id 77 as LPARAM and the value 0 as WPARAM.
        EXPECT_EQ(console.str(), c.expected);
    }
}
