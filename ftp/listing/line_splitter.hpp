#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::ftp {

// Cuts the data of one listing stream into lines, whatever the block boundaries. A line ends
// at LF, and one CR right before the LF is dropped, so both CR LF and bare LF listings work.
// NUL bytes are dropped wherever they are. The text after the last LF is a line too, handed
// out by finish() when the stream closes. Use one splitter per stream.
class ListingLineSplitter {
public:
    // Calls onLine(std::string_view) for every line the block completes. The view is valid
    // only during the call.
    template <typename OnLine> void feed(std::string_view block, OnLine&& onLine) {
        while (!block.empty()) {
            const std::size_t lineFeed = block.find('\n');
            if (lineFeed == std::string_view::npos) {
                appendWithoutNul(block);
                return;
            }
            const std::string_view piece = block.substr(0, lineFeed);
            block.remove_prefix(lineFeed + 1);
            if (pending_.empty() && piece.find('\0') == std::string_view::npos) {
                onLine(withoutFinalCr(piece));
                continue;
            }
            appendWithoutNul(piece);
            const std::string line = std::move(pending_);
            pending_.clear();
            onLine(withoutFinalCr(line));
        }
    }

    // The end of the stream: calls onLine once with the unfinished last line (its final CR
    // dropped) when there is one that is not empty.
    template <typename OnLine> void finish(OnLine&& onLine) {
        const std::string line = std::move(pending_);
        pending_.clear();
        const std::string_view text = withoutFinalCr(line);
        if (!text.empty())
            onLine(text);
    }

private:
    static std::string_view withoutFinalCr(std::string_view line);
    void appendWithoutNul(std::string_view bytes);

    std::string pending_;
};

} // namespace velmora::ftp
