/*
 * Tests shellQuote, which wraps any text in single quotes for /bin/sh, and isSafeHostName. Beyond
 * fixed expected forms, one test runs a real shell on each quoted text through a fork and a pipe,
 * and checks that printf gives back exactly the input bytes.
 */
#include "core/shell_quote.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::core {
namespace {

TEST(ShellQuote, Forms) {
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("plain"), "'plain'");
    // A single quote cannot stand inside single quotes, so it is written as close quote,
    // backslash-quote, reopen: it's becomes 'it'\''s'.
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuote("'"), "''\\'''");
    // Inside single quotes the shell expands nothing, so $, backticks, double quotes and a
    // trailing backslash stay as they are.
    EXPECT_EQ(shellQuote("$HOME `x` \"q\" \\"), "'$HOME `x` \"q\" \\'");
}

// What /bin/sh prints for `printf %s <quoted>`, or nothing when it could not be run.
std::optional<std::string> shellOutput(const std::string& quoted) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    // printf %s prints its argument without a trailing newline and without reading it as a format,
    // so the output equals the argument exactly.
    const std::string command = "printf %s " + quoted;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::nullopt;
    }
    // In the child, stdout is pointed at the pipe and both original ends are closed; exit code 127
    // after a failed exec shows as a non-zero status, which the parent turns into nullopt.
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    // End of file only arrives once every write end is closed, which is why the parent closed its
    // own copy before this loop.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // The wait is retried when a signal interrupts it, so the status checked below is the child's.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

TEST(ShellQuote, ShellGivesBackTheExactText) {
    std::string allBytes;
    // Every byte except 0, which a command-line argument cannot hold.
    for (int byte = 1; byte < 256; ++byte)
        allBytes += static_cast<char>(byte);
    const std::string hostile[] = {
        "",
        " ",
        "two words",
        "$HOME",
        "${PATH}",
        "$(id)",
        "`id`",
        "\"double\"",
        "'single'",
        "''",
        "'\\''",
        "back\\slash\\",
        "line\nbreak\n",
        "tab\tand\rcr",
        "; rm -rf /tmp/nothing-here",
        "a && b || c | d > e < f",
        "*",
        "~",
        "-n",
        "%s%d%%",
        "!history",
        "caf\xC3\xA9",
        allBytes,
    };
    for (const std::string& text : hostile) {
        const std::optional<std::string> output = shellOutput(shellQuote(text));
        ASSERT_TRUE(output) << "the shell failed for " << testing::PrintToString(text);
        EXPECT_EQ(*output, text) << testing::PrintToString(text);
    }
}

TEST(IsSafeHostName, AcceptsAndRefuses) {
    struct Case {
        std::string_view host;
        bool safe;
    };
    // A leading dash is refused, as it would read as an option, and so are spaces, control bytes
    // and NUL; an @ and IPv6 forms with colons or brackets pass.
    const Case cases[] = {
        {"example.org", true}, {"127.0.0.1", true},
        {"::1", true},         {"[::1]", true},
        {"host-name", true},   {"user@host", true},
        {"", false},           {"-oProxyCommand=x", false},
        {"-", false},          {"two words", false},
        {"tab\thost", false},  {"line\nhost", false},
        {"host\r", false},     {std::string_view("a\0b", 3), false},
        {"del\x7F", false},    {" leading", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeHostName(c.host), c.safe) << testing::PrintToString(std::string(c.host));
}

} // namespace
} // namespace velmora::core
