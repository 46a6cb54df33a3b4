#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::client {

// How one program reads its command line: which switches take the next argument as their value,
// which stand alone, and what happens with repeats, unknown switches and blanks. Every program
// has its table (switch_tables.hpp); the explorer builds command lines from the same tables.
struct SwitchRules {
    std::vector<std::string_view> valueSwitches;
    std::vector<std::string_view> flagSwitches;
    bool lastOccurrenceCounts = false;  // else the first one does
    bool unknownSwitchIsError = false;  // else "-x" is a free argument like any other
    std::string_view trimmedCharacters; // taken off a word before it is looked up: " -ls " is -ls
    bool dropsEmptyArguments = false;
    std::string_view namesMarker;            // everything after it is a name, however it looks
    std::string_view endOfSwitches;          // everything after it is a free argument
    bool freeAfterFirstFreeArgument = false; // a remote command follows the host
    bool missingValueIsError = false;        // else a value switch at the end has no value
};

struct ScannedSwitch {
    std::string name;
    std::optional<std::string> value; // a flag, or a value switch at the end, has none
};

// A command line as its program's rules read it.
struct ScannedLine {
    std::vector<ScannedSwitch> switches; // in the order given, repeats included
    std::vector<std::string> freeArguments;
    // How many of the free arguments stood among the switches; the rest came after the end of the
    // switches or as a remote command, and are taken exactly as given.
    std::size_t freeArgumentsAmongSwitches = 0;
    bool namesGiven = false;
    std::vector<std::string> names; // after the names marker
    std::vector<std::string> errors;

    bool has(std::string_view name) const;
    // The value of the occurrence that counts, by the rules it was scanned with.
    std::optional<std::string> value(std::string_view name) const;

private:
    friend ScannedLine scanSwitches(const SwitchRules& rules, const std::vector<std::string>& arguments);
    std::map<std::string, std::size_t, std::less<>> counting_; // switch name -> index in `switches`
};

ScannedLine scanSwitches(const SwitchRules& rules, const std::vector<std::string>& arguments);

// The switch and its value as a program's rules would read them back, for a program started from
// an argument vector: a value is always a word of its own, whatever it holds. Nothing when the
// switch is not in the table or its value does not fit it (a flag with a value, a value switch
// without one).
std::optional<std::vector<std::string>> switchArguments(const SwitchRules& rules, std::string_view name,
                                                        std::optional<std::string> value = std::nullopt);

} // namespace velmora::client
