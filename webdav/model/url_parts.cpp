/*
 * Splits a URL or href path into UrlParts. SplitUrl takes off the scheme and its default port,
 * hands a "//" authority to splitAuthority, then takes off the anchor and the query. What remains
 * is cut at the last "/" into a directory and a document, both percent-decoded, before a leading
 * "/~user" moves into UserDir and extensionOf reads the extension. Mailto and javascript URLs stop
 * after the scheme, with all the rest kept as Document.
 */
#include "webdav/model/url_parts.hpp"

#include "core/text.hpp"
#include "webdav/model/xml_reader.hpp"

#include <utility>

namespace velmora::webdav {

namespace {

// Returns the view between the first and last byte that is not tab, LF, CR or blank; all-blank or
// empty text gives an empty view.
std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view blanks = "\t\n\r ";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Compared ignoring ASCII case, so "Https" gives "443"; an unlisted scheme gives an empty string.
std::string defaultPortOf(std::string_view scheme) {
    static constexpr std::pair<std::string_view, std::string_view> ports[] = {
        {"HTTP", "80"}, {"HTTPS", "443"}, {"NEWS", "119"},  {"NNTP", "119"},
        {"FTP", "21"},  {"GOPHER", "70"}, {"TELNET", "23"},
    };
    for (const auto& [name, port] : ports)
        if (SameTextIgnoringCase(scheme, name))
            return std::string(port);
    return {};
}

// A scheme is the text before the first ":" when it has at least two characters and none of
// "#", "." and "/" ("C:\x" and "/a:b" have none).
std::string_view schemeOf(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return {};
    const std::string_view scheme = url.substr(0, colon);
    return scheme.find_first_of("#./") == std::string_view::npos ? scheme : std::string_view();
}

// User info is what precedes the first "@"; a password is kept only after a non-empty user name,
// so ":pw@h" sets neither. Example "bob:pw@[::1]:8080": the last ":" is at 5 and the last "]" at
// 4, so Host is "[::1]" and Port "8080"; for "[::1]" alone the "]" follows every ":" and all of it
// is Host.
void splitAuthority(std::string_view authority, UrlParts& parts) {
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const std::size_t colon = userInfo.find(':');
        parts.UserName = userInfo.substr(0, colon);
        if (colon != std::string_view::npos && !parts.UserName.empty())
            parts.Password = userInfo.substr(colon + 1);
    }
    // The port follows the last ":", but not one inside an IPv6 address ("[::1]").
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || bracket < colon)) {
        parts.Host = authority.substr(0, colon);
        parts.Port = authority.substr(colon + 1);
    } else {
        parts.Host = authority;
    }
}

// From the last ".": "a.tar.gz" gives ".gz", no "." gives empty. The loop cuts at the first byte
// below "0" (blank, "-", "+") among all but the last byte, so ".t x" gives ".t".
std::string extensionOf(std::string_view document) {
    const std::size_t dot = document.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string_view extension = document.substr(dot);
    for (std::size_t index = 1; index + 1 < extension.size(); ++index) {
        if (static_cast<unsigned char>(extension[index]) < '0') {
            extension = extension.substr(0, index);
            break;
        }
    }
    return std::string(extension);
}

} // namespace

std::string PercentDecode(std::string_view text) {
    const std::string_view trimmed = trimBlanks(text);
    std::string decoded;
    decoded.reserve(trimmed.size());
    std::size_t pos = 0;
    while (pos < trimmed.size()) {
        // Both hex digits must lie inside the text; a "%" in the last two places is copied as it
        // is.
        if (trimmed[pos] == '%' && pos + 2 < trimmed.size()) {
            const int high = core::hexDigitValue(trimmed[pos + 1]);
            const int low = core::hexDigitValue(trimmed[pos + 2]);
            if (high >= 0 && low >= 0 && high * 16 + low != 0) {
                decoded += static_cast<char>(high * 16 + low);
                pos += 3;
                continue;
            }
        }
        decoded += trimmed[pos];
        ++pos;
    }
    return decoded;
}

UrlParts SplitUrl(std::string_view url) {
    UrlParts parts;
    std::string_view rest = url;
    if (const std::string_view scheme = schemeOf(rest); !scheme.empty()) {
        rest.remove_prefix(scheme.size() + 1);
        parts.Protocol = std::string(scheme) + ":";
        parts.DefaultPort = defaultPortOf(scheme);
        if (SameTextIgnoringCase(scheme, "MAILTO") || SameTextIgnoringCase(scheme, "JAVASCRIPT")) {
            parts.Document = rest;
            return parts;
        }
        // Three slashes mean an empty authority, so no host or port is read.
        if (rest.starts_with("///")) {
            parts.Protocol += "///";
            rest.remove_prefix(3);
        } else if (rest.starts_with("//")) {
            parts.Protocol += "//";
            rest.remove_prefix(2);
            // Without a "/" after the authority there is no path, and Directory and Document stay
            // empty.
            const std::size_t authorityEnd = rest.find('/');
            splitAuthority(rest.substr(0, authorityEnd), parts);
            rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
        }
    }
    // The anchor comes off first, so a "?" inside it never starts the query.
    if (const std::size_t hash = rest.rfind('#'); hash != std::string_view::npos) {
        parts.Anchor = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.Query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    const std::size_t slash = rest.rfind('/');
    const std::size_t documentStart = slash == std::string_view::npos ? 0 : slash + 1;
    parts.Directory = PercentDecode(rest.substr(0, documentStart));
    parts.Document = PercentDecode(rest.substr(documentStart));
    // The test runs on the decoded directory, so a "~" written as a percent escape also counts.
    if (parts.Directory.starts_with("/~")) {
        const std::size_t end = parts.Directory.find('/', 1);
        parts.UserDir = parts.Directory.substr(0, end);
        parts.Directory.erase(0, end == std::string::npos ? parts.Directory.size() : end);
    }
    parts.Extension = extensionOf(parts.Document);
    return parts;
}

} // namespace velmora::webdav
