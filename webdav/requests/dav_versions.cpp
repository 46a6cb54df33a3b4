/*
 * Builds and sends the version-related WebDAV requests of TWebDav: a CHECKOUT of an item, a REPORT
 * for its version tree or expanded version history, and a Subversion update report whose answer is
 * streamed into a file in the working folder. Each request method builds an XML body with
 * XML-escaped values, passes its byte length as an explicit Content-Length line to Send, and then
 * accepts or rejects the answer through CheckCode. CheckoutItem and ReportItem keep the answer
 * text in XMLData and notify listeners through Events.OnXMLData. ReportItemInfo sends nothing of
 * its own here; it looks up the item, and then its checked-in version, through FindResource and
 * traces their version properties.
 */
#include "webdav/model/dav_href.hpp"
#include "webdav/model/dav_url.hpp"
#include "webdav/requests/dav_client.hpp"

#include <filesystem>

namespace velmora::webdav {

namespace {

// Body for the version-tree REPORT, which ReportItem uses when expand is false: for each version
// it asks for the version name, the creator's display name and the successor set.
constexpr std::string_view kVersionTreeBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                                              "<D:version-tree xmlns:D=\"DAV:\">\r\n"
                                              " <D:prop>\r\n"
                                              "   <D:version-name/>\r\n"
                                              "   <D:creator-displayname/>\r\n"
                                              "   <D:successor-set/>\r\n"
                                              " </D:prop>\r\n"
                                              "</D:version-tree>";

// Body for the expand-property REPORT, which ReportItem uses when expand is true: it follows
// version-history to version-set and asks for creator-displayname and activity-set of each
// version.
constexpr std::string_view kExpandPropertyBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                                                 "<D:expand-property xmlns:D=\"DAV:\">\r\n"
                                                 "   <D:property name=\"version-history\">\r\n"
                                                 "     <D:property name=\"version-set\">\r\n"
                                                 "       <D:property name=\"creator-displayname\"/>\r\n"
                                                 "       <D:property name=\"activity-set\"/>\r\n"
                                                 "     </D:property>\r\n"
                                                 "  </D:property>\r\n"
                                                 "</D:expand-property>";

// The update report is stored under this name in the working folder.
constexpr std::string_view kUpdateReportFile = "update_report.xml";
// The size announced for the update report before it arrives; the real size is unknown.
constexpr std::int64_t kUpdateReportAnnouncedSize = 3531776;

// The href is XML-escaped, so an & or < in the URL cannot break the document; CheckoutItem passes
// the item's own encoded URL as the activity href.
std::string CheckoutBody(std::string_view activityHref) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<D:checkout xmlns:D=\"DAV:\">\r\n"
           "  <D:activity-set>\r\n    <D:href>" +
           XmlEscape(activityHref) + "</D:href>\r\n  </D:activity-set>\r\n</D:checkout>";
}

std::string UpdateReportBody(std::string_view sourcePath, std::string_view target, std::string_view entry) {
    return "<S:update-report send-all=\"true\" xmlns:S=\"svn:\"><S:src-path>" + XmlEscape(sourcePath) +
           "</S:src-path><S:target-revision>" + XmlEscape(target) + "</S:target-revision><S:entry rev=\"" +
           XmlEscape(entry) + "\" start-empty=\"true\"></S:entry></S:update-report>";
}

} // namespace

// The URL is the base URL plus the directory prefix of CurrentDir plus the name, encoded together;
// previousDir_ is saved from DisplayDir before anything is sent.
TDavResult TWebDav::CheckoutItem(std::string_view name) {
    const std::string url = EncodeUrl(BaseURL(), DirectoryPrefix(CurrentDir) + std::string(name));
    previousDir_ = DisplayDir();
    THttpRequest request;
    request.Body = CheckoutBody(url);
    request.HasBody = true;
    // The size is taken before the request is moved into Send, because request.Body cannot be read
    // after the move; it counts bytes, not characters.
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(request.Body.size())};
    Outcome outcome = Send(THttpRequestKind::Checkout, url, extra, std::move(request));
    // XMLData is replaced even when the request failed, so OnXMLData listeners also see the answer
    // to a rejected checkout.
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Checkout);
    // The trace is written before either check, so the status code is logged for failed requests
    // too.
    Info(kInfoTrace, "Checkout: Code: " + std::to_string(lastStatus_));
    // A transport failure is returned before the status is looked at.
    if (!outcome.Result.Ok)
        return outcome.Result;
    // Only 200 and 201 count as a successful checkout.
    if (!CheckCode(THttpRequestKind::Checkout, {200, 201}))
        return TDavResult::Failure(lastStatus_, "CHECKOUT answered " + std::to_string(lastStatus_));
    return TDavResult::Success();
}

TDavResult TWebDav::ReportItemInfo(std::string_view name) {
    // Traces the five version properties of one resource; it is used for both the item and its
    // checked-in version.
    const auto report = [this](const TResource& resource) {
        Info(kInfoTrace, "version-controlled-configuration: " + resource.VersionControlledConfiguration);
        Info(kInfoTrace, "baseline-relative-path: " + resource.BaselineRelativePath);
        Info(kInfoTrace, "version-name: " + resource.VersionName);
        Info(kInfoTrace, "checked-in: " + resource.CheckedIn);
        Info(kInfoTrace, std::string("IsCollection: ") + (IsCollection(resource) ? "1" : "0"));
    };
    const TResource* found = nullptr;
    if (TDavResult lookup = FindResource(name, found); !lookup.Ok)
        return lookup;
    // A lookup can succeed and still find nothing; that case is reported as kDavErrNotFound with
    // the name that was asked for.
    if (found == nullptr)
        return TDavResult::Failure(kDavErrNotFound, "Resource " + std::string(name) + " not found");
    report(*found);
    // The href is held in a string of its own, so later steps do not depend on found after
    // Disconnect and the second lookup.
    const std::string checkedIn = found->CheckedIn;
    Disconnect();
    // The checked-in version is looked up only on this server, by its decoded path.
    const std::optional<std::string> versionPath =
        checkedIn.empty() ? std::nullopt : ResolveHref(checkedIn, Secure, Host, Port, "/");
    const TResource* version = nullptr;
    // Without a resolvable path the lookup counts as successful but version stays null, so the
    // request ends in the not-found branch with the raw checked-in href, which may be empty.
    TDavResult lookup = versionPath ? FindResource(*versionPath, version) : TDavResult::Success();
    if (version == nullptr) {
        Info(kInfoTrace, "Resource not found");
        // An error from the lookup itself takes precedence over the generic not-found result.
        if (!lookup.Ok)
            return lookup;
        return TDavResult::Failure(kDavErrNotFound, "Resource " + checkedIn + " not found");
    }
    report(*version);
    return TDavResult::Success();
}

TDavResult TWebDav::ReportItem(std::string_view name, bool expand) {
    previousDir_ = DisplayDir();
    THttpRequest request;
    // expand picks the expand-property body; otherwise the version-tree body is sent.
    request.Body = expand ? kExpandPropertyBody : kVersionTreeBody;
    request.HasBody = true;
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(request.Body.size())};
    Outcome outcome =
        Send(THttpRequestKind::Report, EncodeUrl(BaseURL(), DirectoryPrefix(CurrentDir) + std::string(name)),
             extra, std::move(request));
    XMLData = std::move(outcome.Text);
    if (Events.OnXMLData)
        Events.OnXMLData(THttpRequestKind::Report);
    // Only 207 Multi-Status is accepted. Unlike CheckoutItem, the status check, the restore of
    // CurrentDir and OnReportDone all run before a transport failure is returned, so OnReportDone
    // fires on every path.
    const bool passed = CheckCode(THttpRequestKind::Report, {207});
    // Any status other than 207 sets CurrentDir back to the directory saved in previousDir_ at the
    // start.
    if (!passed)
        CurrentDir = previousDir_;
    if (Events.OnReportDone)
        Events.OnReportDone();
    if (!outcome.Result.Ok)
        return outcome.Result;
    if (!passed)
        return TDavResult::Failure(lastStatus_, "REPORT answered " + std::to_string(lastStatus_));
    return TDavResult::Success();
}

TDavResult TWebDav::UpdateReport(std::string_view path, std::string_view targetRevision,
                                 std::string_view entryRevision) {
    // An empty entryRevision falls back to the target revision: for target "12" and entry "", the
    // entry carries rev="12".
    const std::string entry(entryRevision.empty() ? targetRevision : entryRevision);
    const std::string url = EncodeUrl(BaseURL(), CollapseSlashes(path));
    // A trailing separator is dropped so that the source path ends at the directory name, for
    // example "dir/sub/" becomes "dir/sub".
    std::string sourcePath = NormalisedDirPath(CurrentDir);
    if (!sourcePath.empty() && (sourcePath.back() == '/' || sourcePath.back() == '\\'))
        sourcePath.pop_back();
    THttpRequest request;
    request.Body = UpdateReportBody(EncodeUrl(BaseURL(), sourcePath), targetRevision, entry);
    request.HasBody = true;
    // From now on no request of this client carries an Accept line.
    Accept.clear();

    std::error_code error;
    // The answer goes to a fixed file name in the process's current directory.
    const std::filesystem::path file = std::filesystem::current_path(error) / kUpdateReportFile;
    // Any earlier report file is removed first, because the transport creates the download file in
    // "wbx" mode, which fails when the file already exists.
    std::filesystem::remove(file, error);
    // If the removal fails or the file is still there, the request is not sent.
    if (error || std::filesystem::exists(file))
        return TDavResult::Failure(kDavErrMakeDir, "Can't create file: " + file.string());
    request.DownloadFile = file;

    // The TE and trailers lines allow the server to send trailers after a chunked body.
    const std::vector<std::string> extra = {"Connection: TE", "TE: trailers",
                                            "Content-Length: " + std::to_string(request.Body.size()),
                                            "Content-Type: text/xml"};
    // Progress is announced with the fixed size, because the real size of the answer is not known
    // before it arrives.
    if (Events.OnProgressBegin)
        Events.OnProgressBegin(TWorkMode::Read, kUpdateReportAnnouncedSize);
    if (Events.OnFilesTotal)
        Events.OnFilesTotal(1);
    if (Events.OnSizeTotal)
        Events.OnSizeTotal(kUpdateReportAnnouncedSize);
    if (Events.OnFileName)
        Events.OnFileName(std::string(kUpdateReportFile));
    Outcome outcome = Send(THttpRequestKind::Report, url, extra, std::move(request));
    // OnProgressEnd runs before the result checks, so each OnProgressBegin is matched by an end
    // even when the request fails.
    if (Events.OnProgressEnd)
        Events.OnProgressEnd(TWorkMode::Read);
    if (!outcome.Result.Ok)
        return outcome.Result;
    // Only 200 is accepted here, not 207; OnFileReceived fires only after an accepted answer has
    // been written to the file.
    if (!CheckCode(THttpRequestKind::Report, {200}))
        return TDavResult::Failure(lastStatus_, "REPORT answered " + std::to_string(lastStatus_));
    if (Events.OnFileReceived)
        Events.OnFileReceived();
    return TDavResult::Success();
}

} // namespace velmora::webdav
