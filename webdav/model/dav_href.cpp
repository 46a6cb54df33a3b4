/*
 * Resolves an href from a server answer to a path on the connection the request used. An absolute
 * href is kept only when its scheme, host and port match that connection and it carries no user
 * name. A relative one is joined to the request path. The result is refused on NUL, CR, LF or a
 * dot segment, and its slash runs are collapsed.
 */
#include "webdav/model/dav_href.hpp"

#include "webdav/model/dav_url.hpp"
#include "webdav/model/url_parts.hpp"
#include "webdav/model/xml_reader.hpp"

namespace velmora::webdav {

std::optional<std::string> ResolveHref(std::string_view href, bool secure, std::string_view host, int port,
                                       std::string_view requestPath) {
    std::string_view trimmed = href;
    while (!trimmed.empty() && std::string_view(" \t\r\n").find(trimmed.front()) != std::string_view::npos)
        trimmed.remove_prefix(1);
    if (trimmed.starts_with("//"))
        return std::nullopt;
    const UrlParts parts = SplitUrl(href);
    if (!parts.Protocol.empty()) {
        const bool sameScheme = SameTextIgnoringCase(parts.Protocol, secure ? "https://" : "http://");
        // An href without a port is compared by the default port SplitUrl reports for its scheme,
        // as text against the decimal `port`.
        const std::string hrefPort = parts.Port.empty() ? parts.DefaultPort : parts.Port;
        if (!sameScheme || !SameTextIgnoringCase(parts.Host, host) || hrefPort != std::to_string(port) ||
            !parts.UserName.empty())
            return std::nullopt;
    }
    std::string path = parts.UserDir + parts.Directory + parts.Document;
    // A path not starting with "/" is relative; `requestPath` ends in "/", so "a.txt" under
    // "/dav/" gives "/dav/a.txt".
    if (path.empty() || path.front() != '/')
        path = std::string(requestPath) + path;
    // The check runs on the joined path, so a dot segment that comes in through either part is
    // refused.
    if (path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || HasDotSegment(path))
        return std::nullopt;
    return CollapseSlashes(path);
}

} // namespace velmora::webdav
