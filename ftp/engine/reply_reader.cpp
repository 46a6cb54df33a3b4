#include "ftp/engine/reply_reader.hpp"

namespace velmora::ftp {

void ReplyReader::feed(std::string_view bytes, const LineHandler& handler) {
    for (;;) {
        const auto lineEnd = bytes.find('\n');
        if (lineEnd == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        std::string line = std::move(partial_);
        partial_.clear();
        line.append(bytes.substr(0, lineEnd));
        bytes.remove_prefix(lineEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        handleLine(line, handler);
    }
}

void ReplyReader::reset() {
    partial_.clear();
    openingCode_.clear();
}

void ReplyReader::handleLine(const std::string& line, const LineHandler& handler) {
    if (line.empty())
        return;
    if (!openingCode_.empty()) {
        if (line.size() < 4 || line.compare(0, 3, openingCode_) != 0 || line[3] != ' ')
            return; // a continuation line
        openingCode_.clear();
        handler(line, true);
        return;
    }
    if (line.size() >= 4 && line[3] == '-') {
        openingCode_ = line.substr(0, 3);
        return;
    }
    handler(line, false);
}

} // namespace velmora::ftp
