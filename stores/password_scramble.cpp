/*
 * Reversibly scrambles passwords with a 16-bit rolling key whose seeds, multiplier, addend and
 * marker are read from the registry. ScramblePassword tries the first seed and, if that would
 * produce a zero byte, prefixes the marker and uses the second seed. UnscramblePassword picks the
 * seed by that prefix.
 */
#include "stores/password_scramble.hpp"

#include "platform/registry.hpp"
#include "stores/registry_keys.hpp"

#include <algorithm>
#include <optional>

namespace velmora::stores {

namespace {

enum class Direction { Scramble, Unscramble };

// The text coded from `seed`; empty when scrambling would give a zero byte and `allowZero` is off.
std::optional<std::string> code(std::string_view text, std::uint16_t seed, Direction direction,
                                bool allowZero, const ScrambleConstants& constants) {
    std::string result;
    result.reserve(text.size());
    std::uint16_t key = seed;
    for (const char character : text) {
        const auto input = static_cast<std::uint8_t>(character);
        // Each byte is XORed with the key's high byte. The key then advances by the byte as it
        // appears scrambled (the output when scrambling, the input when unscrambling), so both
        // directions step the key identically. With key 0x4100, input 0x41 gives output 0, which
        // the first seed refuses.
        const auto output = static_cast<std::uint8_t>(input ^ (key >> 8));
        if (output == 0 && !allowZero)
            return std::nullopt;
        const std::uint8_t scrambled = direction == Direction::Scramble ? output : input;
        key = static_cast<std::uint16_t>((key + scrambled) * constants.multiplier + constants.addend);
        result.push_back(static_cast<char>(output));
    }
    return result;
}

void readKeyWord(platform::RegistryStore& store, const char* name, std::uint16_t& target) {
    const auto value = store.readInteger(kPasswordFormKey, name);
    if (value && *value >= 0 && *value <= 0xFFFF)
        target = static_cast<std::uint16_t>(*value);
}

} // namespace

std::string ScramblePassword(std::string_view text, const ScrambleConstants& constants) {
    // With allowZero on, code never returns nullopt, so the dereferences here and below always
    // hold a value.
    if (auto plain = code(text, constants.firstSeed, Direction::Scramble, false, constants))
        return *plain;
    return std::string(constants.markerText()) +
           *code(text, constants.secondSeed, Direction::Scramble, true, constants);
}

std::string UnscramblePassword(std::string_view text, const ScrambleConstants& constants) {
    // At most 255 bytes after the marker are decoded.
    if (text.substr(0, constants.marker.size()) == constants.markerText())
        return *code(text.substr(constants.marker.size(), 255), constants.secondSeed, Direction::Unscramble,
                     true, constants);
    return *code(text, constants.firstSeed, Direction::Unscramble, true, constants);
}

ScrambleConstants readScrambleConstants(platform::RegistryStore& store) {
    ScrambleConstants constants;
    readKeyWord(store, "Seed1", constants.firstSeed);
    readKeyWord(store, "Seed2", constants.secondSeed);
    readKeyWord(store, "Multiplier", constants.multiplier);
    readKeyWord(store, "Addend", constants.addend);
    const auto marker = store.readText(kPasswordFormKey, "Marker");
    // A marker of a different length is ignored and the default kept; readKeyWord likewise keeps a
    // default when the value is missing or outside 0..0xFFFF.
    if (marker && marker->size() == constants.marker.size())
        std::copy(marker->begin(), marker->end(), constants.marker.begin());
    return constants;
}

} // namespace velmora::stores
