/*
 * Produces the same message for a given index every time, so the sending client and the checking
 * listen test agree on the whole sequence. Every third index, 0, 3, 6 and so on, is a string that
 * cycles through four ids; the others are plain 64-bit values on five ids.
 */
#pragma once

#include "protocol/catalogue.hpp"

#include <cstdint>
#include <string>

namespace velmora::testing {

// The index-th message of a fixed mix of plain messages (64-bit values) and strings.
struct MixedMessage {
    bool isString = false;
    std::uint32_t id = 0;
    std::int64_t value = 0;
    std::string text;
};

inline MixedMessage mixedMessage(int index) {
    using namespace velmora::protocol;
    static constexpr std::uint32_t plainIds[] = {WM_STATS_SIZE, WM_STATS_DONE, WM_STATS_PERCENT,
                                                 WM_SSH_SIZE_TOTAL, WM_SERVER_DETECTED};
    static constexpr std::uint32_t stringIds[] = {WM_STD_OUT_CHAR, WM_STATS_CHAR, WM_ITEM_FOUND,
                                                  WM_FILE_ADDED};
    MixedMessage message;
    // Index 0 gives WM_STD_OUT_CHAR with "entry 0,\"quoted\""; index 3 is odd, so stringIds[1]
    // gets a suffix of non-ASCII bytes.
    if (index % 3 == 0) {
        message.isString = true;
        message.id = stringIds[(index / 3) % 4];
        message.text =
            "entry " + std::to_string(index) + (index % 2 ? " \xc3\xbc\xe2\x82\xac" : ",\"quoted\"");
    } else {
        message.id = plainIds[index % 5];
        // Index 1 gives WM_STATS_DONE with (1 << 33) - 1 = 8589934591.
        message.value = (static_cast<std::int64_t>(index) << 33) - index; // beyond 32 bits
    }
    return message;
}

} // namespace velmora::testing
