#pragma once

#include "ssh/session.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace velmora::ssh {

// A session channel used as a byte stream in both directions (a remote command or a subsystem),
// with blocking reads that give up after a silence limit. The first failure is kept in error().
class ChannelStream {
public:
    static constexpr std::chrono::seconds kSilenceLimit{30};

    enum class Kind { Command, Subsystem };
    ChannelStream(ssh_session session, Kind kind, const std::string& what);

    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

    bool send(const void* data, std::size_t length);
    bool sendByte(char byte) { return send(&byte, 1); }
    // Exactly `length` bytes, or false.
    bool receive(void* into, std::size_t length);
    // A line without its "\n"; at most `longest` bytes.
    bool receiveLine(std::string& line, std::size_t longest);

    // Sends the end of our data, waits for the server's side to end (its exit status, end of data
    // and close), then closes the channel. False, with the reason in error(), when the connection
    // was lost or the command ended with a failure status.
    bool finish();
    bool fail(std::string text);

private:
    std::string serverMessage();

    ssh_session session_;
    std::string what_; // the command or subsystem
    ChannelHandle channel_;
    std::string error_;
};

} // namespace velmora::ssh
