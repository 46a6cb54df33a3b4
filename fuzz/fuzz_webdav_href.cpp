#include "webdav/model/dav_href.hpp"
#include "webdav/model/dav_url.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// An href from a server becomes a path only inside the asked collection, never with a dot
// segment, and encoding it gives printable bytes only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view href(reinterpret_cast<const char*>(data), size);
    const auto path = velmora::webdav::ResolveHref(href, false, "127.0.0.1", 8080, "/dav/");
    if (path) {
        if (path->empty() || path->front() != '/' || velmora::webdav::HasDotSegment(*path))
            __builtin_trap();
        for (char c : velmora::webdav::EncodePath(*path)) {
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                __builtin_trap();
        }
    }
    return 0;
}
