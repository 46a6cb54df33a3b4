/*
 * Splits control-connection bytes into lines and groups them into FTP replies, calling the handler
 * once for each completed reply with its final line. feed() keeps an unfinished line in partial_
 * from one call to the next. handleLine() tracks the open multi-line code and collects its lines
 * into replyLines_, which move to lastReplyLines_ when the reply closes. After a line overflows,
 * tooLong_ stays set and feed() refuses everything until reset().
 */
#include "ftp/engine/reply_reader.hpp"

#include <utility>

namespace velmora::ftp {

bool ReplyReader::feed(std::string_view bytes, const LineHandler& handler) {
    // One byte more than the limit leaves room for the CR of a CR LF that has not come yet.
    constexpr std::size_t kMaxKept = kMaxLineLength + 1;
    for (;;) {
        if (tooLong_)
            return false;
        const auto lineEnd = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lineEnd);
        // The limit is checked before appending, so an endless line never grows the buffer: a full
        // 65536-byte line plus its CR (65537) still fits, and one more byte fails.
        if (partial_.size() + piece.size() > kMaxKept) {
            tooLong_ = true;
            // Assigned a fresh string so that the buffer's memory is released, not just emptied.
            partial_ = std::string();
            return false;
        }
        if (lineEnd == std::string_view::npos) {
            partial_.append(bytes);
            return true;
        }
        std::string line = std::move(partial_);
        partial_.clear();
        line.append(piece);
        bytes.remove_prefix(lineEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Once the CR is dropped the line itself must fit, so 65537 bytes with no CR fail here.
        if (line.size() > kMaxLineLength) {
            tooLong_ = true;
            return false;
        }
        handleLine(line, handler);
    }
}

void ReplyReader::reset() {
    partial_.clear();
    openingCode_.clear();
    replyLines_.clear();
    lastReplyLines_.clear();
    tooLong_ = false;
}

void ReplyReader::handleLine(const std::string& line, const LineHandler& handler) {
    if (line.empty())
        return;
    if (!openingCode_.empty()) {
        // Only the opening code followed by a blank closes the reply; lines such as "230-more" or
        // another code are continuations.
        const bool closing = line.size() >= 4 && line.compare(0, 3, openingCode_) == 0 && line[3] == ' ';
        // Continuations beyond kMaxKeptLines - 1 are dropped, which always leaves room for the
        // closing line.
        if (closing || replyLines_.size() < kMaxKeptLines - 1)
            replyLines_.push_back(line);
        if (!closing)
            return; // a continuation line
        openingCode_.clear();
        lastReplyLines_ = std::exchange(replyLines_, {});
        handler(line, true);
        return;
    }
    // A line such as "220-Welcome" opens a multi-line reply.
    if (line.size() >= 4 && line[3] == '-') {
        openingCode_ = line.substr(0, 3);
        replyLines_.assign(1, line);
        return;
    }
    // A single-line reply, or a line too short to carry a code, goes straight to the handler.
    lastReplyLines_.assign(1, line);
    handler(line, false);
}

} // namespace velmora::ftp
