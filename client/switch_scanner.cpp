#include "client/switch_scanner.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace velmora::client {

namespace {

bool listed(const std::vector<std::string_view>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

bool ScannedLine::has(std::string_view name) const {
    return counting_.find(name) != counting_.end();
}

std::optional<std::string> ScannedLine::value(std::string_view name) const {
    const auto found = counting_.find(name);
    return found == counting_.end() ? std::nullopt : switches[found->second].value;
}

ScannedLine scanSwitches(const SwitchRules& rules, const std::vector<std::string>& arguments) {
    ScannedLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() && rules.dropsEmptyArguments)
            continue;
        const std::string word =
            rules.trimmedCharacters.empty() ? argument : core::trimmed(argument, rules.trimmedCharacters);
        if (!rules.namesMarker.empty() && word == rules.namesMarker) {
            line.namesGiven = true;
            line.names.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        if (!rules.endOfSwitches.empty() && word == rules.endOfSwitches) {
            line.freeArguments.insert(line.freeArguments.end(),
                                      arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      arguments.end());
            break;
        }
        if (rules.freeAfterFirstFreeArgument && !line.freeArguments.empty()) {
            line.freeArguments.push_back(argument);
            continue;
        }
        ScannedSwitch scanned{word, std::nullopt};
        if (listed(rules.valueSwitches, word)) {
            if (i + 1 < arguments.size()) {
                scanned.value = arguments[++i];
            } else if (rules.missingValueIsError) {
                line.errors.push_back("The option " + word + " needs a value");
                break;
            }
        } else if (!listed(rules.flagSwitches, word)) {
            if (rules.unknownSwitchIsError && word.size() > 1 && word.front() == '-') {
                line.errors.push_back("Unknown option: " + word);
            } else {
                line.freeArguments.push_back(argument);
                ++line.freeArgumentsAmongSwitches;
            }
            continue;
        }
        const std::size_t index = line.switches.size();
        line.switches.push_back(std::move(scanned));
        if (rules.lastOccurrenceCounts)
            line.counting_[word] = index;
        else
            line.counting_.try_emplace(word, index);
    }
    return line;
}

std::optional<std::vector<std::string>> switchArguments(const SwitchRules& rules, std::string_view name,
                                                        std::optional<std::string> value) {
    if (listed(rules.valueSwitches, name) && value)
        return std::vector<std::string>{std::string(name), std::move(*value)};
    if (listed(rules.flagSwitches, name) && !value)
        return std::vector<std::string>{std::string(name)};
    return std::nullopt;
}

} // namespace velmora::client
