/*
 * Turns list-file text into names and back. readListFile reads the whole file as bytes and hands
 * it to listLines, which drops a leading BOM, splits at LF, strips one trailing CR and skips empty
 * lines. writeListFile refuses the whole list if any name holds CR, LF or NUL, otherwise joins the
 * names with LF and passes the text to replaceFileContents.
 */
#include "core/list_file.hpp"

#include "core/replace_file.hpp"

#include <fstream>
#include <iterator>

namespace velmora::core {

std::vector<std::string> listLines(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // When no LF is left, the rest is the last line, so a final line without LF still counts:
        // "a\r\n\nb" gives "a" and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(line);
    }
    return lines;
}

std::string writeListFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        // The length 3 is given so that the NUL belongs to the set instead of ending the literal.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return "a name with a line break or NUL cannot go into the list " + file.string();
        text += line;
        text += '\n';
    }
    return replaceFileContents(file, text);
}

std::optional<std::vector<std::string>> readListFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return listLines(text);
}

} // namespace velmora::core
