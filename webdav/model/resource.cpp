/*
 * Turns a WebDAV multistatus answer into owned TResource records and renders each one as a listing
 * line. ReadMultistatus parses a body and passes the tree to AddResourcesFromMultistatus. For
 * every response element with a non-empty href, that builds a resource, and FillFromResponse reads
 * the status and the properties of its 2xx propstats through readProperty. DeriveNames then splits
 * the href and derives Path and Name, and the resource is dropped when it refuses. TResourceList
 * numbers resources by ListIndex in order of addition. ListingLine later writes the collected
 * fields as one quoted line.
 */
#include "webdav/model/resource.hpp"

#include "core/dates.hpp"
#include "webdav/model/dav_dates.hpp"
#include "webdav/model/url_parts.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace velmora::webdav {

namespace {

// All-blank or empty text gives an empty view; otherwise first <= last, so the length is at least
// one.
std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view blanks = "\t\n\r ";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A decimal whole number with an optional sign, nothing else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // std::from_chars takes a leading "-" but not "+", so "+" is stripped by hand. "+-5" must be
    // refused here, since "-5" alone would then parse.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-'))
            return std::nullopt;
    }
    std::int64_t value = 0;
    // Leading or trailing blanks, any other trailing text and values beyond int64 all fail: " 12",
    // "12 " and "9e3" give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Unreadable or out-of-int values give 0, so an ishidden or iscollection that cannot be read
// counts as reported false, not as -1.
int smallWholeNumber(std::string_view text) {
    const std::optional<std::int64_t> value = wholeNumber(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(*value);
}

// A missing or unconvertible date gives day 0.0, not kDateNotReported, so a sent but unreadable
// date differs from one never sent.
double localDate(std::optional<std::int64_t> unixSeconds) {
    if (!unixSeconds)
        return 0.0;
    return LocalDayNumber(*unixSeconds).value_or(0.0);
}

bool isNamed(const TIEDXMLNode& node, std::string_view name) {
    return SameTextIgnoringCase(node.Name, name);
}

// Only direct children are searched, compared by SameTextIgnoringCase; the first match wins.
const TIEDXMLNode* firstChildNamed(const TIEDXMLNode& node, std::string_view name) {
    const TIEDXMLNodes& children = node.Children();
    for (std::size_t index = 0; index < children.Count(); ++index)
        if (isNamed(*children.Item(index), name))
            return children.Item(index);
    return nullptr;
}

std::string hrefInside(const TIEDXMLNode& node) {
    const TIEDXMLNode* href = firstChildNamed(node, "HREF");
    return href != nullptr ? href->Value : std::string();
}

// Only the activelock that Find returns is read; its parts overwrite the entry in document order.
void readLockDiscovery(TLockEntry& entry, const TIEDXMLNode& lockDiscovery) {
    const TIEDXMLNode* activeLock = TIEDXMLReader::Find(&lockDiscovery, "ACTIVELOCK", 8);
    if (activeLock == nullptr)
        return;
    const TIEDXMLNodes& parts = activeLock->Children();
    for (std::size_t index = 0; index < parts.Count(); ++index) {
        const TIEDXMLNode& part = *parts.Item(index);
        if (isNamed(part, "locktype")) {
            // Write is tested before read, so a locktype holding both is taken as write.
            if (TIEDXMLReader::Find(&part, "WRITE", 2, kFindSkipSelf) != nullptr)
                entry.LockType = kLockTypeWrite;
            else if (TIEDXMLReader::Find(&part, "READ", 2, kFindSkipSelf) != nullptr)
                entry.LockType = kLockTypeRead;
        } else if (isNamed(part, "lockscope")) {
            // Only exclusive is ever set; anything else leaves the shared default.
            if (TIEDXMLReader::Find(&part, "EXCLUSIVE", 2, kFindSkipSelf) != nullptr)
                entry.LockScope = kLockScopeExclusive;
        } else if (isNamed(part, "locktoken")) {
            const TIEDXMLNode* href = TIEDXMLReader::Find(&part, "HREF", 2, kFindSkipSelf);
            entry.LockToken = href != nullptr ? href->Value : std::string();
        } else if (isNamed(part, "owner")) {
            // Example: owner text "me" with one child "a" whose value is "b" gives "me\na=b".
            entry.Owner = part.Value;
            const TIEDXMLNodes& ownerParts = part.Children();
            for (std::size_t ownerIndex = 0; ownerIndex < ownerParts.Count(); ++ownerIndex) {
                const TIEDXMLNode& ownerPart = *ownerParts.Item(ownerIndex);
                entry.Owner += "\n" + ownerPart.Name + "=" + ownerPart.Value;
            }
        } else if (isNamed(part, "depth")) {
            entry.Depth = part.Value;
        } else if (isNamed(part, "timeout")) {
            entry.Timeout = part.Value;
        }
    }
}

// Properties are told apart by element name; unknown ones are ignored, and a repeated one
// overwrites the earlier value. Order matters for IsCollection, because resourcetype only ever
// sets 1 and a later iscollection replaces it.
void readProperty(TResource& resource, const TIEDXMLNode& property) {
    const std::string& value = property.Value;
    if (isNamed(property, "getcontentlength")) {
        // An unreadable length becomes 0, so ListingLine shows "0" rather than the "4096" of an
        // unreported one.
        resource.ContentLength = wholeNumber(value).value_or(0);
    } else if (isNamed(property, "displayname")) {
        resource.DisplayName = value;
    } else if (isNamed(property, "getetag")) {
        resource.ETag = value;
    } else if (isNamed(property, "ishidden")) {
        resource.IsHidden = smallWholeNumber(value);
    } else if (isNamed(property, "iscollection")) {
        resource.IsCollection = smallWholeNumber(value);
    } else if (isNamed(property, "getcontenttype")) {
        resource.ContentType = value;
    } else if (isNamed(property, "getlastmodified")) {
        resource.LastModified = localDate(ParseHttpDate(value));
    } else if (isNamed(property, "creationdate")) {
        resource.CreationDate = localDate(ParseIsoDateTime(value));
    } else if (isNamed(property, "lockdiscovery")) {
        readLockDiscovery(resource.LockEntry, property);
    } else if (isNamed(property, "version-name")) {
        resource.VersionName = value;
    } else if (isNamed(property, "creator-displayname")) {
        resource.CreatorDisplayName = value;
    } else if (isNamed(property, "baseline-relative-path")) {
        resource.BaselineRelativePath = value;
    } else if (isNamed(property, "repository-uuid")) {
        resource.RepositoryUuid = value;
    } else if (isNamed(property, "version-controlled-configuration")) {
        resource.VersionControlledConfiguration = hrefInside(property);
    } else if (isNamed(property, "checked-in")) {
        resource.CheckedIn = hrefInside(property);
    } else if (isNamed(property, "checked-out")) {
        resource.CheckedOut = hrefInside(property);
    } else if (isNamed(property, "md5-checksum")) {
        resource.Md5Checksum = value;
    } else if (isNamed(property, "comment")) {
        resource.Comment = value;
    } else if (isNamed(property, "auto-version")) {
        // Only the name of the first child element is kept; its text is not.
        const TIEDXMLNode* kind = property.Children().Item(0);
        resource.AutoVersion = kind != nullptr ? kind->Name : std::string();
    } else if (isNamed(property, "resourcetype")) {
        if (TIEDXMLReader::Find(&property, "COLLECTION", 2) != nullptr)
            resource.IsCollection = 1;
    }
}

// The propstat elements of a response in document order, looked for as deep as its status
// (a propstat inside a propstat is not one).
std::vector<const TIEDXMLNode*> propstatsOf(const TIEDXMLNode& response) {
    // Uses an explicit stack instead of recursion. Children are pushed last to first, so pops come
    // in document order. A propstat is collected without being descended into, and nodes at level
    // 8 (the response itself is 1) are not expanded.
    constexpr int searchDepth = 8;
    std::vector<const TIEDXMLNode*> propstats;
    std::vector<std::pair<const TIEDXMLNode*, int>> pending{{&response, 1}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (isNamed(*node, "PROPSTAT")) {
            propstats.push_back(node);
            continue;
        }
        if (level >= searchDepth)
            continue;
        const TIEDXMLNodes& children = node->Children();
        for (std::size_t index = children.Count(); index > 0; --index)
            pending.emplace_back(children.Item(index - 1), level + 1);
    }
    return propstats;
}

// Example: " \dav\x " gives "/dav/x/", and an empty directory gives "/".
std::string currentDirectoryPrefix(std::string_view currentDirectory) {
    std::string prefix(trimBlanks(currentDirectory));
    for (char& c : prefix)
        if (c == '\\')
            c = '/';
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    return prefix;
}

std::string listingDate(double dayNumber) {
    return core::formatDayNumber(dayNumber, "dd/mm/yy hh:nn");
}

// Quotes are doubled as in CSV: the field a"b is appended as ` "a""b"`.
void appendQuoted(std::string& line, std::string_view field) {
    line += " \"";
    for (const char c : field) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

} // namespace

TResource& TResourceList::Add(std::string href) {
    auto resource = std::make_unique<TResource>();
    resource->Href = std::move(href);
    return Add(std::move(resource));
}

// ListIndex is the size before the push, so it equals the position; after Clear, numbering starts
// again at 0.
TResource& TResourceList::Add(std::unique_ptr<TResource> resource) {
    resource->ListIndex = resources_.size();
    resources_.push_back(std::move(resource));
    return *resources_.back();
}

const TResource* TResourceList::Item(std::size_t index) const {
    return index < resources_.size() ? resources_[index].get() : nullptr;
}

TResource* TResourceList::Item(std::size_t index) {
    return index < resources_.size() ? resources_[index].get() : nullptr;
}

std::string_view TResourceList::Text(std::size_t index) const {
    return index < resources_.size() ? std::string_view(resources_[index]->Href) : std::string_view();
}

TResource& AddResource(TResourceList& list, std::string href) {
    return list.Add(std::move(href));
}

// Example: "HTTP/1.1 207 Multi-Status" gives rest "207 Multi-Status" after the blanks, then code
// "207", then 207. "HTTP/1.1" with nothing after it gives -1.
int StatusCodeOf(std::string_view statusLine) {
    const std::string_view line = trimBlanks(statusLine);
    if (!line.starts_with("HTTP/"))
        return -1;
    const std::size_t versionEnd = line.find_first_of("\t ");
    if (versionEnd == std::string_view::npos)
        return -1;
    // The line is trimmed, so something follows the blanks after the version.
    std::string_view rest = line.substr(versionEnd);
    rest.remove_prefix(rest.find_first_not_of("\t "));
    const std::string_view code = rest.substr(0, 3);
    if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    // A fourth character must be a blank, so "HTTP/1.1 2070" and "HTTP/1.1 200OK" give -1.
    if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t')
        return -1;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

void FillFromResponse(TResource& resource, const TIEDXMLNode& response) {
    if (const TIEDXMLNode* status = TIEDXMLReader::Find(&response, "STATUS", 8)) {
        resource.Status = status->Value;
        resource.StatusCode = StatusCodeOf(resource.Status);
    }
    for (const TIEDXMLNode* propstat : propstatsOf(response)) {
        const TIEDXMLNode* status = firstChildNamed(*propstat, "STATUS");
        // A propstat without its own status takes the response-level code. With neither, the code
        // is -1 and the propstat is skipped.
        const int code = status != nullptr ? StatusCodeOf(status->Value) : resource.StatusCode;
        // Non-2xx propstats, such as a 404 listing the properties the server lacks, contribute
        // nothing.
        if (code < 200 || code > 299)
            continue;
        const TIEDXMLNode* prop = TIEDXMLReader::Find(propstat, "PROP", 4);
        if (prop == nullptr)
            continue;
        const TIEDXMLNodes& properties = prop->Children();
        for (std::size_t index = 0; index < properties.Count(); ++index)
            readProperty(resource, *properties.Item(index));
    }
}

// A host is foreign only when the href names one that is neither the request's host nor
// "localhost". Its Path then keeps scheme, host and explicit port, so it cannot pass for a local
// path. Otherwise Name is cut after the first occurrence of the directory prefix. Example: Path
// "/dav/a/b.txt" with directory "/dav/a" gives prefix "/dav/a/" and Name "b.txt".
bool DeriveNames(TResource& resource, std::string_view requestUrl, std::string_view currentDirectory) {
    UrlParts parts = SplitUrl(resource.Href);
    const std::string requestHost = SplitUrl(requestUrl).Host;
    resource.ForeignHost = !parts.Host.empty() && !SameTextIgnoringCase(parts.Host, requestHost) &&
                           !SameTextIgnoringCase(parts.Host, "localhost");
    if (resource.ForeignHost) {
        const std::string port = parts.Port.empty() ? std::string() : ":" + parts.Port;
        resource.Path = parts.Protocol + parts.Host + port + parts.UserDir + parts.Directory + parts.Document;
        resource.Name = resource.Path;
    } else {
        resource.Path = parts.UserDir + parts.Directory + parts.Document;
        resource.Name = resource.Path;
        const std::string prefix = currentDirectoryPrefix(currentDirectory);
        if (const std::size_t found = resource.Name.find(prefix); found != std::string::npos)
            resource.Name.erase(0, found + prefix.size());
    }
    // "/dav/a/sub/" thus gives "sub", and the listed directory itself ("/dav/a/") gives an empty
    // name, which becomes "..".
    if (!resource.Name.empty() && (resource.Name.back() == '/' || resource.Name.back() == '\\'))
        resource.Name.pop_back();
    if (resource.Name.empty())
        resource.Name = "..";

    // The parts are moved out only after Path and Name have been built from them.
    resource.Protocol = std::move(parts.Protocol);
    resource.Host = std::move(parts.Host);
    resource.Port = std::move(parts.Port);
    resource.DefaultPort = std::move(parts.DefaultPort);
    resource.UserName = std::move(parts.UserName);
    resource.Password = std::move(parts.Password);
    resource.UserDir = std::move(parts.UserDir);
    resource.Directory = std::move(parts.Directory);
    resource.Document = std::move(parts.Document);
    resource.Extension = std::move(parts.Extension);
    resource.Query = std::move(parts.Query);
    resource.Anchor = std::move(parts.Anchor);
    return resource.Path.find_first_of("\r\n") == std::string::npos &&
           resource.Name.find_first_of("\r\n") == std::string::npos;
}

// A reported flag wins. Otherwise the content type is upper-cased in ASCII and searched, so
// "httpd/unix-directory" counts as a collection.
bool IsCollection(const TResource& resource) {
    if (resource.IsCollection != -1)
        return resource.IsCollection != 0;
    std::string upper = resource.ContentType;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    return upper.find("-DIRECTORY") != std::string::npos;
}

std::string ListingLine(const TResource& resource) {
    const TLockEntry& lock = resource.LockEntry;
    // An unreported length (-1) is shown as "4096".
    const std::string size = resource.ContentLength < 0 ? "4096" : std::to_string(resource.ContentLength);
    // Parameters are dropped: "text/html; charset=utf-8" gives "text/html".
    const std::string_view contentType =
        std::string_view(resource.ContentType).substr(0, resource.ContentType.find(';'));
    const std::string_view name =
        resource.Name == "." ? std::string_view("..") : std::string_view(resource.Name);
    // Out-of-range lock values give an empty field, as kLockTypeNone does through its empty name.
    const std::string_view lockType =
        lock.LockType < kLockTypeNames.size() ? kLockTypeNames[lock.LockType] : "";
    const std::string_view lockScope =
        lock.LockScope < kLockScopeNames.size() ? kLockScopeNames[lock.LockScope] : "";
    const std::string modified = listingDate(resource.LastModified);
    const std::string created = listingDate(resource.CreationDate);

    // Fields are positional, so inserting or moving one shifts every later field of the line.
    const std::string_view fields[] = {
        "2",
        contentType,
        "600",
        size,
        name,
        modified,
        resource.Path,
        lock.Owner,
        resource.Status,
        created,
        resource.Href,
        lockType,
        lockScope,
        lock.LockToken,
        lock.Depth,
        lock.Timeout,
        resource.VersionName,
        resource.CreatorDisplayName,
        resource.BaselineRelativePath,
        resource.RepositoryUuid,
        resource.VersionControlledConfiguration,
        resource.CheckedIn,
        resource.CheckedOut,
        resource.Md5Checksum,
        resource.AutoVersion,
        resource.Comment,
    };
    std::string line = IsCollection(resource) ? "drwxr--r--" : "-rwxr--r--";
    for (const std::string_view field : fields)
        appendQuoted(line, field);
    return line;
}

std::size_t AddResourcesFromMultistatus(TResourceList& list, const TIEDXMLNode& root,
                                        std::string_view requestUrl, std::string_view currentDirectory) {
    const TIEDXMLNode* multistatus = TIEDXMLReader::Find(&root, "MULTISTATUS", 10, kFindContains);
    if (multistatus == nullptr)
        return 0;
    std::size_t added = 0;
    const TIEDXMLNodes& responses = multistatus->Children();
    for (std::size_t index = 0; index < responses.Count(); ++index) {
        const TIEDXMLNode& response = *responses.Item(index);
        if (!isNamed(response, "RESPONSE"))
            continue;
        // An empty href names nothing; it is also what a body cut inside the href leaves.
        const TIEDXMLNode* href = TIEDXMLReader::Find(&response, "HREF", 10, kFindContains);
        if (href == nullptr || href->Value.empty())
            continue;
        // The resource is filled before it is added, so one that DeriveNames refuses takes no slot
        // and no ListIndex.
        auto resource = std::make_unique<TResource>();
        resource->Href = href->Value;
        FillFromResponse(*resource, response);
        if (!DeriveNames(*resource, requestUrl, currentDirectory))
            continue;
        list.Add(std::move(resource));
        ++added;
    }
    return added;
}

// Parse's result is not consulted; the list grows by whatever responses the reader's tree holds
// afterwards.
std::size_t ReadMultistatus(TIEDXMLReader& reader, std::string_view body, TResourceList& list,
                            std::string_view requestUrl, std::string_view currentDirectory) {
    reader.SetText(body);
    reader.Parse();
    return AddResourcesFromMultistatus(list, reader.Root(), requestUrl, currentDirectory);
}

} // namespace velmora::webdav
