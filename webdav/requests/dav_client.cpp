/*
 * Carries out TWebDav's WebDAV operations through one request path. Send refuses a busy client or
 * a refused host, builds the header lines (fixed lines, Basic authorization, cookies, the kind's
 * own group from KindLines, an If line from held locks), refuses dot segments and unsafe header
 * values, runs transport_.Perform, then records lastStatus_, takes Set-Cookie lines and turns a
 * transport error or a status of 300 or more into a failure. Each operation builds a URL from
 * BaseURL and a directory prefix, calls Send, judges lastStatus_ through CheckCode and tells the
 * outcome through Events. resources_ caches the members of the last PROPFIND answer that
 * FindResource searches first, and deletes and moves clear it; heldLocks_ keeps lock tokens that
 * later changing requests name in their If line.
 */
#include "webdav/requests/dav_client.hpp"

#include "core/replace_file.hpp"
#include "core/safe_path.hpp"
#include "webdav/model/dav_url.hpp"

#include <algorithm>
#include <unistd.h>

namespace velmora::webdav {

// A value outside the listed kinds gives an empty method.
std::string_view MethodOf(THttpRequestKind kind) {
    switch (kind) {
    case THttpRequestKind::Get:
        return "GET";
    case THttpRequestKind::Put:
        return "PUT";
    case THttpRequestKind::Close:
        return "CLOSE";
    case THttpRequestKind::Propfind:
        return "PROPFIND";
    case THttpRequestKind::Mkcol:
        return "MKCOL";
    case THttpRequestKind::Delete:
        return "DELETE";
    case THttpRequestKind::Copy:
        return "COPY";
    case THttpRequestKind::Move:
        return "MOVE";
    case THttpRequestKind::Options:
        return "OPTIONS";
    case THttpRequestKind::Lock:
        return "LOCK";
    case THttpRequestKind::Unlock:
        return "UNLOCK";
    case THttpRequestKind::Report:
        return "REPORT";
    case THttpRequestKind::Checkout:
        return "CHECKOUT";
    }
    return "";
}

namespace {

// The lines of the WebDAV group of the head by kind; `extra` stands where the operation's own
// lines go.
std::vector<std::string> KindLines(THttpRequestKind kind, const std::vector<std::string>& extra) {
    // PROPFIND puts its extra lines between the content type and "Depth: 1", so only the
    // collection and its direct members are listed; DELETE always sends "Depth: infinity". MKCOL,
    // OPTIONS and DELETE drop the extra lines. GET, PUT, CLOSE and REPORT get only the extra
    // lines; PUT's content type and length come from Send.
    std::vector<std::string> lines;
    const auto addExtra = [&] {
        lines.insert(lines.end(), extra.begin(), extra.end());
    };
    switch (kind) {
    case THttpRequestKind::Propfind:
        lines.push_back("Content-Type: text/xml; charset=\"utf-8\"");
        addExtra();
        lines.push_back("Depth: 1");
        break;
    case THttpRequestKind::Mkcol:
    case THttpRequestKind::Options:
        lines = {"Accept-Encoding: deflate", "Content-length: 0"};
        break;
    case THttpRequestKind::Delete:
        lines = {"Depth: infinity", "Accept-Encoding: deflate", "Content-length: 0"};
        break;
    case THttpRequestKind::Copy:
    case THttpRequestKind::Move:
        lines.push_back("Accept-Encoding: deflate");
        addExtra();
        break;
    case THttpRequestKind::Lock:
        lines = {"Accept-Encoding: deflate", "Content-Type: text/xml; charset=\"utf-8\""};
        addExtra();
        break;
    case THttpRequestKind::Unlock:
        lines = {"Accept-Encoding: deflate", "Content-length: 0"};
        addExtra();
        break;
    case THttpRequestKind::Checkout:
        lines.push_back("Content-Type: text/xml; charset=\"utf-8\"");
        addExtra();
        break;
    default:
        addExtra();
        break;
    }
    return lines;
}

// "a/b/c.txt" gives "c.txt"; a path ending in "/" gives an empty name.
std::string LastName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool Is2xx(int code) {
    return code >= 200 && code <= 299;
}

// Standard Base64 with "=" padding, three bytes to four digits; example "ab" gives the group
// 0x616200 and so "YWI=". The reserve is the exact output size.
std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(kDigits[(group >> 18) & 63]);
        text.push_back(kDigits[(group >> 12) & 63]);
        text.push_back(left > 1 ? kDigits[(group >> 6) & 63] : '=');
        text.push_back(left > 2 ? kDigits[group & 63] : '=');
    }
    return text;
}

// "name=value" of a Set-Cookie line, without its attributes; empty when there is none.
std::string CookieOf(std::string_view setCookieLine) {
    // Example "Set-Cookie: sid=42; Path=/" gives "sid=42". Leading blanks are skipped, and the min
    // keeps an all-blank value from going out of range.
    std::string_view value = setCookieLine.substr(setCookieLine.find(':') + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    value = value.substr(0, value.find(';'));
    return value.find('=') == std::string_view::npos ? std::string() : std::string(value);
}

} // namespace

// CR LF, a lone CR and a lone LF each become CR LF: "a\nb\r\nc\r" gives "a\r\nb\r\nc\r\n".
std::string AnswerText(std::string_view body) {
    // A lone LF grows into CR LF: room for one more byte per line keeps the text from reallocating.
    std::string text;
    text.reserve(body.size() + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r') {
            text += "\r\n";
            if (i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            text += "\r\n";
        } else {
            text.push_back(c);
        }
    }
    return text;
}

std::string TWebDav::DisplayDir() const {
    return DisplayDirOf(CurrentDir);
}

std::string TWebDav::BaseURL() const {
    return BaseUrlOf(Secure, Host, Port);
}

std::string TWebDav::CurrentURL() const {
    return PathURL(CurrentDir);
}

std::string TWebDav::PathURL(std::string_view path) const {
    return BaseURL() + NormalisedDirPath(path);
}

// Without an OnInfo handler the text is dropped.
void TWebDav::Info(int info, const std::string& text) {
    if (Events.OnInfo)
        Events.OnInfo(info, text);
}

// Shown at every verbose level but vlMin.
void TWebDav::Trace(const std::string& text) {
    if (VerboseLevel != TVerboseLevel::vlMin)
        Info(kInfoTrace, text);
}

// A failure that already counts items (from ReportMultistatusFailures) has told them one by one
// and only passes its count on; any other goes to OnItemFailed and counts as 1.
std::int64_t TWebDav::TellItem(const TDavResult& failure) {
    if (failure.ItemsFailed > 0)
        return failure.ItemsFailed;
    if (Events.OnItemFailed)
        Events.OnItemFailed(failure.Code, failure.Text);
    return 1;
}

// A status outside 0..255 never passes. OnCheckCode hears the outcome whether or not the code
// passed, so callers also call this for the event alone.
bool TWebDav::CheckCode(THttpRequestKind kind, std::initializer_list<int> codes) {
    bool passed = false;
    if (lastStatus_ >= 0 && lastStatus_ <= 255) {
        for (int code : codes)
            passed = passed || code == lastStatus_;
    }
    if (Events.OnCheckCode)
        Events.OnCheckCode(kind, lastStatus_, passed);
    return passed;
}

TWebDav::Outcome TWebDav::Send(THttpRequestKind kind, std::string url,
                               const std::vector<std::string>& extraLines, THttpRequest request,
                               std::function<void(std::int64_t)> onBodyLength) {
    Outcome outcome;
    // busy_ is set only around Perform, so a handler that starts another request during it gets
    // kDavErrBusy.
    if (busy_) {
        outcome.Result = TDavResult::Failure(kDavErrBusy, "HTTP component is busy");
        return outcome;
    }
    if (!IsSafeHost(Host)) {
        outcome.Result = TDavResult::Failure(kDavErrRefused, "Host name refused: " + Host);
        return outcome;
    }
    // The refusals above leave the previous status in place; from here a refused request leaves
    // status 0, which fails every CheckCode.
    lastStatus_ = 0;
    request.Method = MethodOf(kind);
    request.Url = std::move(url);
    // Empty lines first keep libcurl from writing its own Host, Accept and Content-Type, so ours
    // go where they belong (or, where a request has none, nowhere).
    request.Headers.push_back("Host:");
    request.Headers.push_back("Accept:");
    request.Headers.push_back("Content-Type:");
    if (!Accept.empty())
        request.Headers.push_back("Accept: " + Accept);
    if (!Connection.empty())
        request.Headers.push_back("Connection: " + Connection);
    if (kind == THttpRequestKind::Put)
        request.Headers.push_back("Content-Type: application/x-www-form-urlencoded");
    request.Headers.push_back("User-Agent: " + std::string(kUserAgent));
    // The port is added unless it is 80.
    request.Headers.push_back("Host: " + Host + (Port == 80 ? "" : ":" + std::to_string(Port)));
    if (NoCache)
        request.Headers.push_back("Pragma: no-cache");
    if (kind == THttpRequestKind::Put) {
        std::error_code error;
        // A size that cannot be read is sent as length 0.
        const auto size = std::filesystem::file_size(request.UploadFile, error);
        request.Headers.push_back("Content-Length: " + std::to_string(error ? 0 : size));
    }
    // Only when a user name is set and Basic authentication is chosen; the password is not tested.
    if (!Http.User.empty() && Http.Auth == THttpAuth::Basic)
        request.Headers.push_back("Authorization: Basic " + Base64(Http.User + ":" + Http.Password));
    const std::string cookies = CookieLine();
    if (!cookies.empty())
        request.Headers.push_back("Cookie: " + cookies);
    for (std::string& line : KindLines(kind, extraLines))
        request.Headers.push_back(std::move(line));
    // The If line follows from heldLocks_, the URL and a Destination among the extra lines; see
    // HeldLockCondition.
    if (const std::string condition = HeldLockCondition(kind, request.Url, extraLines); !condition.empty())
        request.Headers.push_back("If: " + condition);
    // Tested on the final URL, after every header line is built, so nothing is sent when it fails.
    if (HasDotSegment(request.Url)) {
        outcome.Result = TDavResult::Failure(kDavErrRefused, "Path refused: " + request.Url);
        return outcome;
    }
    // Every line is tested, including cookies and the If line, and a single refused line stops the
    // request.
    for (const std::string& line : request.Headers) {
        if (!IsSafeHeaderValue(line)) {
            outcome.Result =
                TDavResult::Failure(kDavErrRefused, "Header value refused: " + MaskedHeaderLine(line));
            return outcome;
        }
    }
    // Keeps libcurl from adding a line of its own.
    request.Headers.push_back("Expect:");

    THttpCallbacks callbacks;
    if (ReportRequest) {
        // request is captured by reference; it lives until Send returns.
        callbacks.OnSentHead = [this, &request](const std::vector<std::string>& lines) {
            Info(kInfoTrace, ">>>>>> Send headers (" + request.Method + ")");
            for (const std::string& line : lines)
                Info(kInfoTrace, line);
            Info(kInfoTrace, " ");
        };
    }
    if (ReportResponse) {
        callbacks.OnReceivedHead = [this](const std::vector<std::string>& lines) {
            Info(kInfoTrace, "<<<<<< Received headers");
            for (const std::string& line : lines)
                Info(kInfoTrace, line);
            Info(kInfoTrace, " ");
        };
    }
    if (Events.OnProgress)
        callbacks.OnProgress = [this](TWorkMode mode, std::int64_t count) {
            Events.OnProgress(mode, count);
        };
    callbacks.OnBodyLength = std::move(onBodyLength);
    callbacks.OnConnected = [this](const std::string& address) {
        Trace("Connected");
        if (VerboseLevel == TVerboseLevel::vlMax)
            Info(kInfoTrace, "Remote IP: " + address);
        if (Events.OnLoggedIn)
            Events.OnLoggedIn();
    };

    // Perform is inside the busy span; the flag drops again before any result is read.
    busy_ = true;
    outcome.Response = transport_.Perform(request, Http, callbacks);
    busy_ = false;
    // Text carries the body with CR LF line ends; Response keeps the raw bytes.
    outcome.Text = AnswerText(outcome.Response.Body);
    const THttpResponse& response = outcome.Response;
    // Without a completed answer there is no status, so lastStatus_ stays 0 and the transport's
    // error text and number make the failure.
    if (!response.Completed()) {
        lastStatus_ = 0;
        outcome.Result =
            TDavResult::Failure(kDavErrTransport, response.TransportError + " (Error #" +
                                                      std::to_string(response.TransportCode) + ")");
    } else {
        lastStatus_ = response.Status;
        TakeCookies(response);
        // 3xx, 4xx and 5xx answers fail here; a 2xx answer leaves Result as Outcome made it, and
        // callers judge it through CheckCode.
        if (response.Status >= 300)
            outcome.Result = StatusFailure(outcome);
    }
    // Called after every performed request, not after a refusal.
    if (Events.OnAnswer)
        Events.OnAnswer(kind, lastStatus_);
    return outcome;
}

namespace {

// Takes off every trailing "/", so "/" gives an empty string.
std::string WithoutTrailingSlash(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url);
}

// True when `url` is `lockUrl` or lies below it (both without a trailing "/").
bool IsSameOrBelow(const std::string& lockUrl, const std::string& url) {
    // The byte after the prefix must be "/", so "/a" covers "/a/b" but not "/ab".
    return url == lockUrl ||
           (url.size() > lockUrl.size() && url.starts_with(lockUrl) && url[lockUrl.size()] == '/');
}

} // namespace

std::string TWebDav::HeldLockCondition(THttpRequestKind kind, const std::string& url,
                                       const std::vector<std::string>& extraLines) const {
    if (heldLocks_.empty())
        return {};
    // The objects the request changes: the target itself unless it is only copied from, the
    // destination of a copy or move, and for a delete or move everything below the target.
    std::vector<std::string> changed;
    const bool writesTarget = kind == THttpRequestKind::Put || kind == THttpRequestKind::Mkcol ||
                              kind == THttpRequestKind::Delete || kind == THttpRequestKind::Move;
    if (writesTarget)
        changed.push_back(WithoutTrailingSlash(url));
    if (kind == THttpRequestKind::Move || kind == THttpRequestKind::Copy) {
        // "Destination: " has 13 characters, so substr(13) is the URL alone.
        for (const std::string& line : extraLines)
            if (line.starts_with("Destination: "))
                changed.push_back(WithoutTrailingSlash(line.substr(13)));
    }
    const bool removesTree = kind == THttpRequestKind::Delete || kind == THttpRequestKind::Move;
    const std::string target = WithoutTrailingSlash(url);
    // Each token is tagged with the object it locks: servers then hold that lock alone to it, and a
    // collection the request also checks (the parent of a deleted file) is not held to a token.
    std::string condition;
    for (const THeldLock& lock : heldLocks_) {
        const std::string locked = WithoutTrailingSlash(lock.Url);
        // A lock on the object or on a collection above it covers it.
        bool needed = std::any_of(changed.begin(), changed.end(), [&locked](const std::string& object) {
            return IsSameOrBelow(locked, object);
        });
        needed = needed || (removesTree && IsSameOrBelow(target, locked));
        if (needed)
            condition += (condition.empty() ? "<" : " <") + lock.Url + "> (<" + lock.Token + ">)";
    }
    return condition;
}

// Exact text match after trailing slashes are taken off; empty when no lock is kept for that URL.
std::string TWebDav::HeldLockToken(const std::string& url) const {
    const std::string object = WithoutTrailingSlash(url);
    for (const THeldLock& lock : heldLocks_)
        if (WithoutTrailingSlash(lock.Url) == object)
            return lock.Token;
    return {};
}

// Any token kept for the same object is dropped first, so each object holds at most one.
void TWebDav::KeepLock(const std::string& url, const std::string& token) {
    ForgetLocks(url, false);
    heldLocks_.push_back({url, token});
}

// With below, the lock on the object and all locks under it go; the match is textual, so url must
// be spelled as the kept lock URLs are.
void TWebDav::ForgetLocks(const std::string& url, bool below) {
    const std::string object = WithoutTrailingSlash(url);
    std::erase_if(heldLocks_, [&object, below](const THeldLock& lock) {
        const std::string locked = WithoutTrailingSlash(lock.Url);
        return below ? IsSameOrBelow(object, locked) : locked == object;
    });
}

// The fixed Cookie text comes first, then each accepted cookie, joined by "; ".
std::string TWebDav::CookieLine() const {
    std::string line = Cookie;
    for (const auto& [name, cookie] : acceptedCookies_)
        line += (line.empty() ? "" : "; ") + cookie;
    return line;
}

// The header name is matched ignoring case; a later cookie with the same name replaces the earlier
// one. Cookies are kept only with AcceptCookies and a value that passes IsSafeHeaderValue.
void TWebDav::TakeCookies(const THttpResponse& response) {
    for (const std::string& line : response.HeaderLines) {
        if (line.size() < 11 || !SameTextIgnoringCase(line.substr(0, 11), "Set-Cookie:"))
            continue;
        const std::string cookie = CookieOf(line);
        if (cookie.empty())
            continue;
        const std::string name = cookie.substr(0, cookie.find('='));
        // The value is a secret of the session: only the name is shown.
        Info(kInfoTrace, "Cookie: " + name);
        if (AcceptCookies && IsSafeHeaderValue(cookie))
            acceptedCookies_[name] = cookie;
    }
}

// Example: a 301 with a Location gives its reason text plus " (Location: ...)"; without a reason,
// "HTTP status 301". The status becomes the failure code.
TDavResult TWebDav::StatusFailure(const Outcome& outcome) {
    const THttpResponse& response = outcome.Response;
    std::string text =
        response.Reason.empty() ? "HTTP status " + std::to_string(response.Status) : response.Reason;
    if (response.Status < 400 && !response.Location.empty())
        text += " (Location: " + response.Location + ")";
    return TDavResult::Failure(response.Status, text);
}

// Each member answer outside 2xx goes to TellItem. The count rides in ItemsFailed, so TellItem in
// EachName adds it without telling the items again.
TDavResult TWebDav::ReportMultistatusFailures(const Outcome& outcome, std::string_view requestUrl) {
    TResourceList answers;
    ReadMultistatus(reader_, outcome.Response.Body, answers, requestUrl, DisplayDirOf(CurrentDir));
    std::int64_t failures = 0;
    for (std::size_t i = 0; i < answers.Count(); ++i) {
        const TResource& answer = *answers.Item(i);
        if (!Is2xx(answer.StatusCode))
            failures += TellItem(TDavResult::Failure(answer.StatusCode, answer.Href + ": " + answer.Status));
    }
    return TDavResult::Failure(207, "Multi-Status: " + std::to_string(failures) + " objects failed",
                               failures);
}

// keepAnswer (ListDir) keeps the answer text and on failure puts CurrentDir back to previousDir_.
// Success makes previousDir_ this directory, so a later failed listing returns to the last one
// that listed.
TDavResult TWebDav::Listing(bool keepAnswer) {
    const std::string url = CurrentURL();
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(kPropfindBody.size())};
    THttpRequest request;
    request.Body = kPropfindBody;
    request.HasBody = true;
    Outcome outcome = Send(THttpRequestKind::Propfind, EncodeUrl(BaseURL(), DirectoryPrefix(CurrentDir)),
                           extra, std::move(request));
    if (keepAnswer) {
        XMLData = std::move(outcome.Text);
        if (Events.OnXMLData)
            Events.OnXMLData(THttpRequestKind::Propfind);
    }
    TDavResult result = outcome.Result;
    // Only 207 counts; a 200 from a server that does not list is a failure too.
    if (CheckCode(THttpRequestKind::Propfind, {207})) {
        previousDir_ = DisplayDir();
        resources_.Clear();
        ReadMultistatus(reader_, outcome.Response.Body, resources_, url, DirectoryPrefix(CurrentDir));
        for (std::size_t i = 0; i < resources_.Count(); ++i)
            Info(kInfoListing, ListingLine(*resources_.Item(i)));
        result = TDavResult::Success();
    } else {
        if (keepAnswer) {
            CurrentDir = previousDir_;
            if (Events.OnRevertDir)
                Events.OnRevertDir(DisplayDir());
        }
        // The request itself went through, so the unexpected status becomes the failure.
        if (result.Ok)
            result = TDavResult::Failure(lastStatus_, "Listing answered " + std::to_string(lastStatus_));
    }
    if (Events.OnListingDone)
        Events.OnListingDone();
    return result;
}

TDavResult TWebDav::ListDir() {
    return Listing(true);
}

TDavResult TWebDav::RefreshDir() {
    return Listing(false);
}

// Wrapping the path in "/" lets ".." match at either end too: "a/.." gives "/a/../". A path with
// such a segment, or one IsPathWithin rejects, falls back to InitialDirectory.
TDavResult TWebDav::ChangeDir(std::string_view path) {
    previousDir_ = DisplayDir();
    const bool containsDotSegment = ("/" + std::string(path) + "/").find("/../") != std::string::npos;
    CurrentDir =
        (!containsDotSegment && IsPathWithin(InitialDirectory, path)) ? std::string(path) : InitialDirectory;
    TDavResult result = ListDir();
    if (Events.OnDirectoryChanged)
        Events.OnDirectoryChanged();
    return result;
}

namespace {

// A lone "/" is kept, unlike WithoutTrailingSlash.
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// A name matches a resource by its name; an absolute path also matches the resource's own path.
bool NamesResource(const TResource& resource, std::string_view name, bool absolute) {
    if (SameTextIgnoringCase(resource.Name, name))
        return true;
    return absolute && WithoutTrailingSlashes(resource.Path) == WithoutTrailingSlashes(CollapseSlashes(name));
}

} // namespace

// The cache is searched first; on a miss it is refilled from a PROPFIND of the absolute path or
// the current directory. found points into resources_ and holds only until the list is next
// cleared. A search that finds nothing still succeeds, with found nullptr.
TDavResult TWebDav::FindResource(std::string_view name, const TResource*& found) {
    found = nullptr;
    const bool absolute = !name.empty() && name.front() == '/';
    for (std::size_t i = 0; i < resources_.Count(); ++i) {
        const TResource* resource = resources_.Item(i);
        if (NamesResource(*resource, name, absolute)) {
            found = resource;
            return TDavResult::Success();
        }
    }
    resources_.Clear();
    const std::string path = absolute ? CollapseSlashes(name) : DirectoryPrefix(CurrentDir);
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(kPropfindBody.size())};
    THttpRequest request;
    request.Body = kPropfindBody;
    request.HasBody = true;
    Outcome outcome = Send(THttpRequestKind::Propfind, EncodeUrl(BaseURL(), path), extra, std::move(request));
    Info(kInfoTrace,
         "! check object " + std::string(name) + "; Status Code = " + std::to_string(lastStatus_));
    // An answer of another success status finds nothing, and is no failure of the look-up.
    if (lastStatus_ != 207)
        return outcome.Result;
    // The members stay cached, so the next look-up in this directory needs no request.
    ReadMultistatus(reader_, outcome.Response.Body, resources_, BaseURL() + path,
                    DirectoryPrefix(CurrentDir));
    for (std::size_t i = 0; i < resources_.Count(); ++i) {
        const TResource* resource = resources_.Item(i);
        Info(kInfoListing, CurrentDir + ":   " + resource->Path + " ->" + std::string(name));
        if (found == nullptr && NamesResource(*resource, name, absolute))
            found = resource;
    }
    // An absolute path asks for one object: a server that spells it otherwise (a version
    // resource that answers with its baseline) still answers for it first.
    if (found == nullptr && absolute && resources_.Count() > 0)
        found = resources_.Item(0);
    return TDavResult::Success();
}

TDavResult TWebDav::GetObjectKind(std::string_view name, int& kind) {
    const TResource* resource = nullptr;
    TDavResult lookup = FindResource(name, resource);
    // 0 when nothing was found, 2 for a collection, 1 otherwise.
    kind = resource == nullptr ? 0 : IsCollection(*resource) ? 2 : 1;
    return lookup;
}

TDavResult TWebDav::MakeCol(std::string_view name) {
    Outcome outcome = Send(THttpRequestKind::Mkcol,
                           EncodeUrl(BaseURL(), DirectoryPrefix(CurrentDir) + std::string(name) + "/"), {});
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Mkcol);
    // Only 201 Created counts.
    if (!CheckCode(THttpRequestKind::Mkcol, {201}))
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, "MKCOL answered " + std::to_string(lastStatus_))
                   : outcome.Result;
    if (Events.OnDirectoryCreated)
        Events.OnDirectoryCreated();
    return TDavResult::Success();
}

// The resource is looked up first, so a collection gets its trailing "/" and the directory event.
TDavResult TWebDav::DeleteItem(std::string_view name) {
    const TResource* resource = nullptr;
    if (TDavResult lookup = FindResource(name, resource); !lookup.Ok)
        return lookup;
    const int kind = resource == nullptr ? 0 : IsCollection(*resource) ? 2 : 1;
    Info(kInfoTrace, "! Object type received: " + std::to_string(kind));
    if (kind == 0)
        return TDavResult::Failure(kDavErrNotFound, "Resource " + std::string(name) + " not found");
    // The server's own spelling of the name it listed.
    return SendDelete(DirectoryPrefix(CurrentDir) + resource->Name + (kind == 2 ? "/" : ""), kind == 2, name);
}

// No look-up: the name is sent as given, and the server's answer decides.
TDavResult TWebDav::DeleteDoc(std::string_view name) {
    // Nothing but a name may follow the directory: an empty one would delete the directory itself.
    if (name.empty())
        return TDavResult::Failure(kDavErrRefused, "Empty name");
    const std::string path =
        name.starts_with('/') ? CollapseSlashes(name) : DirectoryPrefix(CurrentDir) + std::string(name);
    return SendDelete(path, false, name);
}

TDavResult TWebDav::SendDelete(const std::string& path, bool collection, std::string_view name) {
    Outcome outcome = Send(THttpRequestKind::Delete, EncodeUrl(BaseURL(), path), {});
    // Called for its event only; the checks below decide the result and also handle 207.
    CheckCode(THttpRequestKind::Delete, {201, 204});
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Delete);
    if (lastStatus_ == 207)
        return ReportMultistatusFailures(outcome, BaseURL() + path);
    if (lastStatus_ != 201 && lastStatus_ != 204)
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, "DELETE answered " + std::to_string(lastStatus_))
                   : outcome.Result;
    // The cached listing no longer tells the truth about this directory.
    resources_.Clear();
    ForgetLocks(EncodeUrl(BaseURL(), path), true);
    // A reference to the handler member, so the handler as set at this moment is used.
    const auto& deleted = collection ? Events.OnDirectoryDeleted : Events.OnFileDeleted;
    if (deleted)
        deleted();
    // Told with the name as the caller gave it, not the server's spelling.
    if (Events.OnFileDeletedEx)
        Events.OnFileDeletedEx(std::string(name));
    return TDavResult::Success();
}

// With newName the object is renamed inside CurrentDir and targetDir is not read; otherwise it
// keeps the server's name in targetDir. A collection gets "Depth: infinity" and a trailing "/" on
// both URLs. resource->Name is read before Send, while the pointer still holds.
TDavResult TWebDav::MoveOrCopy(THttpRequestKind kind, std::string_view name, std::string_view targetDir,
                               std::string_view newName, bool overwrite) {
    const bool forRename = !newName.empty();
    const TResource* resource = nullptr;
    if (TDavResult lookup = FindResource(name, resource); !lookup.Ok)
        return lookup;
    if (resource == nullptr)
        return TDavResult::Failure(kDavErrNotFound, "Resource " + std::string(name) + " not found");
    const bool collection = IsCollection(*resource);
    const std::string slash = collection ? "/" : "";
    std::vector<std::string> extra;
    if (collection)
        extra.push_back("Depth: infinity");
    extra.push_back(overwrite ? "Overwrite: T" : "Overwrite: F");
    const std::string destination = forRename ? DirectoryPrefix(CurrentDir) + std::string(newName)
                                              : DirectoryPrefix(targetDir) + resource->Name;
    extra.push_back("Destination: " + EncodeUrl(BaseURL(), destination + slash));
    if (forRename)
        extra.push_back("Content-Length: 0");
    const std::string path = DirectoryPrefix(CurrentDir) + resource->Name + slash;
    Outcome outcome = Send(kind, EncodeUrl(BaseURL(), path), extra);
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(kind);
    // Checked before the 207 test so that OnCheckCode hears every answer.
    const bool passed = CheckCode(kind, {201, 204});
    if (lastStatus_ == 207)
        return ReportMultistatusFailures(outcome, BaseURL() + path);
    if (!passed)
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, std::string(MethodOf(kind)) + " answered " +
                                                          std::to_string(lastStatus_))
                   : outcome.Result;
    // COPY leaves the cache and the locks alone, since the source stays where it was.
    if (kind == THttpRequestKind::Move) {
        resources_.Clear();
        // A lock stays with the object's old place, which is gone.
        ForgetLocks(EncodeUrl(BaseURL(), path), true);
    }
    const auto& done = forRename                        ? Events.OnFileRenamed
                       : kind == THttpRequestKind::Move ? Events.OnFileMoved
                                                        : Events.OnFileCopied;
    if (done)
        done();
    return TDavResult::Success();
}

// Every name is tried even after failures. Example: the second of three fails with 404 and the
// third answers a multistatus with 2 failures; the code is 404 and the text "3 objects failed".
TDavResult TWebDav::EachName(const std::vector<std::string>& names,
                             const std::function<TDavResult(const std::string&)>& action) {
    int code = 0;
    std::int64_t told = 0;
    for (const std::string& name : names) {
        const TDavResult one = action(name);
        if (one.Ok)
            continue;
        if (told == 0)
            code = one.Code;
        told += TellItem(one);
    }
    if (told == 0)
        return TDavResult::Success();
    return TDavResult::Failure(code, std::to_string(told) + " objects failed", told);
}

// perItem is the Events member passed by reference; it is called once after the loop, once quiet
// has gone out of scope.
TDavResult TWebDav::EachItem(const std::vector<std::string>& names, std::function<void()>& perItem,
                             const std::function<TDavResult(const std::string&)>& action) {
    TDavResult result;
    {
        Detached quiet(perItem);
        result = EachName(names, action);
    }
    if (perItem)
        perItem();
    return result;
}

// OnDirectoryDeleted is held by quiet for the whole batch and OnFileDeleted through EachItem; only
// OnFileDeleted is called at the end.
TDavResult TWebDav::DeleteItems(const std::vector<std::string>& names) {
    Detached quiet(Events.OnDirectoryDeleted);
    return EachItem(names, Events.OnFileDeleted,
                    [this](const std::string& name) { return DeleteItem(name); });
}

TDavResult TWebDav::MoveItems(const std::vector<std::string>& names, std::string_view targetDir,
                              bool overwrite) {
    return EachItem(names, Events.OnFileMoved,
                    [&](const std::string& name) { return MoveItem(name, targetDir, overwrite); });
}

TDavResult TWebDav::CopyItems(const std::vector<std::string>& names, std::string_view targetDir,
                              bool overwrite) {
    // Each copy is told as it is done.
    return EachName(names, [&](const std::string& name) { return CopyItem(name, targetDir, overwrite); });
}

TDavResult TWebDav::MoveItem(std::string_view name, std::string_view targetDir, bool overwrite) {
    return MoveOrCopy(THttpRequestKind::Move, name, targetDir, "", overwrite);
}

TDavResult TWebDav::CopyItem(std::string_view name, std::string_view targetDir, bool overwrite) {
    return MoveOrCopy(THttpRequestKind::Copy, name, targetDir, "", overwrite);
}

// A rename always overwrites an existing target.
TDavResult TWebDav::RenameItem(std::string_view oldName, std::string_view newName) {
    if (newName.empty())
        return TDavResult::Failure(kDavErrRefused, "Empty new name");
    return MoveOrCopy(THttpRequestKind::Move, oldName, "", newName, true);
}

TDavResult TWebDav::GetOptions(std::string_view name) {
    Outcome outcome = Send(THttpRequestKind::Options,
                           EncodeUrl(BaseURL(), DirectoryPrefix(CurrentDir) + std::string(name)), {});
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Options);
    // Only 200 counts; the header lines are then joined with CR LF for OnOptionsReceived.
    if (!CheckCode(THttpRequestKind::Options, {200}))
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, "OPTIONS answered " + std::to_string(lastStatus_))
                   : outcome.Result;
    std::string lines;
    for (const std::string& line : outcome.Response.HeaderLines)
        lines += (lines.empty() ? "" : "\r\n") + line;
    if (Events.OnOptionsReceived)
        Events.OnOptionsReceived(lines);
    return TDavResult::Success();
}

// The local name is the last segment of remotePath, checked by safeLocalName inside localDir. The
// body is written through the ReplacementFile's descriptor and committed only after a completed
// 200 answer, else discarded. OnProgressBegin is called exactly once: before the request for a
// known size, else at the first OnBodyLength or after Send with the size given.
TDavResult TWebDav::GetFile(std::string_view remotePath, const std::filesystem::path& localDir,
                            std::int64_t size) {
    std::error_code error;
    std::filesystem::create_directories(localDir, error);
    if (error || !std::filesystem::is_directory(localDir))
        return TDavResult::Failure(kDavErrMakeDir, "Can't create directory: " + localDir.string());
    if (Events.OnFileName)
        Events.OnFileName(std::string(remotePath));
    const core::SafePathResult target = core::safeLocalName(localDir, LastName(remotePath));
    if (!target.ok())
        return TDavResult::Failure(kDavErrRefused, "Local name refused: " + target.error);
    // An unknown size is announced once the answer tells its length.
    bool begun = size >= 0;
    const auto begin = [this, &begun](std::int64_t announced) {
        begun = true;
        if (Events.OnProgressBegin)
            Events.OnProgressBegin(TWorkMode::Read, announced);
    };
    if (begun)
        begin(size);
    const std::string url = EncodeUrl(BaseURL(), CollapseSlashes(remotePath));
    Trace("Download resource: " + url);
    auto created = core::ReplacementFile::create(target.path);
    if (!created.file)
        return TDavResult::Failure(kDavErrMakeDir,
                                   "Can't write " + target.path.string() + ": " + created.error);
    core::ReplacementFile& replacement = *created.file;
    THttpRequest request;
    request.DownloadFd = replacement.fd();
    // begin and begun are captured by reference; the callback runs only during Send.
    Outcome outcome = Send(THttpRequestKind::Get, url, {}, std::move(request), [&](std::int64_t length) {
        if (!begun)
            begin(length);
    });
    if (!begun)
        begin(size);
    if (Events.OnProgressEnd)
        Events.OnProgressEnd(TWorkMode::Read);
    // Even a 200 counts only when the transfer completed.
    if (!outcome.Response.Completed() || !CheckCode(THttpRequestKind::Get, {200})) {
        replacement.discard();
        if (!outcome.Result.Ok)
            return outcome.Result;
        return TDavResult::Failure(lastStatus_, "GET answered " + std::to_string(lastStatus_));
    }
    // A commit that fails after a good download is a local write error, not an HTTP one.
    if (const std::string failure = replacement.commit(); !failure.empty())
        return TDavResult::Failure(kDavErrMakeDir, "Can't write " + target.path.string() + ": " + failure);
    if (Events.OnFileReceived)
        Events.OnFileReceived();
    Trace("File received: " + target.path.string());
    return TDavResult::Success();
}

// The source must be a regular file; a size that cannot be read is announced as 0. Send reads the
// file through UploadFile and adds Content-Length itself.
TDavResult TWebDav::PutFile(const std::filesystem::path& localPath, std::string_view remotePath) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(localPath, error))
        return TDavResult::Failure(kDavErrSourceMissing, "Source file not found: " + localPath.string());
    const auto size = std::filesystem::file_size(localPath, error);
    if (Events.OnProgressBegin)
        Events.OnProgressBegin(TWorkMode::Write, error ? 0 : static_cast<std::int64_t>(size));
    THttpRequest request;
    request.UploadFile = localPath;
    Outcome outcome = Send(THttpRequestKind::Put, EncodeUrl(BaseURL(), CollapseSlashes(remotePath)), {},
                           std::move(request));
    if (Events.OnProgressEnd)
        Events.OnProgressEnd(TWorkMode::Write);
    // A server that replaces an existing file may answer 204 No Content (lighttpd, Apache).
    if (!CheckCode(THttpRequestKind::Put, {200, 201, 204}))
        return outcome.Result.Ok
                   ? TDavResult::Failure(lastStatus_, "PUT answered " + std::to_string(lastStatus_))
                   : outcome.Result;
    return TDavResult::Success();
}

void TWebDav::Disconnect() {
    if (Events.OnQuit)
        Events.OnQuit();
    transport_.Close();
    Trace("Session closed");
    // After the transport is closed, lastStatus_ reads 200.
    lastStatus_ = 200;
}

} // namespace velmora::webdav
