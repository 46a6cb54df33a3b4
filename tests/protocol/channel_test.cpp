/*
 * Checks the protocol's helpers one function at a time, with no window or process: the message
 * catalogue against messageName, the format of trace lines, signed 32-bit parsing of switch
 * values, command-line switch parsing, and receiveMessage's turning of window messages into
 * received ones. Each test runs a table of cases and compares each result exactly.
 */
#include "protocol/catalogue.hpp"
#include "protocol/channel.hpp"
#include "protocol/receiver.hpp"

#include <gtest/gtest.h>

using namespace velmora::protocol;

// Ids must strictly rise, which also rules out duplicates; every name starts with "WM_", and there
// are exactly 45 entries.
TEST(Catalogue, NamesAndNumbersAgree) {
    std::uint32_t previous = 0;
    int entries = 0;
    for (auto entry = catalogueBegin(); entry != catalogueEnd(); ++entry, ++entries) {
        EXPECT_GT(entry->id, previous) << entry->name;
        EXPECT_EQ(messageName(entry->id), entry->name);
        EXPECT_EQ(entry->name.substr(0, 3), "WM_");
        previous = entry->id;
    }
    EXPECT_EQ(entries, 45);
    EXPECT_EQ(messageName(WM_STD_OUT_CHAR), "WM_STD_OUT_CHAR");
    EXPECT_EQ(messageName(WM_ITEM_FOUND), "WM_ITEM_FOUND");
    // Numbers outside the catalogue, WM_COPYDATA among them, have an empty name.
    EXPECT_EQ(messageName(33179), "");
    EXPECT_EQ(messageName(WM_COPYDATA), "");
}

TEST(Channel, TraceLines) {
    struct Case {
        std::uint32_t id;
        std::int64_t clientId;
        std::int64_t value;
        const char* expected;
    };
    // Names are padded to 25 characters, so WM_RET_ERR_CNT, at 14 characters, gets 11 spaces. The
    // client id follows as LPARAM and the value as WPARAM, separated by tabs.
    const Case cases[] = {
        // The end of a job: the name padded with 11 spaces to 25 characters.
        {WM_RET_ERR_CNT, 4711, 0, "[33174]: WM_RET_ERR_CNT           \tLPARAM=4711\tWPARAM=0"},
        // A number outside the catalogue: 25 spaces in place of the name.
        {34000, 1, 2, "[34000]:                          \tLPARAM=1\tWPARAM=2"},
        // A name of exactly 25 characters gets no padding.
        {WM_SSH_CHANGE_PERMISSIONS, 0, 755, "[33275]: WM_SSH_CHANGE_PERMISSIONS\tLPARAM=0\tWPARAM=755"},
        {WM_STATS_DONE, -3, 1LL << 40, "[33176]: WM_STATS_DONE            \tLPARAM=-3\tWPARAM=1099511627776"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(traceLine(c.id, c.clientId, c.value), c.expected);
}

TEST(Channel, SwitchValuesAreSigned32BitDecimals) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Only a whole decimal within the int32 range counts, with at most one leading + or -.
    // Anything else, overflow included, gives 0, so a bad value and "0" look the same.
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"4294967295", 0},
        {"-5", -5},
        {"-2147483648", INT32_MIN},
        {"+12", 12},
        {"", 0},
        {"abc", 0},
        {"12abc", 0},
        {"1 2", 0},
        {"0x10", 0},
        {"++1", 0},
        {"-", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readSigned32(c.text), c.expected) << c.text;
}

TEST(Channel, SwitchesTakeTheFirstOccurrence) {
    struct Case {
        std::vector<std::string> arguments;
        std::int32_t window;
        std::int32_t clientId;
        bool fast;
    };
    const Case cases[] = {
        {{"-gui", "100", "-id", "7", "-fast", "-ls"}, 100, 7, true},
        {{"-gui", "100", "-gui", "200", "-id", "1", "-id", "2"}, 100, 1, false},
        {{"-id", "3000000000"}, 0, 0, false}, // an explorer tick above 2^31-1 arrives as 0
        {{"-gui"}, 0, 0, false},              // a switch without its value
        {{"-gui", "x1", "-gui", "5"}, 0, 0, false},
        {{"-GUI", "5", "-Fast"}, 0, 0, false}, // switches are case-sensitive
        {{"-gui", "-fast"}, 0, 0, false},      // the value is taken, whatever it looks like
    };
    for (const auto& c : cases) {
        const auto switches = parseChannelSwitches(c.arguments);
        EXPECT_EQ(switches.window, c.window);
        EXPECT_EQ(switches.clientId, c.clientId);
        EXPECT_EQ(switches.fast, c.fast);
    }
}

// For WM_COPYDATA, wParam becomes the message id and data becomes the client id.
TEST(Receiver, StringsAreCutAndTrimmed) {
    struct Case {
        std::string sent;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  leading and trailing \r\n", "leading and trailing"},
        {"\t\x01inner  blanks\x7f stay\x1f", "inner  blanks\x7f stay"},
        {std::string(20000, 'x'), std::string(16384, 'x')},
        // The limit falls inside a three-byte character: the whole character goes.
        {std::string(16383, 'y') + "\xe2\x82\xac", std::string(16383, 'y')},
        // Cut first, then trimmed: blanks that end up at the end go too.
        {std::string(16380, 'z') + std::string(10, ' ') + "tail", std::string(16380, 'z')},
    };
    for (const auto& c : cases) {
        velmora::platform::WindowMessage message;
        message.id = WM_COPYDATA;
        message.wParam = WM_STD_ERR_CHAR;
        message.data = 99;
        message.text = c.sent;
        const auto received = receiveMessage(message);
        ASSERT_TRUE(received);
        EXPECT_TRUE(received->isString);
        EXPECT_EQ(received->id, WM_STD_ERR_CHAR);
        EXPECT_EQ(received->clientId, 99);
        EXPECT_EQ(received->text, c.expected);
    }
}

TEST(Receiver, CharacterModeMessagesAreIgnoredAndOthersPassWithTheirValues) {
    // These ids, sent as plain messages with a character in wParam, are dropped.
    for (std::uint32_t id : {WM_STD_OUT_CHAR, WM_STD_ERR_CHAR, WM_STATS_CHAR, WM_SSH_DIRECTORY_CHANGED}) {
        velmora::platform::WindowMessage message;
        message.id = id;
        message.wParam = 'a';
        EXPECT_FALSE(receiveMessage(message)) << id;
    }
    velmora::platform::WindowMessage message;
    message.id = WM_STATS_SIZE;
    // A value beyond 32 bits passes unchanged, and lParam becomes the client id.
    message.wParam = 5LL << 32;
    message.lParam = 42;
    const auto received = receiveMessage(message);
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->isString);
    EXPECT_EQ(received->value, 5LL << 32);
    EXPECT_EQ(received->clientId, 42);
    message.id = 40000; // not in the catalogue: passed on, the explorer decides
    EXPECT_TRUE(receiveMessage(message));
}
