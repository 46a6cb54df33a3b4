/*
 * Locks and unlocks one remote resource from a comma-separated lock text. SetLock finds the
 * resource in the current listing and resolves its href to a server path. It then either sends
 * UNLOCK with the held token, or builds a lockinfo XML body and sends LOCK with a Timeout header
 * and, for collections, a Depth header. After a LOCK succeeds, the token is read from the answer,
 * stored in the resource's lock entry and passed to KeepLock. After an UNLOCK, the entry is
 * cleared and ForgetLocks is called. LockItem and UnlockItem only build lock texts for SetLock.
 */
#include "core/comma_text.hpp"
#include "webdav/model/dav_href.hpp"
#include "webdav/model/dav_url.hpp"
#include "webdav/requests/dav_client.hpp"

#include <charconv>

namespace velmora::webdav {

namespace {

// Lock time used when the lock text has no valid second field; it is sent as the Second- value of
// the Timeout header.
constexpr std::int64_t kInfiniteLock = 410000000;

// Parses fields[index] as a base-10 integer. An index past the end, an empty field, a leading
// space or plus sign, trailing characters or an out-of-range value all give nullopt; "30" gives
// 30, while "30s" gives nullopt.
std::optional<std::int64_t> WholeNumber(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size())
        return std::nullopt;
    std::int64_t value = 0;
    const std::string& text = fields[index];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring end to reach the end of the text rejects partial parses such as "12abc".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A lock token may travel in a header: visible text without the angle brackets that enclose it.
bool IsUsableToken(std::string_view token) {
    return !token.empty() && IsSafeHeaderValue(token) && token.find_first_of("<>") == std::string_view::npos;
}

// Scope and type are inserted as element names without escaping, so SetLock passes entries of the
// name tables; only owner is XML-escaped.
std::string LockBody(std::string_view scope, std::string_view type, std::string_view owner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<D:lockinfo xmlns:D=\"DAV:\">\r\n  "
           "<D:lockscope>\r\n    <D:" +
           std::string(scope) + "/>\r\n    </D:lockscope>\r\n  <D:locktype>\r\n    <D:" + std::string(type) +
           "/>\r\n    </D:locktype>\r\n  <D:owner>" + XmlEscape(owner) + "</D:owner>\r\n</D:lockinfo>";
}

// The token of a LOCK answer: its Lock-Token header, else the locktoken href of the body.
std::string TokenOfAnswer(const THttpResponse& response, TIEDXMLReader& reader) {
    // The first Lock-Token header with a '<' before a later '>' wins; "Lock-Token: <abc>" yields
    // "abc".
    for (const std::string& line : response.HeaderLines) {
        // A size above 11 skips a header name with no value after it; the name match ignores case.
        if (line.size() > 11 && SameTextIgnoringCase(line.substr(0, 11), "Lock-Token:")) {
            std::string token = line.substr(11);
            const std::size_t open = token.find('<');
            const std::size_t close = token.rfind('>');
            if (open != std::string::npos && close != std::string::npos && close > open)
                return token.substr(open + 1, close - open - 1);
        }
    }
    // Reached only when no header gave a token: the body is parsed and the href under its
    // locktoken element is used, else an empty string.
    reader.SetText(response.Body);
    reader.Parse();
    const TIEDXMLNode* lockToken = TIEDXMLReader::Find(&reader.Root(), "locktoken", 64);
    const TIEDXMLNode* href = TIEDXMLReader::Find(lockToken, "href", 2);
    return href != nullptr ? href->Value : std::string();
}

} // namespace

// Lock text fields: 0 selects the action (non-zero unlocks, zero locks), 1 the lock time in
// seconds, 2 the scope index, 3 the type index, 4 the owner. Fields 1 to 4 are read only when
// locking.
TDavResult TWebDav::SetLock(std::string_view name, std::string_view lockText) {
    const TResource* found = nullptr;
    // A failed lookup is returned unchanged; a lookup that succeeds without a match becomes
    // not-found.
    if (TDavResult lookup = FindResource(name, found); !lookup.Ok)
        return lookup;
    if (found == nullptr)
        return TDavResult::Failure(kDavErrNotFound, "Resource " + std::string(name) + " not found");
    // The lock entry is written on the stored list item, reached through ListIndex, because
    // FindResource hands back a const pointer.
    TResource& resource = *resources_.Item(found->ListIndex);
    const std::vector<std::string> fields = core::splitCommaText(lockText);
    const std::optional<std::int64_t> job = WholeNumber(fields, 0);
    // A missing or non-numeric first field refuses the call before any request is sent.
    if (!job)
        return TDavResult::Failure(kDavErrRefused, "Lock text without a job: " + std::string(lockText));
    if (VerboseLevel == TVerboseLevel::vlMax)
        Info(kInfoTrace, "LOCK / UNLOCK: " + std::string(name) + " TO " + std::string(lockText));

    // The object as the server spells it, never another origin.
    std::optional<std::string> path =
        ResolveHref(resource.Href, Secure, Host, Port, DirectoryPrefix(CurrentDir));
    if (!path)
        return TDavResult::Failure(kDavErrRefused, "Lock refused for the href " + resource.Href);
    const bool collection = IsCollection(resource);
    // Collections get a trailing slash so the LOCK or UNLOCK URL names the collection itself.
    if (collection && path->back() != '/')
        path->push_back('/');
    const std::string url = EncodeUrl(BaseURL(), *path);

    if (*job != 0) {
        // The client's own lock first: the listing may not report it, or report another's.
        std::string token = HeldLockToken(url);
        // Falls back to the token remembered on the listed resource when HeldLockToken has none
        // for this URL.
        if (token.empty())
            token = resource.LockEntry.LockToken;
        if (!IsUsableToken(token))
            return TDavResult::Failure(kDavErrRefused, "No usable lock token for " + std::string(name));
        Outcome outcome = Send(THttpRequestKind::Unlock, url, {"Lock-Token: <" + token + ">"});
        XMLData = std::move(outcome.Text);
        if (Events.OnXMLData)
            Events.OnXMLData(THttpRequestKind::Unlock);
        // A transport failure keeps its own result; an answer with any other status is reported
        // with that status as the error code.
        if (!CheckCode(THttpRequestKind::Unlock, {200, 204}))
            return outcome.Result.Ok
                       ? TDavResult::Failure(lastStatus_, "UNLOCK answered " + std::to_string(lastStatus_))
                       : outcome.Result;
        // The local entry is reset only after the server confirmed the UNLOCK.
        resource.LockEntry = TLockEntry{};
        ForgetLocks(url, false);
        if (Events.OnFileChmod)
            Events.OnFileChmod("UNLOCK: " + std::string(name));
        return TDavResult::Success();
    }

    // Missing or non-numeric fields take defaults: the text "0" alone locks for kInfiniteLock
    // seconds with kLockScopeExclusive, kLockTypeWrite and owner "Default".
    const std::int64_t lockTime = WholeNumber(fields, 1).value_or(kInfiniteLock);
    const std::int64_t scope = WholeNumber(fields, 2).value_or(kLockScopeExclusive);
    const std::int64_t type = WholeNumber(fields, 3).value_or(kLockTypeWrite);
    const std::string owner = fields.size() > 4 ? fields[4] : "Default";
    // Non-positive times, and scope or type values outside their tables, are refused before they
    // index kLockScopeNames and kLockTypeNames.
    if (lockTime <= 0 || scope < 0 || scope >= static_cast<std::int64_t>(kLockScopeNames.size()) ||
        type < 0 || type > kLockTypeWrite)
        return TDavResult::Failure(kDavErrRefused, "Lock text refused: " + std::string(lockText));
    // LockTime is stored even if the LOCK then fails; LockItem reuses it as the time of the next
    // lock.
    LockTime = lockTime;
    THttpRequest request;
    request.Body = LockBody(kLockScopeNames[static_cast<std::size_t>(scope)],
                            kLockTypeNames[static_cast<std::size_t>(type)], owner);
    request.HasBody = true;
    // The Timeout header offers an infinite lock first and the numeric time as a second choice for
    // the server.
    std::vector<std::string> extra = {"Timeout: Infinite, Second-" + std::to_string(lockTime)};
    if (collection)
        extra.push_back("Depth: infinity");
    extra.push_back("Content-Length: " + std::to_string(request.Body.size()));
    Outcome outcome = Send(THttpRequestKind::Lock, url, extra, std::move(request));
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Lock);
    if (!CheckCode(THttpRequestKind::Lock, {200, 201}))
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, "LOCK answered " + std::to_string(lastStatus_))
                   : outcome.Result;
    // A LOCK whose answer carries no usable token still succeeds, but leaves LockToken empty and
    // registers nothing with KeepLock.
    const std::string token = TokenOfAnswer(outcome.Response, reader_);
    resource.LockEntry.LockType = static_cast<std::uint8_t>(type);
    resource.LockEntry.LockScope = static_cast<std::uint8_t>(scope);
    resource.LockEntry.Owner = owner;
    resource.LockEntry.Depth = collection ? "infinity" : "0";
    resource.LockEntry.Timeout = "Second-" + std::to_string(lockTime);
    // A token that could not travel back in a header is not kept.
    resource.LockEntry.LockToken = IsUsableToken(token) ? token : std::string();
    if (!resource.LockEntry.LockToken.empty())
        KeepLock(url, token);
    if (Events.OnFileChmod)
        Events.OnFileChmod("LOCK: " + std::string(name) + " " + std::string(lockText));
    return TDavResult::Success();
}

// Builds "0,<LockTime>,<scope>,<type>,<user>"; the arguments arrive type first but land in fields
// 3 and 2.
TDavResult TWebDav::LockItem(std::string_view name, int typeIndex, int scopeIndex) {
    return SetLock(name, core::joinCommaText({"0", std::to_string(LockTime), std::to_string(scopeIndex),
                                              std::to_string(typeIndex), Http.User}));
}

TDavResult TWebDav::UnlockItem(std::string_view name) {
    // The leading 1 selects UNLOCK; the zeros after it are never read on that path.
    return SetLock(name, "1,0,0,0,0");
}

} // namespace velmora::webdav
