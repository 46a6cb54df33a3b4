// Property: any reply bytes, cut into lines by the reply reader, keep every line of the reply last handed
// over (its final line last, at most the reader's limit); the features read from those lines never fail, and
// the MLST facts selected are facts the server offered, each ended by ";"; an EPSV reply gives a port from 1
// to 65535 that stands in the reply as written.
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/reply_reader.hpp"
#include "ftp/engine/server_features.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace velmora::ftp;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReplyReader reader;
    reader.feed(bytes, [&](const std::string& finalLine, bool) {
        const auto& lines = reader.lastReplyLines();
        check(!lines.empty() && lines.back() == finalLine);
        check(lines.size() <= ReplyReader::kMaxKeptLines);
        const ServerFeatures features = featuresOfFeatReply(lines);
        const std::string selection = mlstFactsToSelect(features);
        check(selection.empty() || selection.back() == ';');
        const std::string offered = lower(features.mlstFacts);
        for (std::size_t start = 0; start < selection.size();) {
            const std::size_t end = selection.find(';', start);
            check(offered.find(lower(selection.substr(start, end - start))) != std::string::npos);
            start = end + 1;
        }
        if (const auto port = parseExtendedPassiveReply(finalLine)) {
            check(*port >= 1);
            check(finalLine.find(std::to_string(*port)) != std::string::npos);
        }
    });
    return 0;
}
