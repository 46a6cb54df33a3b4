#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::platform {
class RegistryStore;
}

namespace velmora::stores {

// The constants of the stored password form. The explorer, the server manager and the clients
// must agree on them; each is a setting whose default is the value below.
struct ScrambleConstants {
    std::uint16_t firstSeed = 0x5A3C;
    std::uint16_t secondSeed = 0x1E87;
    std::uint16_t multiplier = 0x6F2B;
    std::uint16_t addend = 0x3A91;
    std::array<char, 4> marker = {'\x1B', 'V', 'L', 'M'};

    std::string_view markerText() const { return {marker.data(), marker.size()}; }
};

// A keyed running XOR over the bytes; the key always advances with the scrambled byte, so the two
// routines are each other's inverse in either order. A text whose scrambling would give a zero
// byte is scrambled again with the second seed, behind the marker.
std::string ScramblePassword(std::string_view text, const ScrambleConstants& constants);
std::string UnscramblePassword(std::string_view text, const ScrambleConstants& constants);

// The constants as the registry sets them (kPasswordFormKey); a missing or out-of-range value keeps
// its default.
ScrambleConstants readScrambleConstants(platform::RegistryStore& store);

} // namespace velmora::stores
