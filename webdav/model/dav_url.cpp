/*
 * Shapes directory and URL text for WebDAV requests and bodies. Slashes are normalised for
 * display, for member prefixes and for containment checks, and paths are percent-encoded behind a
 * scheme/host/port base. Header values and host names are screened, and text is escaped for XML.
 * NormalisedDirPath is the common step behind DirectoryPrefix and IsPathWithin. Each function is
 * pure and works only on its arguments.
 */
#include "webdav/model/dav_url.hpp"

namespace velmora::webdav {

// Example: "dav/x/" becomes "/dav/x"; only one trailing "/" goes, so "/a//" gives "/a/".
std::string DisplayDirOf(std::string_view directory) {
    if (directory.empty() || directory == "/")
        return "/";
    std::string result(directory);
    if (result.front() != '/')
        result.insert(result.begin(), '/');
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// One pass keeps a "/" only when the output does not already end in one: "a//b///c" gives "a/b/c".
std::string CollapseSlashes(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result.push_back(c);
    }
    return result;
}

// Example: "dav//x" becomes "/dav//x/", then "/dav/x/". Only the exact text "/" counts as empty;
// "//" becomes "/".
std::string NormalisedDirPath(std::string_view directory) {
    if (directory.empty() || directory == "/")
        return "";
    std::string result(directory);
    if (result.front() != '/')
        result.insert(result.begin(), '/');
    if (result.back() != '/')
        result.push_back('/');
    return CollapseSlashes(result);
}

std::string DirectoryPrefix(std::string_view directory) {
    const std::string normalised = NormalisedDirPath(directory);
    return normalised.empty() ? "/" : normalised;
}

std::string BaseUrlOf(bool secure, std::string_view host, int port) {
    std::string result = secure ? "https://" : "http://";
    result += host;
    if (port != (secure ? 443 : 80))
        result += ":" + std::to_string(port);
    return result;
}

// Each escaped byte is split into its high and low nibble, each indexing kHex: a space (0x20)
// gives "%20". "/" is not escaped, so segments stay apart.
std::string EncodePath(std::string_view path) {
    static constexpr std::string_view kReserved = "\"#%*+;<>?\\^`{|}";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || kReserved.find(c) != std::string_view::npos) {
            result.push_back('%');
            result.push_back(kHex[byte >> 4]);
            result.push_back(kHex[byte & 0x0F]);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

std::string EncodeUrl(std::string_view baseUrl, std::string_view path) {
    return std::string(baseUrl) + EncodePath(path);
}

// Tab (0x09) is below 0x20 and is refused as well.
bool IsSafeHeaderValue(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

bool IsSafeHost(std::string_view host) {
    // A leading "-" is an option mistaken for a host (for example "-host -x"), never a name.
    if (host.empty() || host.front() == '-')
        return false;
    // For a bracketed form, the search from index 1 must first stop at the closing "]": "[::1]"
    // passes, while "[::1%eth0]" stops at "%" and fails.
    if (host.front() == '[')
        return host.back() == ']' && host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || std::string_view("/@\\?#%[]").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The loop runs while start <= size, so the segment after a trailing "/" and the whole of an empty
// path are checked too. "a/../b" is true; "a..b" and "/..x" are false.
bool HasDotSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// All five characters are escaped, so the result fits both element text and attribute values in
// either quote style.
std::string XmlEscape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&apos;";
            break;
        default:
            result.push_back(c);
        }
    }
    return result;
}

// The "/" appended to `path` makes the prefix match whole segments. With root "/dav", base is
// "/dav/": "/dav" gives "/dav/" and matches, while "/dav2" gives "/dav2/" and does not.
bool IsPathWithin(std::string_view root, std::string_view path) {
    const std::string base = NormalisedDirPath(root);
    if (base.empty())
        return true;
    const std::string target = CollapseSlashes(std::string(path) + "/");
    return target.compare(0, base.size(), base) == 0;
}

} // namespace velmora::webdav
