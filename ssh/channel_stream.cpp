/*
 * Runs a remote command or subsystem on a libssh session channel and uses that channel as a byte
 * stream. The constructor opens the channel and starts the command or subsystem; a failure there
 * leaves a message in error_, and callers check ok() before sending. send, receive and receiveLine
 * record only the first failure through fail. finish ends our side, waits for the server's side,
 * closes the channel and turns a nonzero exit status into an error.
 */
#include "ssh/channel_stream.hpp"

namespace velmora::ssh {

namespace {

// libssh's own text when it has one: a channel the server closes or refuses leaves none.
std::string reason(ssh_session session, const char* otherwise) {
    const std::string text = ssh_get_error(session);
    return text.empty() ? otherwise : text;
}

} // namespace

ChannelStream::ChannelStream(ssh_session session, Kind kind, const std::string& what)
    : session_(session), what_(what) {
    // The name reaches libssh through c_str(), so a NUL inside it would cut the name short; it is
    // refused before any channel is made.
    if (what.find('\0') != std::string::npos) {
        error_ = "The path holds a NUL character";
        return;
    }
    const std::string failed = "Cannot start " + what + " on the server: ";
    channel_.reset(ssh_channel_new(session));
    if (!channel_) {
        error_ = failed + reason(session, "no channel could be made");
        return;
    }
    if (ssh_channel_open_session(channel_.get()) != SSH_OK) {
        error_ = failed + reason(session, "the server refused a new channel");
        return;
    }
    const int started = kind == Kind::Command ? ssh_channel_request_exec(channel_.get(), what.c_str())
                                              : ssh_channel_request_subsystem(channel_.get(), what.c_str());
    // When the start fails, the message tells a channel the server has already closed apart from a
    // request it refused.
    if (started != SSH_OK)
        error_ = failed + reason(session, ssh_channel_is_closed(channel_.get()) != 0
                                              ? "the server closed the channel"
                                              : "the server refused to run it");
}

// Only the first failure is kept, and the result is always false so callers can write return
// fail(...).
bool ChannelStream::fail(std::string text) {
    if (error_.empty())
        error_ = std::move(text);
    return false;
}

// ssh_channel_write may take fewer bytes than offered, so the loop moves past what was written
// until nothing is left.
bool ChannelStream::send(const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const int written = ssh_channel_write(channel_.get(), bytes, static_cast<uint32_t>(length));
        if (written <= 0)
            return fail("Connection lost: " + std::string(ssh_get_error(session_)));
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// The fourth argument of ssh_channel_read selects standard output rather than stderr. A read of 0
// without end of data means the read waited without data; the loop then retries until
// kSilenceLimit has passed since the last data arrived, and each piece of data resets that clock.
bool ChannelStream::receive(void* into, std::size_t length) {
    char* bytes = static_cast<char*>(into);
    auto lastData = std::chrono::steady_clock::now();
    while (length > 0) {
        const int read = ssh_channel_read(channel_.get(), bytes, static_cast<uint32_t>(length), 0);
        if (read == SSH_ERROR || !ssh_is_connected(session_))
            return fail("Connection lost: " + std::string(ssh_get_error(session_)));
        if (read == 0) {
            if (ssh_channel_is_eof(channel_.get()))
                return fail("The server ended the channel early" + serverMessage());
            // The read waited for the session's timeout without data.
            if (std::chrono::steady_clock::now() - lastData > kSilenceLimit)
                return fail("The server sent nothing for " + std::to_string(kSilenceLimit.count()) + " s");
            continue;
        }
        lastData = std::chrono::steady_clock::now();
        bytes += read;
        length -= static_cast<std::size_t>(read);
    }
    return true;
}

// Reads one byte at a time so that nothing after the "\n" is taken from the channel. With longest
// 3, "abcd\n" fails after "abc", and a line of exactly longest bytes also fails because its "\n"
// is never read.
bool ChannelStream::receiveLine(std::string& line, std::size_t longest) {
    line.clear();
    char byte = 0;
    while (line.size() < longest) {
        if (!receive(&byte, 1))
            return false;
        if (byte == '\n')
            return true;
        line += byte;
    }
    return fail("The server sent an overlong line");
}

// With no channel, which happens when the constructor failed early, there is nothing to finish and
// error_ already holds the reason.
bool ChannelStream::finish() {
    if (!channel_)
        return false;
    // The server's side ends before ours: dropbear, whose channels were closed under a command
    // still running, lost the files of later channels and dropped sessions.
    if (ssh_channel_send_eof(channel_.get()) != SSH_OK)
        return fail("Connection lost: " + std::string(ssh_get_error(session_)));
    // Waits for the exit status or the server's close, each bounded by the session's timeout.
    const int status = ssh_channel_get_exit_status(channel_.get());
    // Whatever the server still sends is read into rest and thrown away until it ends its data or
    // closes; a read that gives nothing while the end has not come stops the wait.
    char rest[4096];
    while (ssh_channel_is_open(channel_.get()) != 0 && ssh_channel_is_eof(channel_.get()) == 0) {
        if (ssh_channel_read(channel_.get(), rest, sizeof rest, 0) <= 0 &&
            ssh_channel_is_eof(channel_.get()) == 0)
            break;
    }
    if (!ssh_is_connected(session_))
        return fail("Connection lost: " + std::string(ssh_get_error(session_)));
    // Closes the channel before the status is judged, so the channel is gone whatever the outcome.
    channel_.reset();
    // An unknown status (none sent) stays a success: the command's own replies said so.
    if (status > 0)
        return fail(what_ + " on the server ended with status " + std::to_string(status));
    return true;
}

// Reads without waiting up to 511 bytes of the server's stderr (the last argument of the read
// selects it), so that "bad\n" becomes ": bad" after the reason. With no channel data an empty
// string comes back.
std::string ChannelStream::serverMessage() {
    char text[512];
    const int read = ssh_channel_read_nonblocking(channel_.get(), text, sizeof text - 1, 1);
    if (read <= 0)
        return {};
    std::string message(text, static_cast<std::size_t>(read));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return ": " + message;
}

} // namespace velmora::ssh
