#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::stores {

struct TDualRec {
    std::string Name;
    std::string Value;
};

// An ordered list of name/value pairs, appended at the end.
class TDualList {
public:
    void Clear() { records_.clear(); }
    std::size_t Count() const { return records_.size(); }
    void Append(std::string name, std::string value) {
        records_.push_back({std::move(name), std::move(value)});
    }
    const TDualRec& GetPair(std::size_t index) const { return records_.at(index); }
    // The value of the first pair whose name equals `name` (ASCII letter case ignored): "Default"
    // for an empty value or "defaultval"; empty when no pair has that name.
    std::optional<std::string> Lookup(std::string_view name) const;

private:
    std::vector<TDualRec> records_;
};

enum class FileTypeClass { Ascii, Binary, Unknown };

struct FileType {
    FileTypeClass kind = FileTypeClass::Unknown;
    std::string permissions = "Default"; // the permission text to apply after an upload, or "Default"
};

// The type of a file by the extension of its name (with its dot, ".txt"): the ascii table first,
// then the binary table.
FileType fileTypeOf(std::string_view fileName, const TDualList& asciiTable, const TDualList& binaryTable);

} // namespace velmora::stores
