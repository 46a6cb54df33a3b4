#pragma once

#include "webdav/model/resource.hpp"
#include "webdav/model/xml_reader.hpp"
#include "webdav/requests/http_transport.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::webdav {

enum class THttpRequestKind : std::uint8_t {
    Get = 1,
    Put = 3,
    Close = 5,
    Propfind = 6,
    Mkcol = 9,
    Delete = 10,
    Copy = 11,
    Move = 12,
    Lock = 13,
    Unlock = 14,
    Options = 16,
    Report = 17,
    Checkout = 18,
};

enum class TVerboseLevel { vlMin, vlCommon, vlMax };

// Error numbers of results and item failures besides HTTP status codes.
inline constexpr int kDavErrBusy = 0;
inline constexpr int kDavErrTransport = 404; // no answer: connection, timeout, TLS, abort
inline constexpr int kDavErrMakeDir = 64;
inline constexpr int kDavErrSourceMissing = 65;
inline constexpr int kDavErrTooDeep = 898; // a tree goes deeper than MaxDepth: the rest is not taken
inline constexpr int kDavErrRefused = 899; // a name or value that may not go into a request
inline constexpr int kDavErrNotFound = 900;

// Info numbers of OnInfo.
inline constexpr int kInfoListing = 0;
inline constexpr int kInfoTrace = 2;

// The one result of an operation: code 0 and empty text on success, else the number and text of its
// failure. An operation on many objects tells the failure of each single object through OnItemFailed
// as it happens; its result then counts them in ItemsFailed, and a program shows the result itself
// only when that count is 0.
struct [[nodiscard]] TDavResult {
    int Code = 0;
    std::string Text;
    bool Ok = true;
    std::int64_t ItemsFailed = 0;

    static TDavResult Success() { return {}; }
    static TDavResult Failure(int code, std::string text, std::int64_t itemsFailed = 0) {
        return {code, std::move(text), false, itemsFailed};
    }
};

struct TWebDavEvents {
    std::function<void()> OnListingDone;
    std::function<void()> OnFileReceived;
    std::function<void()> OnFileDeleted;
    std::function<void()> OnDirectoryDeleted;
    std::function<void()> OnDirectoryCreated;
    std::function<void()> OnFileRenamed;
    std::function<void()> OnFileMoved;
    std::function<void()> OnFileCopied;
    std::function<void()> OnDirectoryChanged;
    std::function<void()> OnQuit;
    std::function<void(int info, const std::string& text)> OnInfo;
    std::function<void(const std::string&)> OnFileDeletedEx;
    std::function<void(const std::string&)> OnFileName;
    std::function<void(const std::string&)> OnRevertDir;
    std::function<void(const std::string&)> OnOptionsReceived;
    std::function<void(TWorkMode, std::int64_t max)> OnProgressBegin;
    std::function<void(TWorkMode, std::int64_t count)> OnProgress;
    std::function<void(TWorkMode)> OnProgressEnd;
    std::function<void(THttpRequestKind, int code, bool success)> OnCheckCode;
    // Every request that went out ends here with the status of its answer, 0 when none came.
    std::function<void(THttpRequestKind, int status)> OnAnswer;
    // One object of an operation on many failed: a file of a tree, a failed href of a Multi-Status
    // answer, a collection too deep to enter. Never the failure of the operation itself.
    std::function<void(int code, const std::string& text)> OnItemFailed;
    std::function<void(THttpRequestKind)> OnXMLData;
    std::function<void(std::int64_t)> OnFilesTotal;
    std::function<void(std::int64_t)> OnSizeTotal;
    std::function<void(std::int64_t)> OnPrepareDirs;
    std::function<void()> OnDirsPrepared;
    std::function<void(const std::string&)> OnDirectoryName;
    std::function<void(const std::string&)> OnFileFound;
    std::function<void(const std::string&)> OnDirForced;
    std::function<void()> OnTempDownloadComplete;
    std::function<void(const std::string&)> OnFileChmod;
    std::function<void()> OnLoggedIn;
    std::function<void()> OnReportDone;
};

// Detaches an event for the life of the scope and restores it afterwards.
template <typename Event> class Detached {
public:
    explicit Detached(Event& event) : event_(event), saved_(std::exchange(event, nullptr)) {}
    ~Detached() { event_ = std::move(saved_); }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

private:
    Event& event_;
    Event saved_;
};

// The WebDAV client: connection settings, the current remote directory and its listing, and
// one synchronous operation at a time. A failure is returned once, in the operation's result;
// events tell progress and information, never that failure again. Nothing throws.
class TWebDav {
public:
    static constexpr std::string_view kUserAgent =
        "Velmora/1.37.i386 DAV/2 (compatible; Mozilla 4.0) https://velmora.example/";
    // The property request body of every PROPFIND.
    static constexpr std::string_view kPropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                                                      "<D:propfind xmlns:D=\"DAV:\">\r\n"
                                                      "  <D:allprop/>\r\n"
                                                      "</D:propfind>";

    TWebDavEvents Events;
    THttpSettings Http;
    std::string Host;
    int Port = 80;
    bool Secure = false;
    std::string InitialDirectory;
    std::string CurrentDir;
    bool ReportRequest = false;
    bool ReportResponse = false;
    TVerboseLevel VerboseLevel = TVerboseLevel::vlMin;
    std::int64_t LockTime = 410000000; // seconds; this value stands for "infinite"
    std::string XMLData;
    // Head lines the console may set; an empty Accept sends no Accept line.
    std::string Accept = "*/*";
    std::string Connection;
    bool NoCache = false;
    std::string Cookie;
    // Whether cookies the server sets are kept and sent back.
    bool AcceptCookies = false;
    // Decides by file name which files the transfers take; initially every name.
    std::function<bool(const std::string&)> NameFilter = [](const std::string&) {
        return true;
    };
    // Recursive transfers and searches go no deeper than this many collections.
    int MaxDepth = 64;

    std::string DisplayDir() const;
    std::string BaseURL() const;
    std::string CurrentURL() const;
    std::string PathURL(std::string_view path) const;

    TDavResult ListDir();
    TDavResult RefreshDir();
    TDavResult ChangeDir(std::string_view path);
    // The resource of that name (from the last listing when it is there) in `found`, null when none.
    // The result fails only when the look-up request failed.
    TDavResult FindResource(std::string_view name, const TResource*& found);
    // `kind`: 0 not found, 1 file, 2 collection; the result as FindResource's.
    TDavResult GetObjectKind(std::string_view name, int& kind);
    TDavResult MakeCol(std::string_view name);
    TDavResult DeleteItem(std::string_view name);
    // DELETE of the name (relative to CurrentDir, or an absolute path) as a file, without asking the
    // server what it is first: a missing object fails with the server's own status.
    TDavResult DeleteDoc(std::string_view name);
    TDavResult MoveItem(std::string_view name, std::string_view targetDir, bool overwrite);
    TDavResult CopyItem(std::string_view name, std::string_view targetDir, bool overwrite);
    TDavResult RenameItem(std::string_view oldName, std::string_view newName);
    TDavResult GetOptions(std::string_view name);
    // Downloads the remote path into `localDir` (created when missing) under its last name.
    TDavResult GetFile(std::string_view remotePath, const std::filesystem::path& localDir, std::int64_t size);
    TDavResult PutFile(const std::filesystem::path& localPath, std::string_view remotePath);
    // Creates the collections of `path` (relative, "a/b/c") below `baseDir` where missing,
    // stops at the first that cannot be made, and changes into the last.
    TDavResult ForceCols(std::string_view path, std::string_view baseDir);
    // Downloads the named objects of the current directory (collections with everything below
    // them) into `localDir`; `displayDir` is the remote directory they are relative to. Each object
    // that fails is told through OnItemFailed.
    TDavResult DownloadItems(const std::filesystem::path& localDir, const std::vector<std::string>& names,
                             std::string_view displayDir);
    // Uploads local files and folders (with their trees) into `remoteDir`; each object that fails,
    // and the listing of `remoteDir` at the end, is told through OnItemFailed.
    TDavResult UploadItems(const std::vector<std::filesystem::path>& localPaths, std::string_view remoteDir);
    // Reports every object below the collection `path` through OnFileFound; a collection that
    // cannot be listed or entered is told through OnItemFailed.
    TDavResult SearchItems(std::string_view path);
    // LOCK or UNLOCK of a listed object as the lock text asks ("job,time,scope,type,owner":
    // job 0 locks, any other unlocks with the token the listing reported).
    TDavResult SetLock(std::string_view name, std::string_view lockText);
    TDavResult LockItem(std::string_view name, int typeIndex, int scopeIndex);
    TDavResult UnlockItem(std::string_view name);
    // Deletes, moves or copies each name in turn; each that fails is told through OnItemFailed, and
    // the result has the code of the first failure.
    TDavResult DeleteItems(const std::vector<std::string>& names);
    TDavResult MoveItems(const std::vector<std::string>& names, std::string_view targetDir, bool overwrite);
    TDavResult CopyItems(const std::vector<std::string>& names, std::string_view targetDir, bool overwrite);
    // CHECKOUT of an object; the answer lands in XMLData.
    TDavResult CheckoutItem(std::string_view name);
    // The version properties of an object and of its checked-in version, as trace lines.
    TDavResult ReportItemInfo(std::string_view name);
    // The version-tree report, or the expand-property report when `expand`; the answer lands in XMLData.
    TDavResult ReportItem(std::string_view name, bool expand);
    // Saves the update report of a repository tree state as "update_report.xml" in the working folder.
    TDavResult UpdateReport(std::string_view path, std::string_view targetRevision,
                            std::string_view entryRevision);
    void Disconnect();
    // Ends the running request (from another thread, or from a progress event) and makes
    // every following one fail at once, so that a whole job stops, until ClearAbort.
    void Abort() { transport_.Abort(); }
    void ClearAbort() { transport_.ClearAbort(); }

    std::size_t ResourceCount() const { return resources_.Count(); }
    const TResource* Resources(std::size_t index) const { return resources_.Item(index); }
    int StatusCode() const { return lastStatus_; }

private:
    struct TWorkItem {
        std::int64_t Size = -1;
        bool Collection = false;
    };
    // Work items by decoded remote path (no trailing "/"), in path order.
    using TWorkList = std::map<std::string, TWorkItem>;
    struct TTreeCounts {
        std::int64_t Files = 0;
        std::int64_t Directories = 0;
        std::int64_t Bytes = 0;
        std::int64_t Failures = 0;
        std::int64_t Told = 0; // the failures told through OnItemFailed
    };
    // Adds everything below the collection `root` (decoded, ending in "/") to `work`: only
    // objects of the same origin below `root`, each once, at most MaxDepth levels deep.
    void CollectTree(const std::string& root, bool filtered, TWorkList& work, TTreeCounts& counts);

    struct Outcome {
        THttpResponse Response;
        std::string Text; // the body with its lines joined by CR LF
        TDavResult Result;
    };

    // Composes the head (fixed lines, then the lines of the kind with `extraLines`) and runs it.
    // `onBodyLength` learns the length a successful answer announces.
    Outcome Send(THttpRequestKind kind, std::string url, const std::vector<std::string>& extraLines,
                 THttpRequest request = {}, std::function<void(std::int64_t)> onBodyLength = nullptr);
    bool CheckCode(THttpRequestKind kind, std::initializer_list<int> codes);
    TDavResult Listing(bool keepAnswer);
    TDavResult StatusFailure(const Outcome& outcome);
    // DELETE of `path`; `name` is what the caller named, for OnFileDeletedEx.
    TDavResult SendDelete(const std::string& path, bool collection, std::string_view name);
    // Tells every failed href of a 207 answer through OnItemFailed.
    TDavResult ReportMultistatusFailures(const Outcome& outcome, std::string_view requestUrl);
    // MOVE or COPY of a listed object into `targetDir`, or a rename (MOVE) when `newName` is set.
    TDavResult MoveOrCopy(THttpRequestKind kind, std::string_view name, std::string_view targetDir,
                          std::string_view newName, bool overwrite);
    // Tells the failure of one object of an operation on many, unless it was told item by item
    // already; the number of failures it stands for.
    std::int64_t TellItem(const TDavResult& failure);
    // The Cookie line: the set cookie text, then the cookies taken from answers.
    std::string CookieLine() const;
    void TakeCookies(const THttpResponse& response);
    // `action` for each name; a failure of a name is told through OnItemFailed.
    TDavResult EachName(const std::vector<std::string>& names,
                        const std::function<TDavResult(const std::string&)>& action);
    // MOVE, COPY or DELETE of each name, with `perItem` detached; `perItem` once at the end.
    TDavResult EachItem(const std::vector<std::string>& names, std::function<void()>& perItem,
                        const std::function<TDavResult(const std::string&)>& action);
    void Info(int info, const std::string& text);
    void Trace(const std::string& text);

    // A lock this client took and has not released. Its token stays the client's whatever later
    // listings report (some servers list no locks at all), and goes with every request that needs it.
    struct THeldLock {
        std::string Url; // encoded, as locked (a collection with its trailing "/")
        std::string Token;
    };
    // The value of an If line with the token of every held lock that `kind` to `url` (and to the
    // Destination among `extraLines`) must show; empty when there is none.
    std::string HeldLockCondition(THttpRequestKind kind, const std::string& url,
                                  const std::vector<std::string>& extraLines) const;
    // The token of the held lock of exactly that object, or empty.
    std::string HeldLockToken(const std::string& url) const;
    void KeepLock(const std::string& url, const std::string& token);
    // Forgets the held lock of `url` and, with `below`, those of everything below it (a deleted or
    // moved object).
    void ForgetLocks(const std::string& url, bool below);

    THttpTransport transport_;
    TIEDXMLReader reader_;
    TResourceList resources_;
    std::map<std::string, std::string> acceptedCookies_;
    std::vector<THeldLock> heldLocks_;
    std::string previousDir_ = "/";
    int lastStatus_ = 0;
    bool busy_ = false;
};

// "PROPFIND", "MKCOL", ...
std::string_view MethodOf(THttpRequestKind kind);

// The body lines cut at CR LF, CR or LF and joined with CR LF.
std::string AnswerText(std::string_view body);

} // namespace velmora::webdav
