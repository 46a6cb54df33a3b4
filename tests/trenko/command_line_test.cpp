/*
 * Checks parseCommandLine against a table of argument lists, each paired with a callback that
 * inspects the resulting CommandLine. It then checks the environment password fallback, the
 * no-arguments flag and the exact usage and version texts. The table feeds each case's arguments
 * straight to parseCommandLine with no environment password, so a case sees only what its own
 * words set.
 */
#include "trenko/command_line.hpp"
#include "trenko/usage_texts.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

using namespace velmora::trenko;

namespace {

// Splits on runs of whitespace with stream extraction, so no word is ever empty or padded; a test
// that needs such an argument must build the vector itself.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// Passing std::nullopt as the environment password leaves the result's password to -pw or the
// default alone.
CommandLine parse(const std::string& text) {
    return parseCommandLine(words(text), std::nullopt);
}

// One line per case: what the command line gives for the run settings.
struct GrammarCase {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(const CommandLine&)> check;
};

TEST(CommandLine, GrammarTable) {
    const std::vector<GrammarCase> cases = {
        {"defaults",
         {"-ls"},
         [](const CommandLine& l) {
             // With only -ls every field keeps its default: 0 for window, id, server type and
             // level, port 21, user anonymous with an empty password, and no job, transfer or
             // filter override beyond Listing.
             EXPECT_EQ(l.window, 0);
             EXPECT_EQ(l.clientId, 0);
             EXPECT_FALSE(l.batch || l.fast || l.verbose || l.showVersion || l.recursive || l.preserveTime);
             EXPECT_EQ(l.port, 21);
             EXPECT_EQ(l.user, "anonymous");
             EXPECT_EQ(l.password, "");
             EXPECT_EQ(l.serverType, 0);
             EXPECT_EQ(l.syncLevel, 0);
             EXPECT_EQ(l.job, JobKind::Listing);
             EXPECT_EQ(l.transferOverride, TransferOverride::None);
             EXPECT_EQ(l.filterKind, FilterKind::None);
         }},
        {"numbers and flags",
         {"-gui", "123", "-id", "-5", "-fast", "-batch", "-v", "-V", "-r", "-pr", "-P", "2121", "-type", "2",
          "-s", "3"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.window, 123);
             EXPECT_EQ(l.clientId, -5);
             EXPECT_TRUE(l.fast && l.batch && l.verbose && l.showVersion && l.recursive && l.preserveTime);
             EXPECT_EQ(l.port, 2121);
             EXPECT_EQ(l.serverType, 2);
             EXPECT_EQ(l.syncLevel, 3);
         }},
        {"a port that is not a number is the default",
         {"-P", "abc"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.port, 21);
         }},
        {"an id above 32 bits is 0",
         {"-id", "2147483648"},
         [](const CommandLine& l) {
             // 2147483648 is one past 2147483647, the largest 32-bit signed int, so the value is
             // rejected and the id stays 0 rather than wrapping.
             EXPECT_EQ(l.clientId, 0);
         }},
        {"-gui without a value",
         {"-ls", "-gui"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.window, 0);
         }},
        {"options are case-sensitive",
         {"-BATCH", "-Fast", "-v"},
         [](const CommandLine& l) {
             EXPECT_FALSE(l.batch);
             EXPECT_FALSE(l.fast);
             EXPECT_TRUE(l.verbose);
             EXPECT_FALSE(l.showVersion);
             // Unrecognized spellings are no error: they land in freeArguments in their order.
             EXPECT_EQ(l.freeArguments, (std::vector<std::string>{"-BATCH", "-Fast"}));
         }},
        {"options are trimmed, empty arguments dropped",
         {" -batch ", "", "-gui", "9"},
         [](const CommandLine& l) {
             EXPECT_TRUE(l.batch);
             EXPECT_EQ(l.window, 9);
             // The empty argument is dropped and the padded one trimmed, leaving three: -batch,
             // -gui and 9.
             EXPECT_EQ(l.arguments.size(), 3u);
         }},
        {"first occurrence wins",
         {"-P", "2000", "-P", "3000", "-host", "a", "-host", "b"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.port, 2000);
             EXPECT_EQ(l.host, "a");
         }},
        {"host cleanup and unquoting",
         {"-host", "\"FTP://Server1/\"", "-rdir", "\"/pub/my dir/\""},
         [](const CommandLine& l) {
             EXPECT_EQ(l.host, "Server1");
             EXPECT_EQ(l.remotePath, "/pub/my dir/");
         }},
        {"short quoted text stays",
         {"-rdir", "\"\""},
         [](const CommandLine& l) {
             EXPECT_EQ(l.remotePath, "\"\"");
         }},
        {"user from an address argument",
         {"-ls", "bob@host:/pub", "-host", "h"},
         [](const CommandLine& l) {
             // The user@ part of a free argument sets the user and is cut off, so the argument
             // becomes host:/pub and index 0 is kept as the address argument; -host still sets the
             // host on its own.
             EXPECT_EQ(l.user, "bob");
             EXPECT_EQ(l.host, "h");
             EXPECT_EQ(l.freeArguments, (std::vector<std::string>{"host:/pub"}));
             EXPECT_EQ(l.addressArgument, 0u);
         }},
        {"-l wins over user@",
         {"-l", "alice", "bob@h:/x"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.user, "alice");
         }},
        {"an option value is never scanned for user@",
         {"-pw", "secret@x", "-target", "a@b", "-ls"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.user, "anonymous");
             EXPECT_EQ(l.password, "secret@x");
             EXPECT_TRUE(l.freeArguments.empty());
         }},
        {"a value that looks like an option is consumed",
         {"-pw", "-v", "-ls"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.password, "-v");
             EXPECT_FALSE(l.verbose);
         }},
        {"ftp:// of an argument removed",
         {"FTP://hh:/a", "x"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.freeArguments[0], "hh:/a");
             EXPECT_EQ(l.addressArgument, 0u);
             EXPECT_EQ(l.lastArgument(), "x");
         }},
        {"colon before the third character is no address (a drive letter)",
         {"bob@h:/pub", "/x"},
         [](const CommandLine& l) {
             // Once bob@ is cut, h:/pub has its colon at index 1; a colon before the third
             // character reads as a drive letter, so no argument is taken as an address.
             EXPECT_FALSE(l.addressArgument.has_value());
         }},
        {"ascii wins over binary, ignore over allow",
         {"-binary", "-ascii", "-useallow", "-useignore"},
         [](const CommandLine& l) {
             // Precedence, not position, decides here: -ascii beats -binary and -useignore beats
             // -useallow in either order.
             EXPECT_EQ(l.transferOverride, TransferOverride::Ascii);
             EXPECT_EQ(l.filterKind, FilterKind::Ignore);
         }},
        {"binary and allow alone",
         {"-binary", "-useallow"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.transferOverride, TransferOverride::Binary);
             EXPECT_EQ(l.filterKind, FilterKind::Allow);
         }},
        {"job options in their order",
         {"-hlp", "-dnl", "-ls"},
         [](const CommandLine& l) {
             // The job is Listing though -ls comes last, so among several job options a fixed
             // ranking decides rather than the first on the line.
             EXPECT_EQ(l.job, JobKind::Listing);
         }},
        {"-chmod selects its job and keeps its value",
         {"-chmod", "\"755\"", "-move"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.job, JobKind::ChangeMode);
             EXPECT_EQ(l.modeText, "755");
         }},
        {"no job option is the legacy copy",
         {"-r", "x"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.job, JobKind::LegacyCopy);
         }},
        {"-b and -search take values",
         {"-search", "*.txt", "-b", "run.bat"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.job, JobKind::Batch);
             EXPECT_EQ(l.batchFile, "run.bat");
             EXPECT_TRUE(l.freeArguments.empty());
         }},
        {"a level out of range is the default",
         {"-s", "7"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.syncLevel, 0);
         }},
        {"an unknown server type is autodetect",
         {"-type", "99"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.serverType, 0);
         }},
        {"the last free argument",
         {"-mkcol", "newdir", "-host", "h", "-rdir", "/p"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.lastArgument(), "newdir");
         }},
        {"list file and list mode",
         {"-listfile", "/tmp/job.lst", "-list"},
         [](const CommandLine& l) {
             EXPECT_EQ(l.listFile, "/tmp/job.lst");
             EXPECT_TRUE(l.listMode);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // SCOPED_TRACE tags every failing expectation with the case name, since all cases share
        // this one test.
        test.check(parseCommandLine(test.arguments, std::nullopt));
    }
}

TEST(CommandLine, PasswordFromTheEnvironmentOnlyWithoutPw) {
    // The environment value is only a fallback: a -pw with a value wins, and a trailing -pw with
    // nothing to consume leaves the fallback in place.
    EXPECT_EQ(parseCommandLine({"-ls"}, "fromenv").password, "fromenv");
    EXPECT_EQ(parseCommandLine({"-pw", "given", "-ls"}, "fromenv").password, "given");
    EXPECT_EQ(parseCommandLine({"-ls", "-pw"}, "fromenv").password, "fromenv");
}

TEST(CommandLine, NoArgumentsAtAll) {
    // Only empty strings count as no arguments, because empty arguments are dropped before the
    // check.
    EXPECT_TRUE(parseCommandLine({}, std::nullopt).noArguments);
    EXPECT_TRUE(parseCommandLine({"", ""}, std::nullopt).noArguments);
    EXPECT_FALSE(parse("-V").noArguments);
}

TEST(UsageTexts, AsTheyStand) {
    // The texts are compared by exact prefixes, suffixes, whole lines and a newline count of 42,
    // so any change to their wording or layout must be made here too.
    EXPECT_EQ(versionBanner().substr(0, 43), "Ondrix FTP command line client v. 1.2.9.84\n");
    EXPECT_EQ(versionBanner().substr(versionBanner().size() - 2), "\n\n");
    const std::string help = longUsage();
    EXPECT_EQ(help.substr(0, 46), "Usage: trenko [Connection] [Behaviour] [Job]\n\n");
    EXPECT_NE(help.find("  -host HOST     host name or IP addrss\n"), std::string::npos);
    EXPECT_NE(help.find("  -r             upload and download recursiv\n"), std::string::npos);
    EXPECT_NE(help.find("  -upl           upload files and folders, \"--help format\" for more info\n"),
              std::string::npos);
    const std::string tail =
        "  -help         Print this help and exit\n  -V            Print version info and exit\n\n";
    EXPECT_EQ(help.substr(help.size() - tail.size()), tail);
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 42);
    const std::string usage = shortUsage();
    EXPECT_EQ(usage.substr(0, 36), "Ondrix FTP Copy client\nRelease 0.62\n");
    const std::string end = "prompts\n\nHit any key to continue";
    EXPECT_EQ(usage.substr(usage.size() - end.size()), end);
}

} // namespace
