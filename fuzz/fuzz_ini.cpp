// Property: writing a parsed INI out and parsing it again gives the same sections, keys and
// values, the written text is stable, and every value read can be written back.
#include "core/ini.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using velmora::core::IniFile;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkSameContent(const IniFile& a, const IniFile& b) {
    const auto sections = a.sections();
    check(sections == b.sections());
    for (const auto& section : sections) {
        const auto keys = a.keys(section);
        check(keys == b.keys(section));
        for (const auto& key : keys)
            check(a.readString(section, key, "\x01missing") == b.readString(section, key, "\x02missing"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const IniFile first = IniFile::parse(bytes);
    const std::string text = first.toText();
    const IniFile second = IniFile::parse(text);
    checkSameContent(first, second);
    check(second.toText() == text);

    IniFile rewritten = second;
    for (const auto& section : second.sections())
        for (const auto& key : second.keys(section))
            check(rewritten.writeString(section, key, second.readString(section, key, "")));
    checkSameContent(second, rewritten);
    checkSameContent(rewritten, IniFile::parse(rewritten.toText()));
    return 0;
}
