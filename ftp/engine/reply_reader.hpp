#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ftp {

// Cuts the control connection's bytes into reply lines and hands over each final line once. Lines end at LF
// (a CR before it is dropped); a line "ddd-" opens a multi-line reply that the line "ddd " closes, and the
// lines between are not handed over. A line is kept only up to kMaxLineLength bytes (its line end aside):
// a server cannot make it grow without bound. Pure: no socket, no events.
class ReplyReader {
public:
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // closedMultiLine tells that the final line ended a multi-line reply.
    using LineHandler = std::function<void(const std::string& finalLine, bool closedMultiLine)>;

    // False when a line is longer than kMaxLineLength: what follows cannot be read as replies, and nothing
    // more is handed over until reset().
    bool feed(std::string_view bytes, const LineHandler& handler);
    void reset();
    bool insideMultiLine() const { return !openingCode_.empty(); }
    // Part of a reply has come: a line without its end, or a multi-line reply not yet closed.
    bool insideReply() const { return !partial_.empty() || insideMultiLine(); }
    // Every line of the reply last handed over, its final line included (FEAT tells its features on the
    // lines between); a reply holds at most kMaxKeptLines of them.
    const std::vector<std::string>& lastReplyLines() const { return lastReplyLines_; }
    static constexpr std::size_t kMaxKeptLines = 1000;

private:
    void handleLine(const std::string& line, const LineHandler& handler);

    std::string partial_;
    std::string openingCode_;
    std::vector<std::string> replyLines_;
    std::vector<std::string> lastReplyLines_;
    bool tooLong_ = false;
};

} // namespace velmora::ftp
