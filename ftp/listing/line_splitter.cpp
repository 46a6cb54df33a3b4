#include "ftp/listing/line_splitter.hpp"

namespace velmora::ftp {

std::string_view ListingLineSplitter::withoutFinalCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

void ListingLineSplitter::appendWithoutNul(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nul = bytes.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? bytes.size() : nul;
        pending_.append(bytes.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace velmora::ftp
