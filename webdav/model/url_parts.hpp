#pragma once

#include <string>
#include <string_view>

namespace velmora::webdav {

// Trimmed of tab, LF, CR and blank; then every "%" followed by two hexadecimal digits that give
// 1..255 becomes that byte. Anything else ("+", "%00", "%zz", a "%" at the end) stays as it is,
// and a decoded byte is never read again: "%2541" gives "%41".
std::string PercentDecode(std::string_view text);

// The parts of a URL or of a path as servers write them in hrefs. Directory and Document are
// percent-decoded, the other parts are as written.
struct UrlParts {
    std::string Protocol;    // scheme with its ":" and "//" or "///" ("http://"); empty without one
    std::string Host;        // without the port; an IPv6 address keeps its brackets
    std::string Port;        // explicit port text
    std::string DefaultPort; // the scheme's port ("80" for http); empty when unknown
    std::string UserName;
    std::string Password;
    std::string UserDir;   // a leading "/~user" taken off the directory
    std::string Directory; // up to and including the last "/"
    std::string Document;  // after the last "/"
    std::string Extension; // of Document, from its last "."
    std::string Query;     // after the first "?", without it
    std::string Anchor;    // after the last "#", without it
};

UrlParts SplitUrl(std::string_view url);

} // namespace velmora::webdav
