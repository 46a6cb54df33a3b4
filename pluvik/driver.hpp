#pragma once

#include "client/file_progress.hpp"
#include "client/job_messages.hpp"
#include "pluvik/configuration.hpp"
#include "pluvik/help_texts.hpp"
#include "pluvik/reporter.hpp"
#include "stores/registry_settings.hpp"
#include "webdav/requests/dav_client.hpp"

#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::pluvik {

// What the event handlers forward.
enum class JobMode { None, Listing, Download, Upload, Batch, MakeCollection, Search };

// What a run needs from its surroundings.
struct DriverContext {
    std::filesystem::path programFolder; // where dav.xml, file.lst and the filter files are
    std::istream& in;
    std::ostream& out;
    bool terminal = false; // standard output is a terminal: colours and clearing
    BoxStyle boxStyle = BoxStyle::Ascii;
    // The environment variable of that name, or nothing; the proxy report reads through it.
    std::function<std::optional<std::string>(const std::string&)> environment;
    // The desktop proxy settings (key "mode", "autoconfig-url", "ignore-hosts", "http.host", ...);
    // nothing when they cannot be read.
    std::function<std::optional<std::vector<std::pair<std::string, std::string>>>()> desktopProxy;
    // The user asked the run to stop (a signal): the job ends with an error and its end messages.
    std::function<bool()> interrupted;
};

// The WebDAV engine wired to the message channel: forwards the engine's events as messages,
// keeps the statistics of the current file, saves the last answer in dav.xml, and owns the
// start and end of a run.
class Driver {
public:
    Driver(platform::MessageLoop& loop, std::int32_t window, std::int32_t clientId, DriverContext context);
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    webdav::TWebDav dav;
    JobMode mode = JobMode::None;
    bool console = false; // -console: errors are printed, listings do not end the run
    bool batch = false;   // -batch: no progress dots, no closing prompt

    Reporter& reporter() { return reporter_; }
    const DriverContext& context() const { return context_; }
    std::ostream& out() { return context_.out; }

    void sendStart() { messages_.start(); }
    client::JobMessages& messages() { return messages_; }
    // The end messages (the listing's or the job's), once per run; later calls do nothing.
    void endRun(bool listing);
    // The error text, then the end of the job.
    void fatal(const std::string& text);
    // The same for a failure that escaped the run: sent without console trace.
    void fatalException(const std::string& text);
    bool ended() const { return ended_; }
    // Some error reached the user during the run.
    bool failed() const { return failed_; }
    void markFailed() { failed_ = true; }

    // Runs one engine operation and shows its failure, unless the operation told its failures
    // item by item already: every failure reaches the user once.
    webdav::TDavResult run(const std::function<webdav::TDavResult()>& operation);
    void handleError(int code, const std::string& text);
    // Errors shown since the run started.
    int errorCount() const { return errorCount_; }
    int lastErrorNumber() const { return lastErrorNumber_; }
    void clearLastError() { lastErrorNumber_ = 0; }

    // Console listing: the mask of the names shown and the counters of the command.
    std::string listingPattern = "*";
    std::int64_t objectsShown = 0;
    std::int64_t bytesCounted = 0;

    // Captured head lines of the last request and answer.
    const std::vector<std::string>& requestLines() const { return requestLines_; }
    const std::vector<std::string>& responseLines() const { return responseLines_; }
    const std::string& optionsHead() const { return optionsHead_; }
    // "http" or "https" once a request went out, else empty.
    const std::string& protocolWord() const { return protocolWord_; }

    // The settings in the form of a configuration file, and back.
    DavConfiguration configuration() const;
    void applyConfiguration(const ConfigurationRead& read);
    void applyRegistry(const stores::RegistrySettings& settings);

    std::string proxyPortText = "80";
    std::string skipHosts = "localhost";
    void updateProxy(); // Proxy, ProxyPort and SkipHosts into the engine's settings
    // The engine's level and that of the console trace together.
    void setVerboseLevel(webdav::TVerboseLevel level);

    // Where the last answer is kept: beside the program, or, when the program's folder cannot be
    // written (installed in /usr/bin), in the clients folder of the data folder.
    std::filesystem::path davXmlPath() const;

private:
    void attachEvents();
    // What the engine's events show goes out now, or, after an answer that failed, waits until the
    // operation goes on with another request or tells its failure: that failure then stands right
    // after the answer that brought it, before what the engine did after it.
    void show(std::function<void()> output);
    void release();
    void sendFigures(const protocol::TransferFigures& figures);
    void onInfo(int info, const std::string& text);
    void consoleListingLine(const std::string& line);
    void writeDavXml();

    DriverContext context_;
    Reporter reporter_;
    client::JobMessages messages_{[this](std::uint32_t id, std::int64_t value) {
        if (endUntraced_)
            reporter_.valueUntraced(id, value);
        else
            reporter_.value(id, value);
    }};
    client::FileProgress statistics_;
    std::int64_t directoriesForced_ = 0;
    bool fileActive_ = false; // between the begin and the end of a file transfer
    webdav::TWorkMode fileDirection_ = webdav::TWorkMode::Read;
    bool davXmlWarned_ = false;
    bool ended_ = false;
    bool endUntraced_ = false; // the end of a failed run leaves no trace lines after its error
    bool failed_ = false;
    bool running_ = false;     // an operation of run() is under way
    bool listingDone_ = false; // and its listing has ended
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
    int errorCount_ = 0;
    int lastErrorNumber_ = 0;
    std::vector<std::string> requestLines_;
    std::vector<std::string> responseLines_;
    std::vector<std::string>* capturing_ = nullptr;
    std::string optionsHead_;
    std::string protocolWord_;
};

// "a" + "/" + "b" without a doubled "/".
std::string joinedPath(std::string_view left, std::string_view right);

} // namespace velmora::pluvik
