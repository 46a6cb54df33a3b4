#include "ssh/channel_stream.hpp"

namespace velmora::ssh {

ChannelStream::ChannelStream(ssh_session session, Kind kind, const std::string& what) : session_(session) {
    if (what.find('\0') != std::string::npos) {
        error_ = "The path holds a NUL character";
        return;
    }
    channel_.reset(ssh_channel_new(session));
    const bool started =
        channel_ && ssh_channel_open_session(channel_.get()) == SSH_OK &&
        (kind == Kind::Command ? ssh_channel_request_exec(channel_.get(), what.c_str())
                               : ssh_channel_request_subsystem(channel_.get(), what.c_str())) == SSH_OK;
    if (!started)
        error_ = "Cannot start " + what + " on the server: " + std::string(ssh_get_error(session));
}

bool ChannelStream::fail(std::string text) {
    if (error_.empty())
        error_ = std::move(text);
    return false;
}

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

void ChannelStream::finish() {
    if (channel_)
        ssh_channel_send_eof(channel_.get());
    channel_.reset();
}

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
