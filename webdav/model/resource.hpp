#pragma once

#include "webdav/model/xml_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webdav {

// Names of the lock kinds, indexed by TLockEntry::LockType and LockScope; the lock type 2
// ("no lock reported") has an empty name.
inline constexpr std::array<std::string_view, 3> kLockTypeNames = {"read", "write", ""};
inline constexpr std::array<std::string_view, 2> kLockScopeNames = {"shared", "exclusive"};

inline constexpr std::uint8_t kLockTypeRead = 0;
inline constexpr std::uint8_t kLockTypeWrite = 1;
inline constexpr std::uint8_t kLockTypeNone = 2;
inline constexpr std::uint8_t kLockScopeShared = 0;
inline constexpr std::uint8_t kLockScopeExclusive = 1;

// The first active lock of a resource.
struct TLockEntry {
    std::uint8_t LockType = kLockTypeNone;
    std::uint8_t LockScope = kLockScopeShared;
    // The owner's own text, then LF + name + "=" + value for each element inside it.
    std::string Owner;
    std::string LockToken;
    std::string Depth;
    std::string Timeout;
};

// A day number (days since 1899-12-30, local time) of a date that the server did not report.
inline constexpr double kDateNotReported = -1.0;

// One remote object as one "response" element of a multistatus answer describes it.
struct TResource {
    std::string Href; // as received
    std::string Path; // decoded path of the object
    std::string Name; // relative to the current directory; ".." for the directory itself
    bool ForeignHost = false;

    // Href split as a URL (see UrlParts).
    std::string Protocol;
    std::string Host;
    std::string Port;
    std::string DefaultPort;
    std::string UserName;
    std::string Password;
    std::string UserDir;
    std::string Directory;
    std::string Document;
    std::string Extension;
    std::string Query;
    std::string Anchor;

    std::string DisplayName;
    std::string ETag;
    std::string ContentType;
    std::int64_t ContentLength = -1;
    int IsHidden = -1;     // -1: not reported
    int IsCollection = -1; // -1: not reported; 1 also for a resourcetype with a collection
    double LastModified = kDateNotReported;
    double CreationDate = kDateNotReported;
    std::string Status;  // the first status line of the response, "HTTP/1.1 200 OK"
    int StatusCode = -1; // -1 when Status cannot be read

    // Versioning properties; the three references hold the text of their href.
    std::string VersionName;
    std::string CreatorDisplayName;
    std::string BaselineRelativePath;
    std::string RepositoryUuid;
    std::string VersionControlledConfiguration;
    std::string CheckedIn;
    std::string CheckedOut;
    std::string Md5Checksum;
    std::string AutoVersion; // local name of the first element inside auto-version
    std::string Comment;

    std::size_t ListIndex = 0;
    TLockEntry LockEntry;
};

// The resources of one answer, in order, each under its Href. The list owns them; references to
// resources stay valid until Clear.
class TResourceList {
public:
    // Appends a resource with this Href and its ListIndex set.
    TResource& Add(std::string href);
    // Appends `resource` with its ListIndex set.
    TResource& Add(std::unique_ptr<TResource> resource);
    void Clear() { resources_.clear(); }
    std::size_t Count() const { return resources_.size(); }
    // Empty when index >= Count().
    const TResource* Item(std::size_t index) const;
    TResource* Item(std::size_t index);
    // The entry text: the Href the resource was added with.
    std::string_view Text(std::size_t index) const;

private:
    std::vector<std::unique_ptr<TResource>> resources_;
};

// AddResource: a new resource for `href` at the end of `list`.
TResource& AddResource(TResourceList& list, std::string href);

// The status code of a status line "HTTP/1.1 207 Multi-Status"; -1 when it has none.
int StatusCodeOf(std::string_view statusLine);

// Reads the status and, from every propstat whose status is 2xx, the properties of one
// "response" element.
void FillFromResponse(TResource& resource, const TIEDXMLNode& response);

// Fills the URL parts, Path, Name and ForeignHost from Href. `requestUrl` is the URL that was
// asked (for its host); `currentDirectory` the remote directory listed, as a plain path
// ("/dav/a b/"). False when the decoded name holds CR or LF: such a resource must not be used.
bool DeriveNames(TResource& resource, std::string_view requestUrl, std::string_view currentDirectory);

// The object is a collection: IsCollection when reported, else a content type "...-directory".
bool IsCollection(const TResource& resource);

// The listing line: the mode field and 26 fields, each as a blank and the text in double quotes
// with its double quotes doubled, without a line end.
std::string ListingLine(const TResource& resource);

// Appends a resource for every "response" directly inside the multistatus element found below
// `root`, in document order; responses without an href (or with an empty one) and those
// DeriveNames refuses are skipped. Returns the number appended.
std::size_t AddResourcesFromMultistatus(TResourceList& list, const TIEDXMLNode& root,
                                        std::string_view requestUrl, std::string_view currentDirectory);

// The same for an answer body, read with `reader` (whose previous tree is replaced).
std::size_t ReadMultistatus(TIEDXMLReader& reader, std::string_view body, TResourceList& list,
                            std::string_view requestUrl, std::string_view currentDirectory);

} // namespace velmora::webdav
