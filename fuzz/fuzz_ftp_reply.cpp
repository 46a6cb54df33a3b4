// The reply reader takes arbitrary bytes in arbitrary pieces: it must never crash, and every final line
// must be handed over exactly once, whatever the cuts.
#include "ftp/engine/reply_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using velmora::ftp::ReplyReader;

namespace {

std::vector<std::string> readInPieces(std::string_view bytes, std::string_view cuts) {
    ReplyReader reader;
    std::vector<std::string> lines;
    auto collect = [&](const std::string& line, bool) {
        lines.push_back(line);
    };
    std::size_t cut = 0;
    while (!bytes.empty()) {
        const std::size_t size =
            cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[cut++ % cuts.size()]) % 64;
        const std::size_t take = std::min(size, bytes.size());
        reader.feed(bytes.substr(0, take), collect);
        bytes.remove_prefix(take);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte tells how many of the following bytes choose the piece sizes.
    const std::size_t cutBytes = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string_view cuts(reinterpret_cast<const char*>(data + 1), cutBytes);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + cutBytes), size - 1 - cutBytes);

    const auto whole = readInPieces(bytes, {});
    const auto pieces = readInPieces(bytes, cuts);
    if (whole != pieces)
        std::abort();
    for (const auto& line : whole)
        if (line.empty() || line.find('\n') != std::string::npos)
            std::abort();
    return 0;
}
