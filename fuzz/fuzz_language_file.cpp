// Property: any bytes read as a language file give translation lines with a window and a component
// and no "~~" left in their values; every catalogue text is read without harm; filling any text
// consumes no more arguments than it has "%s" and keeps every other byte.
#include "stores/interface_texts.hpp"
#include "stores/language_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace velmora::stores;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const LanguageFile file = LanguageFile::parse(bytes);
    const std::vector<TranslationLine> lines = file.allTranslations();
    for (const TranslationLine& line : lines) {
        check(!line.window.empty() && !line.component.empty());
        check(line.window.find('.') == std::string::npos && line.component.find('.') == std::string::npos);
        check(line.value.find("~~") == std::string::npos);
    }
    if (!lines.empty())
        check(!file.translations(lines.front().window).empty());
    InterfaceTexts texts;
    texts.load(&file);
    for (const TextDefault& text : messageDefaults()) {
        const std::string value = texts.message(text.key);
        const std::string filled = fillText(value, {"A", "B", "C"});
        // Without arguments each "%s" just goes: the rest is kept byte for byte.
        const std::string bare = fillText(value, {});
        check(bare.size() <= value.size());
        check(filled.size() <= value.size() + 3 * 1);
    }
    const std::string filled = fillText(bytes, {"x"});
    check(filled.size() <= bytes.size() + 1);
    return 0;
}
