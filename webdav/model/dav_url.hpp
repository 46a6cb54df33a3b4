#pragma once

#include <string>
#include <string_view>

namespace velmora::webdav {

// "/" for an empty directory; otherwise a leading "/" is added and one trailing "/" removed.
std::string DisplayDirOf(std::string_view directory);

// A directory as a URL path: "/" counts as empty, otherwise a leading and a trailing "/" are
// added where missing; then every "//" is collapsed until none is left.
std::string NormalisedDirPath(std::string_view directory);

// A directory as the path its members' names follow: "/" for the root (empty or "/"), else
// NormalisedDirPath. A name appended to it gives the absolute path of the member.
std::string DirectoryPrefix(std::string_view directory);

// Every run of "/" becomes one "/".
std::string CollapseSlashes(std::string_view path);

// "http://host[:port]" or "https://host[:port]"; the port is left out when it is the scheme's.
std::string BaseUrlOf(bool secure, std::string_view host, int port);

// The path part of a URL as it goes on the wire: every byte below 0x21 or above 0x7E and each
// of `"#%*+;<>?\^`{|}` becomes "%" and two upper-case hexadecimal digits.
std::string EncodePath(std::string_view path);

// A base URL (left as it is) followed by its encoded path.
std::string EncodeUrl(std::string_view baseUrl, std::string_view path);

// True when `value` holds no CR, LF, NUL or other control byte and may go into a header line.
bool IsSafeHeaderValue(std::string_view value);

// A host name that may stand in a URL: not empty, not beginning with "-", no blank, control byte,
// "/", "@", "\", "?", "#" or "%" (an IPv6 address in brackets is allowed).
bool IsSafeHost(std::string_view host);

// True when a "/"-separated segment of `path` (a query or anchor included) is "." or "..":
// such a path would name another object than the one meant.
bool HasDotSegment(std::string_view path);

// Text for an XML body: "&", "<", ">", '"' and "'" become references.
std::string XmlEscape(std::string_view text);

// True when `path` equals `root` or lies below it, compared on whole "/" segments; an empty
// root or "/" contains every path.
bool IsPathWithin(std::string_view root, std::string_view path);

} // namespace velmora::webdav
