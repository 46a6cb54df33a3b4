// Property: splitting any bytes is safe, and joining then splitting gives the same fields,
// both for the fields of a split and for arbitrary fields (the input cut at NUL bytes).
#include "core/comma_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::core;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkRoundTrip(const std::vector<std::string>& fields) {
    check(splitCommaText(joinCommaText(fields)) == fields);
    for (const char delimiter : {';', '|'})
        check(splitDelimitedText(joinDelimitedText(fields, delimiter), delimiter) == fields);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> fields = splitCommaText(bytes);
    checkRoundTrip(fields);
    checkRoundTrip(splitDelimitedText(bytes, ';'));

    std::vector<std::string> arbitrary;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        arbitrary.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (bytes.empty())
        arbitrary.clear();
    checkRoundTrip(arbitrary);
    return 0;
}
