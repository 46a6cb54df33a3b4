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
//
// A line is kept only up to a limit (its line end aside), so that a server cannot make it grow
// without bound. A longer line ends the stream instead of being skipped: no server writes a
// directory entry that long, and a listing with an entry left out would let a job act on a
// folder it does not fully know (a download that silently misses a file) while looking fine.
class ListingLineSplitter {
public:
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    ListingLineSplitter() = default;
    explicit ListingLineSplitter(std::size_t maxLineLength) : maxLineLength_(maxLineLength) {}

    // Calls onLine(std::string_view) for every line the block completes. The view is valid
    // only during the call. False once a line has gone past the limit: neither it nor
    // anything after it in the stream is handed out.
    template <typename OnLine> bool feed(std::string_view block, OnLine&& onLine) {
        while (!block.empty() && !tooLong_) {
            const std::size_t lineFeed = block.find('\n');
            if (lineFeed == std::string_view::npos) {
                keep(block);
                break;
            }
            const std::string_view piece = block.substr(0, lineFeed);
            block.remove_prefix(lineFeed + 1);
            if (pending_.empty() && piece.find('\0') == std::string_view::npos) {
                handOut(withoutFinalCr(piece), onLine);
                continue;
            }
            keep(piece);
            if (tooLong_)
                break;
            const std::string line = std::move(pending_);
            pending_.clear();
            handOut(withoutFinalCr(line), onLine);
        }
        return !tooLong_;
    }

    // The end of the stream: calls onLine once with the unfinished last line (its final CR
    // dropped) when there is one that is not empty. False when a line of the stream went past
    // the limit. The splitter is then ready for the next stream.
    template <typename OnLine> bool finish(OnLine&& onLine) {
        const std::string line = std::move(pending_);
        pending_.clear();
        if (std::exchange(tooLong_, false))
            return false;
        const std::string_view text = withoutFinalCr(line);
        if (text.size() > maxLineLength_)
            return false;
        if (!text.empty())
            onLine(text);
        return true;
    }

private:
    static std::string_view withoutFinalCr(std::string_view line);
    // Adds the bytes without their NULs to the unfinished line, unless that would take it past the
    // limit (with room for the CR of a CR LF still to come): then the stream is too long.
    void keep(std::string_view bytes);

    template <typename OnLine> void handOut(std::string_view line, OnLine& onLine) {
        if (line.size() > maxLineLength_)
            tooLong_ = true;
        else
            onLine(line);
    }

    std::size_t maxLineLength_ = kMaxLineLength;
    std::string pending_;
    bool tooLong_ = false;
};

} // namespace velmora::ftp
