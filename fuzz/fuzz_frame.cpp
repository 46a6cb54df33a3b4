// Feeds arbitrary bytes, in arbitrary pieces, to the frame reader: it must never crash, and
// every frame it returns must encode back to the bytes it was read from.

#include "platform/frame.hpp"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::platform;
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + data[0] % 61;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    FrameReader reader;
    std::string reencoded;
    for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
        reader.feed(bytes.substr(pos, piece));
        while (auto frame = reader.next())
            encodeFrame(*frame, reencoded);
    }
    if (reencoded.size() > bytes.size() || std::memcmp(reencoded.data(), bytes.data(), reencoded.size()) != 0)
        __builtin_trap();
    if (!reader.failed() && reencoded.size() + reader.pendingBytes() != bytes.size())
        __builtin_trap();
    return 0;
}
