// Property: any bytes read as a multistatus answer give resources with a usable name (not
// empty, no CR or LF), their list positions, and listing lines that split back into the 27
// fields with name, path and href intact.
#include "core/comma_text.hpp"
#include "webdav/model/dav_dates.hpp"
#include "webdav/model/resource.hpp"
#include "webdav/model/url_parts.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora::webdav;

namespace {

// Traps on a failed property, so the fuzzer reports it as a crash.
void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Returning on empty input keeps data[0] readable and the size - 1 below from wrapping.
    if (size == 0)
        return 0;
    // The first byte picks one of five current directories; for example a first byte of 7 gives 7
    // % 5 = 2, the empty one.
    static constexpr std::string_view directories[] = {"/dav/", "/", "", "\\dav", "/~bob/a b/"};
    const std::string_view currentDirectory = directories[data[0] % std::size(directories)];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    TIEDXMLReader reader;
    TResourceList list;
    const std::size_t added =
        ReadMultistatus(reader, body, list, "http://127.0.0.1:8080/dav/", currentDirectory);
    // The list starts empty, so the count returned must equal its length.
    check(added == list.Count());
    for (std::size_t index = 0; index < list.Count(); ++index) {
        const TResource& resource = *list.Item(index);
        check(resource.ListIndex == index);
        check(list.Text(index) == resource.Href);
        check(!resource.Href.empty());
        check(!resource.Name.empty());
        check(resource.Name.find_first_of("\r\n") == std::string::npos);
        check(resource.Path.find_first_of("\r\n") == std::string::npos);
        check(resource.LockEntry.LockType <= kLockTypeNone);
        check(resource.LockEntry.LockScope <= kLockScopeExclusive);

        // The listing line is comma text; the splitting must give back exactly 27 fields.
        const std::vector<std::string> fields = velmora::core::splitCommaText(ListingLine(resource));
        check(fields.size() == 27);
        check(fields[0] == (IsCollection(resource) ? "drwxr--r--" : "-rwxr--r--"));
        // A resource named "." is listed under the name "..".
        check(fields[5] == (resource.Name == "." ? std::string("..") : resource.Name));
        check(fields[7] == resource.Path);
        check(fields[11] == resource.Href);
        check(fields[8] == resource.LockEntry.Owner);
    }

    // Decoding percent escapes can only shorten the text; the three calls after it need only not
    // crash.
    check(PercentDecode(body).size() <= body.size());
    SplitUrl(body);
    ParseHttpDate(body);
    ParseIsoDateTime(body);
    return 0;
}
