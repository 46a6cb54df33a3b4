/*
 * Scrambles a password into text and back with a keyed byte stream. Each byte is XORed with the
 * high byte of a 16-bit key, and the key then advances with the multiplier and addend of
 * ScrambleConstants. Scrambling first tries the first seed. If that would put a zero byte into the
 * result, it uses the second seed and puts the marker text in front, and unscrambling checks for
 * that marker to choose the seed.
 */
#include "trenko/password_scramble.hpp"

#include <optional>

namespace velmora::trenko {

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
        const auto output = static_cast<std::uint8_t>(input ^ (key >> 8));
        if (output == 0 && !allowZero)
            return std::nullopt;
        // Both directions advance the key by the scrambled byte: the output when scrambling, the
        // input when unscrambling. The two key sequences therefore match, and unscrambling gives
        // back the original bytes.
        const std::uint8_t scrambled = direction == Direction::Scramble ? output : input;
        // The 16-bit cast keeps the key arithmetic modulo 65536.
        key = static_cast<std::uint16_t>((key + scrambled) * constants.multiplier + constants.addend);
        result.push_back(static_cast<char>(output));
    }
    return result;
}

} // namespace

std::string ScramblePassword(std::string_view text, const ScrambleConstants& constants) {
    if (auto plain = code(text, constants.firstSeed, Direction::Scramble, false, constants))
        return *plain;
    return std::string(constants.markerText()) +
           *code(text, constants.secondSeed, Direction::Scramble, true, constants);
}

std::string UnscramblePassword(std::string_view text, const ScrambleConstants& constants) {
    if (text.substr(0, constants.marker.size()) == constants.markerText())
        return *code(text.substr(constants.marker.size(), 255), constants.secondSeed, Direction::Unscramble,
                     true, constants);
    // Text without the marker is taken as coded from the first seed. Zeros are allowed here, so
    // code always returns a value.
    return *code(text, constants.firstSeed, Direction::Unscramble, true, constants);
}

} // namespace velmora::trenko
