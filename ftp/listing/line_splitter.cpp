/*
 * Holds the helpers of ListingLineSplitter that are not templates: dropping a line's final CR, and
 * adding bytes without their NULs to the unfinished line under the length check.
 */
#include "ftp/listing/line_splitter.hpp"

#include <algorithm>

namespace velmora::ftp {

std::string_view ListingLineSplitter::withoutFinalCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

void ListingLineSplitter::keep(std::string_view bytes) {
    const auto kept = bytes.size() - static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
    // The +1 leaves room for a CR that withoutFinalCr drops later. With a limit of 10, 11 kept
    // bytes still pass.
    if (pending_.size() + kept > maxLineLength_ + 1) {
        tooLong_ = true;
        pending_ = std::string(); // gives the memory back
        return;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nul = bytes.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? bytes.size() : nul;
        pending_.append(bytes.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace velmora::ftp
