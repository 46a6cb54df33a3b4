/*
 * Tests the builders of remote shell commands run through plink, and of plink's own argument list.
 * Each builder returns a RemoteCommand holding either text or a non-empty error. Values are
 * single-quoted so shell characters stay literal, and an embedded quote becomes '\''.
 * ssh::parseOptions reads the generated arguments back as plink would.
 */
#include "explorer/service/plink_commands.hpp"
#include "ssh/command_line.hpp"

#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

TEST(PlinkCommands, EveryValueIsQuotedForTheShell) {
    // changePropertiesCommand runs each tool with || r=1, so a failing chmod does not hide the
    // chown, and the shell exits with r. For grepCommand, 8|1 gives -r -i, and 32 together with 2,
    // 4 and 16 gives -e, -a, -w and -x, with the pattern placed right after -e.
    const struct {
        const char* what;
        RemoteCommand command;
        std::string text;
    } cases[] = {
        {"delete", deleteCommand({"/d/a'b", "/d/$(touch X)", "/d/x;y", "/d/-rf"}),
         "rm -rf '/d/a'\\''b' '/d/$(touch X)' '/d/x;y' '/d/-rf'"},
        {"rename", renameCommand("/d/a b", "/d/`id`"), "mv '/d/a b' '/d/`id`'"},
        {"move", moveCommand({"/d/x"}, "/t/'; rm -rf ~; '"), "mv -f '/d/x' '/t/'\\''; rm -rf ~; '\\'''"},
        {"copy", copyCommand({"/d/x"}, "/t"), "cp -v -f '/d/x' '/t'"},
        {"make folder", makeFolderCommand("/d/new $(x)", ""), "mkdir '/d/new $(x)'"},
        {"make folder with a mode", makeFolderCommand("/d/n", "750"), "mkdir -m 750 '/d/n'"},
        {"permissions and owner, each failure kept",
         changePropertiesCommand({"/d/-rf"}, {"644", "www-data", "users", true, false}),
         "r=0; chmod -R -v 644 '/d/-rf' || r=1; chown -v www-data:users '/d/-rf' || r=1; exit $r"},
        {"search, recursive and ignoring case", grepCommand("$(touch X) \"q\"", "/d d", 8 | 1),
         "grep -s -n '$(touch X) \"q\"' -r -i '/d d'"},
        {"search with -e", grepCommand("-v", "/d", 32 | 2 | 4 | 16), "grep -s -n -e '-v' -a -w -x '/d'"},
        {"group alone", changePropertiesCommand({"/d/f"}, {"", "", "staff", false, true}),
         "r=0; chown -R -v :staff '/d/f' || r=1; exit $r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.command.error, "");
        EXPECT_EQ(c.command.text, c.text);
    }
}

TEST(PlinkCommands, WhatCannotBeSaidSafelyIsRefused) {
    // Relative or newline-bearing paths, an empty list, a mode with shell text, and owner values
    // starting with a dash or holding a blank are refused instead of quoted. So is a pattern
    // starting with a dash when flag 32 is missing.
    EXPECT_NE(deleteCommand({"relative"}).error, "");
    EXPECT_NE(deleteCommand({}).error, "");
    EXPECT_NE(deleteCommand({"/a\nrm -rf /"}).error, "");
    EXPECT_NE(makeFolderCommand("/d/n", "777; rm -rf /").error, "");
    EXPECT_NE(changePropertiesCommand({"/d/f"}, {"--reference=/etc/shadow", "", "", false, false}).error, "");
    EXPECT_NE(changePropertiesCommand({"/d/f"}, {"", "-R", "", false, false}).error, "");
    EXPECT_NE(changePropertiesCommand({"/d/f"}, {"", "a b", "", false, false}).error, "");
    EXPECT_NE(grepCommand("-v", "/d", 0).error, "") << "read as an option without -e";
    EXPECT_NE(grepCommand("a\nb", "/d", 0).error, "");
    // isValidMode accepts symbolic lists and octal digits, but not a leading dash.
    EXPECT_TRUE(isValidMode("u+x,go-w"));
    EXPECT_TRUE(isValidMode("0755"));
    EXPECT_FALSE(isValidMode("-x"));
}

TEST(PlinkCommands, ObjectsAtTheRootAreAbsolute) {
    // A relative name joins the folder with one slash, an empty folder counts as the root, and an
    // absolute name ignores the folder.
    EXPECT_EQ(remotePathOf("", "name"), "/name");
    EXPECT_EQ(remotePathOf("/", "name"), "/name");
    EXPECT_EQ(remotePathOf("/home/u", "name"), "/home/u/name");
    EXPECT_EQ(remotePathOf("/home/u/", "name"), "/home/u/name");
    EXPECT_EQ(remotePathOf("/home/u", "/elsewhere/t"), "/elsewhere/t");
}

// plink reads the host and the whole command back, always SSH-2, and never a password.
TEST(PlinkCommands, PlinkReadsTheArgumentsAsMeant) {
    PlinkSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 2222;
    settings.login = "u";
    // The password holds a blank, -pw and quotes, so any leak into the arguments or into the
    // display would show up in the checks below.
    settings.password = "p w -pw \"x\"";
    const std::string command = deleteCommand({"/d/a b", "/d/-rf"}).text;
    const std::vector<std::string> arguments = plinkBatchArguments(settings, command);
    const ssh::Options options = ssh::parseOptions(ssh::Role::Plink, arguments, std::nullopt);
    EXPECT_EQ(options.errors, std::vector<std::string>{});
    EXPECT_EQ(options.port, 2222);
    EXPECT_EQ(options.user, "u");
    EXPECT_FALSE(options.protocol1);
    EXPECT_TRUE(options.batch && options.compression);
    EXPECT_FALSE(options.acceptNewKey || options.acceptDiffKey) << "only when the user's settings say so";
    EXPECT_EQ(options.password, std::nullopt);
    EXPECT_EQ(options.freeArguments, (std::vector<std::string>{"127.0.0.1", command}))
        << "the host, then the command whole";
    for (const std::string& argument : arguments)
        EXPECT_EQ(argument.find("p w"), std::string::npos);
    // The display form shows -pw followed by asterisks, and none of the password text.
    const std::string shown = plinkDisplayText(settings, arguments);
    EXPECT_NE(shown.find("-pw ******"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("p w"), std::string::npos) << shown;

    // acceptNewKeys turns on new-key acceptance only, and leaves changed-key acceptance off.
    settings.acceptNewKeys = true;
    const ssh::Options accepting =
        ssh::parseOptions(ssh::Role::Plink, plinkBatchArguments(settings, "true"), std::nullopt);
    EXPECT_TRUE(accepting.acceptNewKey);
    EXPECT_FALSE(accepting.acceptDiffKey);
}

} // namespace
} // namespace velmora::explorer
