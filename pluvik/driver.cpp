/*
 * Drives the WebDAV engine `dav` for one run and turns its events into messages for the window
 * through the reporter. run() wraps each engine operation, shows a failure the operation did not
 * already report item by item, releases held output and may end the run. Event handlers send their
 * output through show(), which holds it after a failed answer until release(), so a failure is
 * told right after the answer that caused it. endRun, fatal and fatalException share ended_; once
 * it is set, later output and errors are dropped. The rest copies settings between the engine and
 * the configuration or registry values.
 */
#include "pluvik/driver.hpp"

#include "core/comma_text.hpp"
#include "core/mask.hpp"
#include "core/replace_file.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"
#include "protocol/catalogue.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace velmora::pluvik {

using namespace protocol;

namespace {

// Text already at least `width` long is returned unchanged; "42" at width 8 gets six leading
// blanks.
std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

} // namespace

// Trailing slashes of the left part and leading ones of the right are dropped before one "/" is
// put between, so "/a//" and "/b" give "/a/b", and two empty strings give "/".
std::string joinedPath(std::string_view left, std::string_view right) {
    std::string result(left);
    while (!result.empty() && result.back() == '/')
        result.pop_back();
    while (!right.empty() && right.front() == '/')
        right.remove_prefix(1);
    return result + "/" + std::string(right);
}

Driver::Driver(platform::MessageLoop& loop, std::int32_t window, std::int32_t clientId, DriverContext context)
    : context_(std::move(context)), reporter_(loop, window, clientId, context_.out) {
    dav.ReportRequest = true;
    dav.ReportResponse = true;
    dav.Host.clear();
    dav.Http.Password.clear();
    dav.CurrentDir.clear();
    dav.Http.ConnectTimeoutSeconds = 30;
    // Handlers are attached last, once every member they use exists.
    attachEvents();
}

void Driver::endRun(bool listing) {
    if (ended_)
        return;
    ended_ = true;
    messages_.endJob(listing);
    messages_.finish();
    dav.Disconnect();
}

void Driver::fatal(const std::string& text) {
    if (ended_)
        return;
    sendStart();
    failed_ = true;
    reporter_.text(WM_STD_ERR_CHAR, text);
    endRun(false);
    // Nothing more of the job is done: every request still to come fails at once.
    dav.Abort();
}

// Unlike fatal, this sets ended_ itself and sends only finish(), not endJob(), and neither
// disconnects nor aborts the engine; endUntraced_ makes the messages_ callback use valueUntraced.
void Driver::fatalException(const std::string& text) {
    if (ended_)
        return;
    sendStart();
    failed_ = true;
    ended_ = true;
    reporter_.text(WM_STD_ERR_CHAR, text);
    endUntraced_ = true;
    messages_.finish();
}

webdav::TDavResult Driver::run(const std::function<webdav::TDavResult()>& operation) {
    // running_ spans only the operation itself, so OnAnswer holds output only while the operation
    // is under way.
    running_ = true;
    listingDone_ = false;
    webdav::TDavResult result = operation();
    running_ = false;
    // ItemsFailed above zero means OnItemFailed already passed each failure to handleError.
    // release() runs after handleError, so the error comes before what the engine did after the
    // failing answer.
    if (!result.Ok && result.ItemsFailed == 0)
        handleError(result.Code, result.Text);
    release();
    // A listing job ends with its listing, after the listing's failure.
    if (listingDone_ && mode == JobMode::Listing && !console)
        endRun(true);
    // An interrupt is checked after each operation and becomes a fatal error; fatal does nothing
    // when the run already ended.
    if (context_.interrupted && context_.interrupted())
        fatal("Error: Interrupted");
    return result;
}

void Driver::show(std::function<void()> output) {
    if (holding_)
        held_.push_back(std::move(output));
    else if (!ended_)
        output();
}

void Driver::release() {
    holding_ = false;
    // holding_ is cleared first and the list is taken out whole, so an output that calls show()
    // again runs at once instead of adding to the list being walked.
    for (const auto& output : std::exchange(held_, {})) {
        if (!ended_)
            output();
    }
}

void Driver::handleError(int code, const std::string& text) {
    if (ended_)
        return;
    // Every error is counted, even code 6, which is neither shown nor marks the run failed.
    ++errorCount_;
    // In the console an error is printed with its number and never ends the run; otherwise codes 1
    // to 5 and kDavErrMakeDir end the job, and the others go to the window as error text while the
    // run goes on.
    if (console) {
        lastErrorNumber_ = code;
        failed_ = true;
        out() << "error #" << code << ": " << text << '\n' << std::flush;
        return;
    }
    if ((code >= 1 && code <= 5) || code == webdav::kDavErrMakeDir) {
        fatal(text);
        return;
    }
    if (code == 6)
        return;
    failed_ = true;
    reporter_.text(WM_STD_ERR_CHAR, text);
}

void Driver::consoleListingLine(const std::string& line) {
    const std::vector<std::string> fields = core::splitCommaText(line);
    // Lines with fewer than 14 fields or an empty first field are skipped.
    if (fields.size() < 14 || fields[0].empty())
        return;
    std::string shown = fields[6] + "\t";
    // A first field starting with 'd' is shown as a directory with no size.
    if (fields[0].front() == 'd') {
        shown += "<DIR>\t        \t";
    } else {
        shown += "     \t" + rightAligned(fields[4], 8) + "\t";
        // The size is shown right-aligned in 8 columns but added to bytesCounted only when the
        // whole field parses as a number, so "12k" is shown but not counted.
        std::int64_t size = 0;
        const auto [end, error] =
            std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), size);
        if (error == std::errc() && end == fields[4].data() + fields[4].size())
            bytesCounted += size;
    }
    shown += fields[12] + "\t" + fields[5] + "\t";
    // Bytes are counted even for names the mask hides; only objectsShown follows the mask.
    if (core::matchesMask(fields[5], listingPattern)) {
        out() << shown << '\n';
        ++objectsShown;
    }
}

void Driver::onInfo(int info, const std::string& text) {
    if (info == webdav::kInfoListing) {
        // Listing lines outside a listing job are dropped; the console formats them, while other
        // runs send them unchanged.
        if (mode != JobMode::Listing)
            return;
        if (console)
            consoleListingLine(text);
        else
            reporter_.text(WM_STD_OUT_CHAR, text);
        return;
    }
    // A ">>>>>>" line starts capturing the request head and "<<<<<<" the answer head; the lines
    // after a marker are captured masked, in the console only, and the marker lines themselves are
    // not captured.
    if (text.find(">>>>>>") != std::string::npos) {
        requestLines_.clear();
        capturing_ = &requestLines_;
        protocolWord_ = dav.Secure ? "https" : "http";
    } else if (text.find("<<<<<<") != std::string::npos) {
        responseLines_.clear();
        capturing_ = &responseLines_;
    } else if (console && capturing_ != nullptr) {
        capturing_->push_back(webdav::MaskedHeaderLine(text));
    }
    // Any non-empty text, markers included, also goes to the reporter unless the level is vlMin.
    if (!text.empty() && dav.VerboseLevel != webdav::TVerboseLevel::vlMin)
        reporter_.text(WM_STD_OUT_CHAR, text);
}

void Driver::writeDavXml() {
    std::string bytes;
    std::string_view text = dav.XMLData;
    // Each CRLF-separated piece is written back with CRLF, so a final piece without one gains it:
    // "a\r\nb" becomes "a\r\nb\r\n".
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        bytes += std::string(text.substr(0, end)) + "\r\n";
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    }
    const std::filesystem::path path = davXmlPath();
    // A copy for the explorer's display: failing to keep it fails no job, and is told once.
    if (!core::replaceFileContents(path, bytes, 0600).empty() && !std::exchange(davXmlWarned_, true))
        show([this, path] {
            reporter_.text(WM_STD_OUT_CHAR, "Warning: Can't write the last answer to " + path.string());
        });
}

std::filesystem::path Driver::davXmlPath() const {
    // The program folder is used when the process may write to it.
    if (::access(context_.programFolder.c_str(), W_OK) == 0)
        return context_.programFolder / "dav.xml";
    // Made here when the explorer has not made it yet; a failure shows when the file is written.
    (void)platform::ensureDataFolders();
    return platform::clientsFolder() / "dav.xml";
}

void Driver::sendFigures(const protocol::TransferFigures& figures) {
    client::sendTransferFigures(figures,
                                [this](std::uint32_t id, std::int64_t value) { reporter_.value(id, value); });
    if (!batch)
        out() << '.' << std::flush;
}

void Driver::attachEvents() {
    webdav::TWebDavEvents& events = dav.Events;
    events.OnInfo = [this](int info, const std::string& text) {
        show([this, info, text] { onInfo(info, text); });
    };
    events.OnItemFailed = [this](int code, const std::string& text) {
        // As in run(), the error goes out before release(), so it follows the answer that brought
        // it.
        handleError(code, text);
        release();
    };
    events.OnAnswer = [this](webdav::THttpRequestKind, int status) {
        release();
        // Outside run() no failure is shown after the operation: nothing waits for one.
        holding_ = running_ && (status == 0 || status >= 300);
    };
    events.OnDirectoryChanged = [this] {
        show([this, directory = dav.CurrentDir] {
            if (!directory.empty())
                reporter_.text(WM_SSH_DIRECTORY_CHANGED, directory);
        });
    };
    events.OnRevertDir = [this](const std::string& directory) {
        show([this, directory] { reporter_.text(WM_DIRECTORY_REVERTED, directory); });
    };
    events.OnFileFound = [this](const std::string& path) {
        show([this, path] { reporter_.text(WM_ITEM_FOUND, path); });
    };
    events.OnFilesTotal = [this](std::int64_t count) {
        show([this, count] { reporter_.value(WM_SSH_FILES_TOTAL, count); });
    };
    events.OnSizeTotal = [this](std::int64_t bytes) {
        show([this, bytes] { reporter_.value(WM_SSH_SIZE_TOTAL, bytes); });
    };
    events.OnPrepareDirs = [this](std::int64_t count) {
        // The counter is reset when the event arrives, not when the held output runs, so counting
        // starts fresh at once.
        directoriesForced_ = 0;
        show([this, count] {
            reporter_.value(WM_SSH_CREATE_DIRS, 0);
            reporter_.value(WM_SSH_DIRS_TOTAL, count);
        });
    };
    events.OnDirectoryName = [this](const std::string& directory) {
        show([this, directory] { reporter_.text(WM_STATS_CHAR_DIR, directory); });
    };
    events.OnDirForced = [this](const std::string&) {
        // The counter is raised on arrival and its value captured, so held output still shows 1,
        // 2, 3 in order.
        show([this, forced = ++directoriesForced_] { reporter_.value(WM_SSH_CREATE_DIRS, forced); });
    };
    events.OnDirsPrepared = [this] {
        show([this] { reporter_.value(WM_SSH_CREATE_DIRS, 0); });
    };
    events.OnFileName = [this](const std::string& name) {
        show([this, name] { reporter_.text(WM_STATS_CHAR, name); });
    };
    events.OnProgressBegin = [this](webdav::TWorkMode direction, std::int64_t size) {
        if (ended_)
            return;
        // Statistics start when the event arrives, outside show(), so holding does not shift the
        // timings.
        statistics_.start(size, client::FileProgress::Clock::now());
        fileActive_ = true;
        fileDirection_ = direction;
        show([this, size] { reporter_.value(WM_STATS_SIZE, size); });
    };
    events.OnProgress = [this](webdav::TWorkMode direction, std::int64_t done) {
        // Other requests, and the answer to an upload, carry no file of the job.
        if (ended_ || !fileActive_ || direction != fileDirection_)
            return;
        if (const auto figures = statistics_.progress(done, client::FileProgress::Clock::now()))
            show([this, figures = *figures] { sendFigures(figures); });
    };
    events.OnProgressEnd = [this](webdav::TWorkMode) {
        if (ended_ || !fileActive_)
            return;
        fileActive_ = false;
        if (const auto figures = statistics_.finish(client::FileProgress::Clock::now()))
            show([this, figures = *figures] { sendFigures(figures); });
    };
    events.OnXMLData = [this](webdav::THttpRequestKind) {
        // The answer is saved at once, even while other output is held.
        if (!ended_)
            writeDavXml();
    };
    events.OnOptionsReceived = [this](const std::string& head) {
        // Kept for later reads through optionsHead().
        optionsHead_ = head;
    };
    events.OnListingDone = [this] {
        listingDone_ = true;
    };
}

// The proxy port and skipped hosts come from the driver's text fields, not the engine.
DavConfiguration Driver::configuration() const {
    DavConfiguration values;
    values.host = dav.Host;
    values.user = dav.Http.User;
    values.password = dav.Http.Password;
    values.root = dav.InitialDirectory;
    values.port = dav.Port;
    values.secure = dav.Secure;
    values.currentDir = dav.CurrentDir;
    values.proxy = dav.Http.Proxy;
    values.proxyPort = proxyPortText;
    values.proxyUser = dav.Http.ProxyUser;
    values.proxyPassword = dav.Http.ProxyPassword;
    values.skipHosts = skipHosts;
    values.lockTime = dav.LockTime;
    values.acceptCookies = dav.AcceptCookies;
    values.verboseLevel = static_cast<int>(dav.VerboseLevel);
    return values;
}

void Driver::applyConfiguration(const ConfigurationRead& read) {
    const DavConfiguration& values = read.values;
    dav.Host = values.host;
    dav.Http.User = values.user;
    // Passwords are replaced only when the file held them.
    if (read.hasPassword)
        dav.Http.Password = values.password;
    dav.InitialDirectory = values.root;
    dav.Port = values.port;
    dav.Secure = values.secure;
    dav.CurrentDir = values.currentDir;
    dav.Http.Proxy = values.proxy;
    proxyPortText = values.proxyPort;
    dav.Http.ProxyUser = values.proxyUser;
    if (read.hasProxyPassword)
        dav.Http.ProxyPassword = values.proxyPassword;
    skipHosts = values.skipHosts;
    dav.LockTime = values.lockTime;
    dav.AcceptCookies = values.acceptCookies;
    // A level outside 0 to 2 leaves the current level as it is.
    if (values.verboseLevel >= 0 && values.verboseLevel <= 2)
        setVerboseLevel(static_cast<webdav::TVerboseLevel>(values.verboseLevel));
    // updateProxy() carries the new proxy port text and skipped hosts into the engine.
    updateProxy();
}

void Driver::applyRegistry(const stores::RegistrySettings& settings) {
    // Proxy values are taken only when useProxy is set; the CA file only when it is not empty.
    if (settings.useProxy) {
        dav.Http.Proxy = settings.proxy;
        proxyPortText = settings.proxyPort;
        skipHosts = settings.skipHosts;
        dav.Http.ProxyUser = settings.proxyUser;
        dav.Http.ProxyPassword = settings.proxyPassword;
    }
    dav.Port = settings.defaultPort;
    dav.Http.LowSpeedBytesPerSecond = static_cast<long>(settings.lowSpeedLimit);
    dav.Http.LowSpeedSeconds = static_cast<long>(settings.lowSpeedSeconds);
    dav.Http.MaxAnswerBytes = settings.maxAnswerBytes;
    if (!settings.caFile.empty())
        dav.Http.CaFile = settings.caFile;
    updateProxy();
}

void Driver::updateProxy() {
    // A port text that gives no whole number means port 80.
    dav.Http.ProxyPort = core::wholeNumber<int>(proxyPortText).value_or(80);
    dav.Http.SkipHosts = skipHosts;
}

void Driver::setVerboseLevel(webdav::TVerboseLevel level) {
    dav.VerboseLevel = level;
    // The level passes to the reporter by its number, so both enums must list the levels in the
    // same order.
    reporter_.setVerboseLevel(static_cast<TVerboseLevel>(static_cast<int>(level)));
}

} // namespace velmora::pluvik
