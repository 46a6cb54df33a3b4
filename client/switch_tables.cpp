/*
 * Builds the switch table for each client program once, inside a function-local static, and hands
 * it out by reference, so the table lives for the rest of the program. The trenko and pluvik
 * tables differ in the switches they know and the characters they trim, and only pluvik has a
 * names marker. The pscp and plink tables come from one builder and differ only in whether the
 * first free argument ends the switches.
 */
#include "client/switch_tables.hpp"

#include "core/text.hpp"

namespace velmora::client {

const SwitchRules& trenkoSwitches() {
    // The lambda runs only on the first call, and C++ makes that initialization thread-safe, so
    // concurrent first callers all get the finished table.
    static const SwitchRules rules = [] {
        SwitchRules made;
        made.valueSwitches = {"-gui",    "-id",     "-host", "-P",        "-l",       "-pw",      "-rdir",
                              "-type",   "-s",      "-ldir", "-b",        "-oldname", "-newname", "-chmod",
                              "-target", "-search", "-load", "-listfile", "-tls",     "-cafile"};
        made.flagSwitches = {"-fast",    "-batch",  "-v",     "-V",      "-help",      "-r",
                             "-pr",      "-list",   "-ascii", "-binary", "-useignore", "-useallow",
                             "-ls",      "-dnl",    "-upl",   "-del",    "-remove",    "-mkcol",
                             "-getlist", "-rename", "-move",  "-feat",   "-hlp"};
        // Blanks around an argument are stripped before it is looked up, and arguments that are
        // empty are dropped instead of becoming empty free arguments.
        made.trimmedCharacters = core::kBlanks;
        made.dropsEmptyArguments = true;
        return made;
    }();
    return rules;
}

const SwitchRules& pluvikSwitches() {
    static const SwitchRules rules = [] {
        SwitchRules made;
        made.valueSwitches = {
            "-host",   "-P", "-l",        "-pw",     "-rdir",     "-load",        "-id",
            "-gui",    "-v", "-s",        "-ldir",   "-oldname",  "-newname",     "-chmod",
            "-target", "-b", "-checkout", "-search", "-listfile", "-config-path", "-entry-revision",
            "-cafile"};
        made.flagSwitches = {"-console",   "-batch",    "-debug", "-r",       "-pr",     "-fast", "-list",
                             "-useignore", "-useallow", "-help",  "-V",       "-ls",     "-dnl",  "-upl",
                             "-del",       "-remove",   "-mkcol", "-getlist", "-rename", "-move", "-copy"};
        made.trimmedCharacters = core::kBlanksAndLineEnds;
        // Every argument after a "<" argument is collected into the names, even one that looks
        // like a switch.
        made.namesMarker = "<";
        return made;
    }();
    return rules;
}

namespace {

// In both ssh-style tables a repeated switch takes its last value. An unknown switch or a value
// switch with no value is an error, and "--" ends the switches.
SwitchRules sshRules(bool commandAfterHost) {
    SwitchRules made;
    made.valueSwitches = {"-gui",  "-id", "-pw",   "-pwfile", "-i",    "-l", "-host",
                          "-rdir", "-P",  "-type", "-s",      "-ldir", "-b", "-listfile"};
    made.flagSwitches = {"-v",
                         "-fast",
                         "-batch",
                         "-C",
                         "-scp",
                         "-pr",
                         "-acceptNewKey",
                         "-acceptDiffKey",
                         "-1",
                         "-2",
                         "-t",
                         "-T",
                         "-a",
                         "-x",
                         "-A",
                         "-X",
                         "-N",
                         "-ls",
                         "-dnl",
                         "-upl",
                         "-remove",
                         "-r",
                         "-useignore",
                         "-useallow",
                         "-be",
                         "-q",
                         "-help"};
    made.lastOccurrenceCounts = true;
    made.unknownSwitchIsError = true;
    made.dropsEmptyArguments = true;
    made.endOfSwitches = "--";
    // When this is true, the first free argument (the host) ends switch scanning, so what follows
    // it stays free arguments even if it starts with a dash.
    made.freeAfterFirstFreeArgument = commandAfterHost;
    made.missingValueIsError = true;
    return made;
}

} // namespace

const SwitchRules& pscpSwitches() {
    // Built from the shared rules, without the remote-command tail.
    static const SwitchRules rules = sshRules(false);
    return rules;
}

const SwitchRules& plinkSwitches() {
    static const SwitchRules rules = sshRules(true);
    return rules;
}

} // namespace velmora::client
