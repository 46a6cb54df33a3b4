/*
 * Checks the command-line side of the SSH clients. It covers how the invoked name picks a role,
 * and how parseOptions turns an argument vector and an optional password from the environment into
 * options and error texts. It also covers how psftp destinations and bracketed IPv6 hosts are
 * split, and how terminalArguments builds a plink run inside a terminal. Every field and message
 * is compared exactly, so a change in wording or quoting shows up here.
 */
#include "ssh/command_line.hpp"
#include "ssh/run.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmora::ssh {
namespace {

TEST(SshRole, ChosenByTheInvokedName) {
    // Only the last path component counts, and neither case nor an .EXE ending matters. A name
    // that matches no client falls back to Pscp.
    EXPECT_EQ(roleOf("/x/bin/psftp"), Role::Psftp);
    EXPECT_EQ(roleOf("PLINK.EXE"), Role::Plink);
    EXPECT_EQ(roleOf("./putty"), Role::Putty);
    EXPECT_EQ(roleOf("/usr/bin/pscp"), Role::Pscp);
    EXPECT_EQ(roleOf("velmora-ssh"), Role::Pscp);
}

// The argument vector of a download as the explorer builds it.
TEST(SshOptions, ReadsTheExplorersDownloadLine) {
    // Values wrapped in double quotes lose the quotes, as /k/id, /tmp/a b, user, example.org and
    // /srv/x show below.
    const auto options = parseOptions(Role::Pscp,
                                      {"-acceptNewKey",
                                       "-pr",
                                       "-C",
                                       "-gui",
                                       "12345",
                                       "-P",
                                       "2222",
                                       "-s",
                                       "1",
                                       "-v",
                                       "-fast",
                                       "-id",
                                       "4000000000",
                                       "-batch",
                                       "-i",
                                       "\"/k/id\"",
                                       "-pw",
                                       "0",
                                       "-dnl",
                                       "-r",
                                       "-ldir",
                                       "\"/tmp/a b\"",
                                       "-useallow",
                                       "-l",
                                       "\"user\"",
                                       "-host",
                                       "\"example.org\"",
                                       "-rdir",
                                       "\"/srv/x\""},
                                      std::nullopt);
    EXPECT_TRUE(options.errors.empty());
    EXPECT_TRUE(options.acceptNewKey);
    EXPECT_FALSE(options.acceptDiffKey);
    EXPECT_TRUE(options.preserveTime && options.compression && options.verbose && options.fast &&
                options.batch);
    EXPECT_EQ(options.window, 12345);
    EXPECT_EQ(options.clientId, 0) << "an id above 2^31-1 is no signed 32-bit number";
    EXPECT_EQ(options.port, 2222);
    EXPECT_EQ(options.syncLevel, 1);
    EXPECT_EQ(options.keyFile, "/k/id");
    EXPECT_EQ(options.password, "0");
    EXPECT_EQ(options.job, Job::Download);
    EXPECT_TRUE(options.recursive);
    EXPECT_EQ(options.localDir, "/tmp/a b");
    EXPECT_EQ(options.filter, velmora::client::FilterKind::Allow);
    EXPECT_EQ(options.user, "user");
    EXPECT_EQ(options.host, "example.org");
    EXPECT_EQ(options.remoteDir, "/srv/x");
}

TEST(SshOptions, PasswordComesFromTheSwitchThenTheFileThenTheEnvironment) {
    // The process id in the folder name keeps separate test processes from sharing one password
    // file.
    const auto folder =
        std::filesystem::temp_directory_path() / ("velmora-ssh-pw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "pw") << "from file\r\nsecond line\n"; }
    const std::string file = (folder / "pw").string();
    // -pw wins over -pwfile, and either wins over the environment value; with none of them,
    // password holds no value at all.
    EXPECT_EQ(parseOptions(Role::Pscp, {"-pw", "given", "-pwfile", file}, "env").password, "given");
    // Only the first line of the file is used, without its CR LF.
    EXPECT_EQ(parseOptions(Role::Pscp, {"-pwfile", file}, "env").password, "from file");
    EXPECT_EQ(parseOptions(Role::Pscp, {}, "env").password, "env");
    EXPECT_FALSE(parseOptions(Role::Pscp, {}, std::nullopt).password);
    // /dev/zero never ends, so reading stops at 4096 bytes.
    EXPECT_EQ(parseOptions(Role::Pscp, {"-pwfile", "/dev/zero"}, "env").password->size(), 4096u)
        << "an endless file gives its first kilobytes, not a hang";
    // A file that cannot be opened gives exactly one error, and its text names the password file.
    const auto missing = parseOptions(Role::Pscp, {"-pwfile", (folder / "none").string()}, "env");
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_NE(missing.errors[0].find("password file"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(SshOptions, RefusedArguments) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-1", "-ls"}, "SSH protocol 1 is obsolete and not supported; use SSH protocol 2"},
        {{"-frobnicate"}, "Unknown option: -frobnicate"},
        {{"-P", "70000"}, "Invalid port: 70000"},
        {{"-P", "x"}, "Invalid port: x"},
        {{"-host"}, "The option -host needs a value"},
    };
    // Only the first error is compared, and its text must match exactly. 70000 is above the
    // largest port, 65535, and a -host at the end has no value to take.
    for (const auto& test : cases) {
        const auto options = parseOptions(Role::Pscp, test.arguments, std::nullopt);
        ASSERT_FALSE(options.errors.empty()) << test.error;
        EXPECT_EQ(options.errors.front(), test.error);
    }
}

// plink's batch options: everything after the host is the remote command, options included.
TEST(SshOptions, PlinkTakesTheCommandAfterTheHost) {
    // The first free argument, host, ends option parsing, so rm, -rf and '/a b' are kept as they
    // stand: four free arguments in all.
    const auto options = parseOptions(
        Role::Plink,
        {"-2", "-P", "22", "-l", "root", "-pw", "secret", "-C", "-batch", "host", "rm", "-rf", "'/a b'"},
        std::nullopt);
    EXPECT_TRUE(options.errors.empty());
    ASSERT_EQ(options.freeArguments.size(), 4u);
    EXPECT_EQ(options.freeArguments[0], "host");
    EXPECT_EQ(options.freeArguments[2], "-rf");
    // -- also ends option parsing, so -host-like becomes a free argument rather than an unknown
    // option.
    const auto ended = parseOptions(Role::Plink, {"-l", "u", "--", "-host-like", "ls"}, std::nullopt);
    EXPECT_EQ(ended.freeArguments, (std::vector<std::string>{"-host-like", "ls"}));
    const auto remoteHelp = parseOptions(Role::Plink, {"host", "ls", "-help"}, std::nullopt);
    EXPECT_FALSE(remoteHelp.help) << "a -help after the host belongs to the remote command";
    EXPECT_EQ(remoteHelp.freeArguments, (std::vector<std::string>{"host", "ls", "-help"}));
    // Before the host, -help is still read as an option and sets help.
    EXPECT_TRUE(parseOptions(Role::Plink, {"-help", "host", "ls"}, std::nullopt).help);
}

// psftp's "[user@]host[:folder]" with host names and IPv6 addresses.
TEST(PsftpDestination, HostsFoldersAndIpv6Addresses) {
    const struct {
        std::string text;
        std::string user;
        std::string host;
        std::string folder;
    } cases[] = {
        {"example.org", "", "example.org", ""},
        {"example.org:/srv/a:b", "", "example.org", "/srv/a:b"},
        {"alice@example.org:/mail/a@b", "alice", "example.org", "/mail/a@b"},
        {"a@b@example.org:", "a@b", "example.org", ""},
        {"127.0.0.1:/", "", "127.0.0.1", "/"},
        {"::1", "", "::1", ""},
        {"root@::1", "root", "::1", ""},
        {"fe80::1:2", "", "fe80::1:2", ""},
        {"[::1]", "", "::1", ""},
        {"[::1]:/srv", "", "::1", "/srv"},
        {"bob@[2001:db8::7]:relative/dir", "bob", "2001:db8::7", "relative/dir"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const auto destination = parseDestination(test.text);
        EXPECT_EQ(destination.error, "");
        EXPECT_EQ(destination.user, test.user);
        EXPECT_EQ(destination.host, test.host);
        EXPECT_EQ(destination.folder, test.folder);
    }
    // An unbracketed address followed by a colon and a folder is refused, and the message shows
    // the same text in bracketed form. The bracket errors all carry the same [::1] sample: an
    // unclosed bracket, no colon after the closing bracket, and a host name inside brackets.
    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {"::1:/srv", "Put the IPv6 address in brackets when a folder follows it: [::1]:/srv"},
        {"u@fe80::1:/a:b", "Put the IPv6 address in brackets when a folder follows it: [fe80::1]:/a:b"},
        {"[::1", "Invalid host: [::1 (an IPv6 address in brackets: [::1])"},
        {"[::1]/srv", "Invalid host: [::1]/srv (an IPv6 address in brackets: [::1])"},
        {"[example.org]:/srv", "Invalid host: [example.org]:/srv (an IPv6 address in brackets: [::1])"},
    };
    for (const auto& test : refused)
        EXPECT_EQ(parseDestination(test.text).error, test.error) << test.text;
}

TEST(HostText, BracketsAroundAnIpv6AddressAreNoPartOfTheHost) {
    // Brackets are removed only around an IPv6 address; a host name in brackets and empty brackets
    // come back unchanged.
    EXPECT_EQ(bareHost("[::1]"), "::1");
    EXPECT_EQ(bareHost("::1"), "::1");
    EXPECT_EQ(bareHost("[2001:db8::7]"), "2001:db8::7");
    EXPECT_EQ(bareHost("example.org"), "example.org");
    EXPECT_EQ(bareHost("[example.org]"), "[example.org]");
    EXPECT_EQ(bareHost("[]"), "[]");
}

TEST(PuttyTerminal, BuildsThePlinkSessionInATerminalWithoutThePassword) {
    // In the putty role, the text after ^ starts a remote command, and the arguments that follow
    // are joined onto it with blanks.
    const auto options = parseOptions(
        Role::Putty, {"-2", "-P", "2022", "-pw", "secret", "-C", "alice@example.org^cd", "/srv/my files"},
        std::nullopt);
    // The plink path goes right after -e. -2, and -pw with its value, are not passed on; -t is
    // added, the user moves to -l, and -- comes before the host.
    const auto arguments = terminalArguments(options, "/clients/plink");
    // The remote command runs first, then exec replaces it with a login shell, taken from $SHELL
    // or else /bin/sh.
    const std::vector<std::string> expected = {"x-terminal-emulator",
                                               "-e",
                                               "/clients/plink",
                                               "-t",
                                               "-P",
                                               "2022",
                                               "-C",
                                               "-l",
                                               "alice",
                                               "--",
                                               "example.org",
                                               "cd /srv/my files; exec \"${SHELL:-/bin/sh}\" -l"};
    EXPECT_EQ(arguments, expected);
    // No argument may carry the password.
    for (const auto& argument : arguments)
        EXPECT_EQ(argument.find("secret"), std::string::npos);

    // With nothing after ^, no command argument is added; -i and its key file are passed through.
    const auto withKey =
        terminalArguments(parseOptions(Role::Putty, {"-i", "/k", "bob@h^"}, std::nullopt), "p");
    EXPECT_EQ(withKey, (std::vector<std::string>{"x-terminal-emulator", "-e", "p", "-t", "-i", "/k", "-l",
                                                 "bob", "--", "h"}));
    // Without a destination there is nothing to run, so the result is empty.
    EXPECT_TRUE(terminalArguments(parseOptions(Role::Putty, {"-C"}, std::nullopt), "p").empty());
}

} // namespace
} // namespace velmora::ssh
