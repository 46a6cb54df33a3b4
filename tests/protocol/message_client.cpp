// A client for the tests: sends a fixed mix of messages through the sender, as a real
// client would, to the window given with -gui.
//   protocol_message_client -gui HWND -id ID -count N [-limit BYTES] [-fast]

#include "mixed_messages.hpp"
#include "protocol/channel.hpp"
#include "protocol/sender.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto switches = velmora::protocol::parseChannelSwitches(arguments);
    int count = 0;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-count")
            count = std::stoi(arguments[i + 1]);

    velmora::platform::MessageLoop loop;
    velmora::protocol::SenderOptions options;
    options.window = switches.window;
    options.clientId = switches.clientId;
    options.characterMode = !switches.fast;
    options.textLimit = velmora::protocol::kTrenkoTextLimit;
    velmora::protocol::Sender sender(loop, options);
    for (int i = 0; i < count; ++i) {
        const auto message = velmora::testing::mixedMessage(i);
        if (message.isString)
            sender.sendString(message.id, message.text);
        else
            sender.sendValue(message.id, message.value);
    }
    return 0;
}
