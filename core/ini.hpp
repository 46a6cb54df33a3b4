#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

struct IniLoadResult;
struct IniSaveResult;

// An INI file read and written the way Windows profile files behave: section and key names
// compare without regard to ASCII letter case and keep the case they were first written
// with; the order of sections and keys is kept; "key=value" splits at the first "=", both
// parts trimmed of blanks, with no quotes or escapes. Lines before the first section take
// no part in lookups. A section that appears twice is looked up in both places, the first
// key found winning; writes change the first occurrence of a key.
//
// Every line that is not a key line (comments beginning with ";", blank lines, lines
// without "=", lines before the first section) is kept in its place and written back
// unchanged, as are key lines whose value was not changed.
class IniFile {
public:
    // The bytes of a file: UTF-8 with or without BOM, or else Latin-1 (converted to UTF-8);
    // lines end at CR LF, LF or a lone CR.
    static IniFile parse(std::string_view bytes);

    // A missing file is an empty INI; a file that exists but cannot be read is an error.
    static IniLoadResult load(const std::filesystem::path& path);

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal with an optional sign; anything else, or a number out of range, gives the default.
    std::int64_t readInteger(std::string_view section, std::string_view key, std::int64_t defaultValue) const;
    // "true"/"false" (any case), or an integer that is true when not 0; else the default.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Key and value are trimmed of blanks. Refused (false, nothing changed): an empty key,
    // a key that contains "=" or starts with ";" or "[", and line breaks in any part,
    // because none of these would read back the same.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, std::int64_t value);
    bool writeBool(std::string_view section, std::string_view key, bool value); // "1" or "0"

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    void eraseSection(std::string_view section);
    void deleteKey(std::string_view section, std::string_view key); // every occurrence

    // UTF-8 without BOM, every line ended by LF.
    std::string toText() const;

    // Writes a temporary file beside `path`, flushes it to disk and renames it over `path`;
    // on failure the old file is left as it was. A new file gets mode 0600, a replaced one
    // keeps its mode.
    IniSaveResult save(const std::filesystem::path& path) const;

private:
    struct Line {
        std::string text{};
        bool isEntry = false;
        std::string key{};
        std::string value{};
    };
    struct Section {
        std::string name;
        std::string header; // the header line as read, or "[name]"
        std::vector<Line> lines{};
    };

    const Line* findEntry(std::string_view section, std::string_view key) const;
    Line* findEntry(std::string_view section, std::string_view key);

    std::vector<std::string> preamble_;
    std::vector<Section> sections_;
};

struct IniLoadResult {
    IniFile ini;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

struct IniSaveResult {
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

} // namespace velmora::core
