/*
 * Decides an ASCII or binary file type, plus its permission text, by looking up a file name's
 * extension in two name/value tables, with letter case ignored in the comparison.
 */
#include "stores/dual_list.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::stores {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The bytes are cast to unsigned char because std::tolower requires values in that
               // range.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The extension is taken from the part after the last '/' and starts at its last dot, dot
// included: "a/b.tar.gz" gives ".gz", ".profile" gives ".profile", and "dir.d/file" gives nothing.
std::string_view extensionOf(std::string_view fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

} // namespace

std::optional<std::string> TDualList::Lookup(std::string_view name) const {
    for (const auto& record : records_)
        if (equalIgnoringCase(record.Name, name))
            return record.Value.empty() || record.Value == "defaultval" ? "Default" : record.Value;
    return std::nullopt;
}

FileType fileTypeOf(std::string_view fileName, const TDualList& asciiTable, const TDualList& binaryTable) {
    const auto extension = extensionOf(fileName);
    // A name with no extension is Unknown with the permissions "Default".
    if (extension.empty())
        return {};
    if (auto value = asciiTable.Lookup(extension))
        return {FileTypeClass::Ascii, *value};
    if (auto value = binaryTable.Lookup(extension))
        return {FileTypeClass::Binary, *value};
    return {};
}

} // namespace velmora::stores
