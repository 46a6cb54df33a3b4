/*
 * Checks the per-program switch tables and the two functions built on them. scanSwitches reads
 * arguments into switch values, ordered flags, free arguments, names and error texts.
 * switchArguments writes one switch and its value as arguments. The last test joins both
 * directions: a line written from a table is read by that program's real parser, showing that no
 * written value changes the host or the job.
 */
#include "client/switch_tables.hpp"
#include "pluvik/command_line.hpp"
#include "ssh/command_line.hpp"
#include "trenko/command_line.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace velmora::client {
namespace {

using Arguments = std::vector<std::string>;

// Each program's own rules: which occurrence counts, what an unknown switch is, blanks, markers.
TEST(SwitchScanner, EachProgramReadsItsCommandLineByItsOwnRules) {
    // One row per rule: the table, the words given, and what the scan must report for one switch,
    // for the free arguments and for the errors.
    const struct {
        const char* what;
        const SwitchRules& rules;
        Arguments arguments;
        std::string name;
        std::optional<std::string> expectedValue;
        Arguments expectedFree;
        std::vector<std::string> expectedErrors;
    } cases[] = {
        {"trenko: the first of two counts", trenkoSwitches(), {"-P", "21", "-P", "2121"}, "-P", "21", {}, {}},
        {"pscp: the last of two counts", pscpSwitches(), {"-P", "21", "-P", "2121"}, "-P", "2121", {}, {}},
        {"trenko: an unknown switch is a free argument",
         trenkoSwitches(),
         {"-zz", "-host", "h"},
         "-host",
         "h",
         {"-zz"},
         {}},
        {"pscp: an unknown switch is an error",
         pscpSwitches(),
         {"-zz", "-host", "h"},
         "-host",
         "h",
         {},
         {"Unknown option: -zz"}},
        {"trenko: blanks around a switch word", trenkoSwitches(), {" -host\t", "h"}, "-host", "h", {}, {}},
        {"pluvik: line ends around a switch word",
         pluvikSwitches(),
         {"-host\r\n", "h"},
         "-host",
         "h",
         {},
         {}},
        {"pscp: a word with blanks is no switch",
         pscpSwitches(),
         {" -host", "h"},
         "-host",
         std::nullopt,
         {" -host", "h"},
         {}},
        {"trenko: a value switch at the end has no value",
         trenkoSwitches(),
         {"-ls", "-rdir"},
         "-rdir",
         std::nullopt,
         {},
         {}},
        {"pscp: a value switch at the end is an error",
         pscpSwitches(),
         {"-ls", "-rdir"},
         "-rdir",
         std::nullopt,
         {},
         {"The option -rdir needs a value"}},
        {"a value that looks like a switch is a value",
         pluvikSwitches(),
         {"-rdir", "-ls"},
         "-rdir",
         "-ls",
         {},
         {}},
        {"pscp: free arguments after --",
         pscpSwitches(),
         {"-ls", "--", "-host", "x"},
         "-host",
         std::nullopt,
         {"-host", "x"},
         {}},
        {"plink: the command follows the host",
         plinkSwitches(),
         {"-P", "22", "host", "ls", "-P", "9"},
         "-P",
         "22",
         {"host", "ls", "-P", "9"},
         {}},
        {"trenko: empty words are dropped", trenkoSwitches(), {"", "-host", "h", ""}, "-host", "h", {}, {}},
    };
    // SCOPED_TRACE labels any failure with the row's text, since all rows share one set of checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScannedLine line = scanSwitches(c.rules, c.arguments);
        EXPECT_EQ(line.value(c.name), c.expectedValue);
        EXPECT_EQ(line.freeArguments, c.expectedFree);
        EXPECT_EQ(line.errors, c.expectedErrors);
    }

    // pluvik: what follows "<" are names, whatever they look like.
    const ScannedLine names = scanSwitches(pluvikSwitches(), {"-upl", "<", "-ls", "a b", "-host"});
    // After "<" every word goes to names, even one that looks like a switch, so -ls and -host are
    // not switches there; -upl before the marker is.
    EXPECT_TRUE(names.namesGiven);
    EXPECT_EQ(names.names, (Arguments{"-ls", "a b", "-host"}));
    EXPECT_TRUE(names.has("-upl"));
    EXPECT_FALSE(names.has("-ls"));

    // Flags keep their order, so that of two opposite ones the later can win.
    const ScannedLine flags = scanSwitches(plinkSwitches(), {"-t", "-T", "host"});
    // -t and -T stay as two entries in the order given, rather than one replacing the other.
    ASSERT_EQ(flags.switches.size(), 2u);
    EXPECT_EQ(flags.switches[0].name, "-t");
    EXPECT_EQ(flags.switches[1].name, "-T");
}

TEST(SwitchScanner, OnlySwitchesOfTheTableWithFittingValuesAreWritten) {
    // switchArguments returns words only when the table has the switch and the value fits its
    // kind: a value switch needs exactly one value and a flag none. A name can be in one program's
    // table and missing from another's.
    EXPECT_EQ(switchArguments(trenkoSwitches(), "-rdir", "/a b"),
              (std::optional<Arguments>{{"-rdir", "/a b"}}));
    EXPECT_EQ(switchArguments(trenkoSwitches(), "-ls"), (std::optional<Arguments>{{"-ls"}}));
    EXPECT_EQ(switchArguments(trenkoSwitches(), "-rdir"), std::nullopt) << "a value switch needs its value";
    EXPECT_EQ(switchArguments(trenkoSwitches(), "-ls", "x"), std::nullopt) << "a flag takes no value";
    EXPECT_EQ(switchArguments(trenkoSwitches(), "-copy"), std::nullopt) << "trenko has no copy";
    EXPECT_EQ(switchArguments(pluvikSwitches(), "-copy"), (std::optional<Arguments>{{"-copy"}}));
    EXPECT_EQ(switchArguments(pscpSwitches(), "-oldname", "a"), std::nullopt) << "pscp renames nothing";
}

// A command line written from a program's table is read back by that program's own parser: every
// value arrives whole, and a value that looks like a switch or holds quotes never changes the job or
// the server.
TEST(SwitchScanner, WrittenCommandLinesAreReadBackByTheRealParsers) {
    // The values look like switches, try to close a quoted word and add -host, hold blanks, or are
    // the names marker. Each must still come back as one whole value.
    const std::vector<std::string> hostileValues = {"-ls", "x\" -host \"evil", "a b", "-dnl -r", "<"};
    // Each reader returns the parsed job as its enum value in decimal text, so jobs compare as
    // strings, together with the host.
    const struct {
        const char* program;
        const SwitchRules& rules;
        // The job and the host the program reads from the arguments.
        std::function<std::pair<std::string, std::string>(const Arguments&)> read;
        std::set<std::string> jobSwitches; // value switches that choose a job themselves
    } programs[] = {
        {"trenko",
         trenkoSwitches(),
         [](const Arguments& arguments) {
             const trenko::CommandLine line = trenko::parseCommandLine(arguments, std::nullopt);
             return std::pair{std::to_string(static_cast<int>(line.job)), line.host};
         },
         {"-b", "-chmod", "-search"}},
        {"pluvik",
         pluvikSwitches(),
         [](const Arguments& arguments) {
             const pluvik::CommandLine line = pluvik::parseCommandLine(arguments);
             // pluvik's host is optional; an absent one becomes empty, which the host check then
             // fails.
             return std::pair{std::to_string(static_cast<int>(line.job)), line.host.value_or("")};
         },
         {"-b", "-chmod", "-checkout", "-search"}},
        {"pscp",
         pscpSwitches(),
         [](const Arguments& arguments) {
             // pscp lists no job switches, so for every value switch its job must stay the plain
             // run's job.
             const ssh::Options options = ssh::parseOptions(ssh::Role::Pscp, arguments, std::nullopt);
             return std::pair{std::to_string(static_cast<int>(options.job)), options.host};
         },
         {}},
    };
    for (const auto& program : programs) {
        // The run with only -host gives the job every later run must keep, and checks that the
        // parser finds the host at all.
        const auto [plainJob, plainHost] = program.read({"-host", "server"});
        ASSERT_EQ(plainHost, "server") << program.program;
        for (const std::string_view name : program.rules.valueSwitches) {
            // -host is skipped, because writing it again would change the very host being checked.
            if (name == "-host")
                continue;
            for (const std::string& value : hostileValues) {
                SCOPED_TRACE(std::string(program.program) + " " + std::string(name) + " " + value);
                Arguments arguments = {"-host", "server"};
                const auto written = switchArguments(program.rules, name, value);
                ASSERT_TRUE(written);
                arguments.insert(arguments.end(), written->begin(), written->end());
                // The scanner must return the value byte for byte, showing the written words
                // neither lost quotes or blanks nor split into more words.
                EXPECT_EQ(scanSwitches(program.rules, arguments).value(name), value);
                const auto [job, host] = program.read(arguments);
                EXPECT_EQ(host, "server");
                // A switch that picks a job by itself may change the job; every other switch must
                // leave the plain run's job.
                if (!program.jobSwitches.contains(std::string(name)))
                    EXPECT_EQ(job, plainJob);
            }
        }
    }
}

} // namespace
} // namespace velmora::client
