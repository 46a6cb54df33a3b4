// velmora-listen: opens a window endpoint, prints its handle, then prints every message that
// arrives as one line. Point a client's -gui at it to watch what the client reports.

#include "platform/endpoint.hpp"
#include "protocol/catalogue.hpp"
#include "protocol/channel.hpp"
#include "protocol/receiver.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <signal.h>
#include <string>
#include <thread>

namespace {

// Written only by requestStop and read by the pump loop in main; a volatile sig_atomic_t is the
// kind of flag a signal handler may set and the interrupted code may then see.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

constexpr const char* kUsage =
    "usage: velmora-listen [--handle N] [--count N] [--until-end] [--delay-ms N] [--result N]\n"
    "  --handle N     use window handle N instead of a free one\n"
    "  --count N      exit after N messages\n"
    "  --until-end    exit after the first WM_SSH_CLIENT_ACTIVATED with 0\n"
    "  --delay-ms N   hold every sender N milliseconds before answering\n"
    "  --result N     answer every sent message with N (default 1)\n"
    "Prints the handle on the first line, then one line per message. A plain message gives its\n"
    "trace line; a string gives \"[id]: NAME\\tDWDATA=client\\tTEXT=text\" with \\\\, \\n, \\r, \\t and\n"
    "other control characters escaped.\n";

struct Options {
    velmora::platform::WindowHandle handle = 0;
    // A count of -1 means no limit, because main applies the count only when it is 0 or more; a
    // count of 0 makes main exit before it pumps at all.
    long long count = -1;
    bool untilEnd = false;
    long long delayMs = 0;
    long long result = 1;
};

// Accepts only when std::stoll used the whole text and the value is not negative: "12x" uses 2 of
// 3 characters and is refused, and "-5" is refused. Text without digits or out of range makes
// stoll throw, which becomes false.
bool readNumber(const char* text, long long& value) {
    try {
        std::size_t used = 0;
        value = std::stoll(text, &used);
        return used == std::string(text).size() && value >= 0;
    } catch (...) {
        return false;
    }
}

// A value switch consumes its value with ++i only when it has one, because && stops at the first
// false condition. An unknown argument, a missing value or a value readNumber refuses falls to the
// final else and returns false, and main then prints the usage and exits with 2. A later switch
// overwrites an earlier one.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        long long value = 0;
        const bool hasValue = i + 1 < argc;
        if (argument == "--until-end") {
            options.untilEnd = true;
        } else if (argument == "--handle" && hasValue && readNumber(argv[++i], value) && value > 0 &&
                   value <= 0x7FFFFFFF) {
            options.handle = static_cast<velmora::platform::WindowHandle>(value);
        } else if (argument == "--count" && hasValue && readNumber(argv[++i], value)) {
            options.count = value;
        } else if (argument == "--delay-ms" && hasValue && readNumber(argv[++i], value)) {
            options.delayMs = value;
        } else if (argument == "--result" && hasValue && readNumber(argv[++i], value)) {
            options.result = value;
        } else {
            return false;
        }
    }
    return true;
}

// Bytes of 0x80 and above pass unchanged, so UTF-8 text stays readable, while the remaining
// controls below 0x20 and 0x7F become \x and two uppercase hex digits, for example 0x1B becoming
// \x1B.
std::string escaped(const std::string& text) {
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            result += "\\\\";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\r')
            result += "\\r";
        else if (c == '\t')
            result += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            // Four characters of "\xHH" plus the terminating NUL.
            char code[5];
            std::snprintf(code, sizeof(code), "\\x%02X", byte);
            result += code;
        } else
            result += c;
    }
    return result;
}

// A plain message goes through traceLine with lParam as the client and wParam as the value. For
// WM_COPYDATA the catalogue number travels in wParam and the client in dwData, so the line is
// built here with the same 25-column name padding, and the text passes through receivedText (cut
// and trimmed) before it is escaped.
std::string describe(const velmora::platform::WindowMessage& message) {
    using namespace velmora::protocol;
    if (message.id != WM_COPYDATA)
        return traceLine(message.id, message.lParam, message.wParam);
    std::string name(messageName(static_cast<std::uint32_t>(message.wParam)));
    if (name.size() < 25)
        name.append(25 - name.size(), ' ');
    return "[" + std::to_string(message.wParam) + "]: " + name + "\tDWDATA=" + std::to_string(message.data) +
           "\tTEXT=" + escaped(receivedText(message.text));
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    velmora::platform::MessageLoop loop;
    loop.setDiagnostics([](const std::string& text) { std::cerr << "velmora-listen: " << text << '\n'; });
    long long received = 0;
    bool ended = false;
    // The callback runs inside pumpOnce. It counts the message before any delay and returns
    // options.result as the answer the sender gets back. Only WM_SSH_CLIENT_ACTIVATED with wParam
    // 0 marks the end that --until-end waits for.
    const auto opened = loop.openEndpoint(
        [&](velmora::platform::WindowHandle,
            const velmora::platform::WindowMessage& message) -> std::int64_t {
            std::cout << describe(message) << '\n' << std::flush;
            ++received;
            if (message.id == velmora::protocol::WM_SSH_CLIENT_ACTIVATED && message.wParam == 0)
                ended = true;
            if (options.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
            return options.result;
        },
        options.handle);
    // A handle of 0 means the endpoint could not be opened, and opened.error then gives the
    // reason.
    if (opened.handle == 0) {
        std::cerr << "velmora-listen: " << opened.error << '\n';
        return 1;
    }
    // The handle is flushed as the first line so that whoever started the listener can read it
    // before it starts a client with -gui.
    std::cout << opened.handle << '\n' << std::flush;

    // The three exit conditions are checked between pumpOnce calls, each of which is given 100 ms.
    // So a signal, the count or the end stops the loop at the next check, and a message already
    // being handled still finishes.
    while (!stopRequested && !(options.count >= 0 && received >= options.count) &&
           !(options.untilEnd && ended))
        loop.pumpOnce(std::chrono::milliseconds(100));
    return 0;
}
