// plink: one shell command, or an interactive session whose standard input takes command lines;
// putty: a terminal window running an interactive plink session.

#include "core/write_all.hpp"
#include "platform/stop_signals.hpp"
#include "ssh/reporter.hpp"
#include "ssh/run.hpp"
#include "ssh/session.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmora::ssh {

namespace {

// Raw mode on our terminal for the length of a session with a remote terminal.
class RawTerminal {
public:
    // Raw mode is entered only when the current settings can be read and changed. Otherwise the
    // object does nothing, and active_ stays false.
    RawTerminal() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        ::cfmakeraw(&raw);
        // active_ records whether the change took effect, so the destructor undoes only a change
        // that was made.
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // Not copyable: each copy would restore the saved settings on its own.
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// Joins the words from index `from` onward with single spaces. A `from` at or past the end gives
// an empty text, which runPlink takes as "no command".
std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i)
        text += (text.empty() ? "" : " ") + words[i];
    return text;
}

// Copies between our standard streams and the channel until the remote side ends. Returns the
// error text, empty when the channel ended normally.
std::string relay(ssh_session session, ssh_channel channel) {
    // One buffer serves the channel reads and the reads from standard input. Each chunk is written
    // out in full before the buffer is used again.
    std::vector<char> buffer(32 * 1024);
    bool inputOpen = true;
    while (true) {
        // Stream 0 is the channel's standard output and stream 1 its standard error. Each is
        // drained until a read returns nothing, so remote output is written before the loop checks
        // for the end.
        for (int stream : {0, 1}) {
            while (true) {
                const int read = ssh_channel_read_nonblocking(channel, buffer.data(),
                                                              static_cast<uint32_t>(buffer.size()), stream);
                if (read == SSH_ERROR)
                    return "Connection lost: " + std::string(ssh_get_error(session));
                // Zero means no data waiting right now. It ends this stream's inner loop, as a
                // negative non-error result does.
                if (read <= 0)
                    break;
                core::writeAll(stream == 0 ? STDOUT_FILENO : STDERR_FILENO,
                               std::string_view(buffer.data(), static_cast<std::size_t>(read)));
            }
        }
        // End of file and close are checked only after the drain, so data that arrived together
        // with the end is still written.
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
            return {};
        if (!ssh_is_connected(session) || platform::stopRequested())
            return "Connection lost: " + std::string(ssh_get_error(session));
        // The session socket is polled alongside our input with a 200 ms limit. Channel data or a
        // stop request is therefore noticed soon, even when neither descriptor becomes ready.
        pollfd fds[2] = {{ssh_get_fd(session), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once our input has ended, only the socket entry is polled. An EINTR from a stop signal
        // is no failure: the loop goes round, and the stop check above ends it.
        if (::poll(fds, inputOpen ? 2 : 1, 200) < 0 && errno != EINTR)
            return std::string("poll: ") + std::strerror(errno);
        // POLLHUP and POLLERR also lead to a read. Its zero or negative result then counts as the
        // end of input.
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t read = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            // The end of our input is passed on as EOF on the channel. The loop keeps relaying
            // until the remote side ends as well, so the command's last output is not lost.
            if (read <= 0) {
                inputOpen = false;
                ssh_channel_send_eof(channel);
            } else if (ssh_channel_write(channel, buffer.data(), static_cast<uint32_t>(read)) == SSH_ERROR) {
                return "Connection lost: " + std::string(ssh_get_error(session));
            }
        }
    }
}

} // namespace

int runPlink(const RunEnvironment& environment) {
    const Options& options = environment.options;
    // plink speaks to no window: its standard output belongs to the remote command alone.
    platform::MessageLoop loop;
    // Both reporter outputs go to standard error, so standard output carries the remote command's
    // output and nothing else.
    Reporter reporter(loop, {0, options.clientId, options.batch}, environment.err, environment.err);
    auto fail = [&](const std::string& text) {
        environment.err << "plink: " << endingText(text) << '\n' << std::flush;
        return 1;
    };
    if (!options.errors.empty())
        return fail(options.errors.front());
    if (options.freeArguments.empty() && options.host.empty())
        return fail("No host given");
    // A free argument takes the place of the host option. A user given by option replaces the user
    // part of "user@host".
    auto [user, host] =
        splitUserHost(options.freeArguments.empty() ? options.host : options.freeArguments.front());
    if (!options.user.empty())
        user = options.user;
    // Every free argument after the host forms the command. With none, an interactive shell is
    // requested instead.
    const std::string command = joined(options.freeArguments, 1);
    ConnectSettings settings{host,
                             options.port,
                             user,
                             options.password,
                             options.keyFile,
                             options.compression,
                             options.acceptNewKey,
                             options.acceptDiffKey,
                             environment.registryFile};
    auto session = openSession(settings, reporter.sessionEvents());
    if (!session.error.empty())
        return fail(session.error);
    ChannelHandle channel(ssh_channel_new(session.session.get()));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        return fail("Cannot open a session channel: " + std::string(ssh_get_error(session.session.get())));
    // A terminal only where there is one: through pipes its echo would mix the commands into the
    // output that the caller reads.
    const bool withTerminal = options.terminal && ::isatty(STDIN_FILENO);
    // Raw mode starts only after the server has accepted the terminal, and it ends right after the
    // relay. Failure messages therefore print with the terminal's normal settings.
    std::optional<RawTerminal> raw;
    if (withTerminal) {
        winsize size{};
        ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
        const char* term = std::getenv("TERM");
        if (ssh_channel_request_pty_size(channel.get(), term != nullptr ? term : "xterm",
                                         size.ws_col > 0 ? size.ws_col : 80,
                                         size.ws_row > 0 ? size.ws_row : 24) != SSH_OK)
            return fail("The server refused a terminal: " +
                        std::string(ssh_get_error(session.session.get())));
        raw.emplace();
    }
    const int requested = command.empty() ? ssh_channel_request_shell(channel.get())
                                          : ssh_channel_request_exec(channel.get(), command.c_str());
    if (requested != SSH_OK)
        return fail("The server refused the session: " + std::string(ssh_get_error(session.session.get())));
    const std::string problem = relay(session.session.get(), channel.get());
    raw.reset();
    // A stop request ends the run through the failure path even when the relay itself returned no
    // error.
    if (!problem.empty() || platform::stopRequested())
        return fail(problem);
    ssh_channel_send_eof(channel.get());
    // A negative status means the server reported no exit status; that counts as success.
    const int status = ssh_channel_get_exit_status(channel.get());
    return status < 0 ? 0 : status;
}

// Builds the command line that opens a terminal emulator running this program's plink with -t,
// carrying over the connection options. Returns an empty list when no host is named.
std::vector<std::string> terminalArguments(const Options& options, const std::filesystem::path& plink) {
    // The first free argument with "^" holds "user@host^start command"; the words after it
    // continue the start command.
    std::string destination;
    std::string startCommand;
    for (std::size_t i = 0; i < options.freeArguments.size(); ++i) {
        const std::string& argument = options.freeArguments[i];
        const auto caret = argument.find('^');
        if (caret == std::string::npos) {
            // For an argument without a caret: the first such argument is the destination, and
            // later ones are joined into the start command with spaces.
            if (destination.empty()) {
                destination = argument;
                continue;
            }
            startCommand += (startCommand.empty() ? "" : " ") + argument;
            continue;
        }
        // A caret splits its argument and ends the scan. "me@box^ls -l" gives destination "me@box"
        // and start command "ls -l"; any later arguments are appended with spaces.
        destination = argument.substr(0, caret);
        startCommand = argument.substr(caret + 1);
        for (std::size_t j = i + 1; j < options.freeArguments.size(); ++j)
            startCommand += " " + options.freeArguments[j];
        break;
    }
    auto [user, host] = splitUserHost(destination);
    if (host.empty())
        return {};
    if (!options.user.empty())
        user = options.user;
    std::vector<std::string> arguments = {"x-terminal-emulator", "-e", plink.string(), "-t"};
    // The port is passed only when it differs from plink's default of 22.
    if (options.port != 22)
        arguments.insert(arguments.end(), {"-P", std::to_string(options.port)});
    if (!options.keyFile.empty())
        arguments.insert(arguments.end(), {"-i", options.keyFile});
    if (options.compression)
        arguments.push_back("-C");
    if (options.acceptNewKey)
        arguments.push_back("-acceptNewKey");
    if (options.acceptDiffKey)
        arguments.push_back("-acceptDiffKey");
    if (!user.empty())
        arguments.insert(arguments.end(), {"-l", user});
    // "--" ends plink's option reading, so a host text starting with '-' is not taken for an
    // option.
    arguments.insert(arguments.end(), {"--", host});
    // A login shell follows the start command, so the window stays open on a shell after the
    // command ends.
    if (!startCommand.empty())
        arguments.push_back(startCommand + "; exec \"${SHELL:-/bin/sh}\" -l");
    return arguments;
}

int runPutty(const RunEnvironment& environment, const Launcher& launch) {
    const Options& options = environment.options;
    if (!options.errors.empty()) {
        environment.err << "putty: " << options.errors.front() << '\n';
        return 1;
    }
    const auto arguments = terminalArguments(options, environment.programFolder / "plink");
    if (arguments.empty()) {
        environment.err << "putty: no host given\n";
        return 1;
    }
    // The password travels in the environment, not in the argument list the terminal is given; the
    // started plink takes it from VELMORA_PASSWORD.
    if (options.password)
        ::setenv("VELMORA_PASSWORD", options.password->c_str(), 1);
    // The launcher returns only when the terminal could not be started, with the reason. Reaching
    // this line therefore always means failure.
    const std::string failure = launch(arguments);
    environment.err << "putty: " << failure << '\n';
    return 1;
}

} // namespace velmora::ssh
