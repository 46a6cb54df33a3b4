/*
 * Runs single HTTP/1.1 requests over one reused libcurl easy handle. Perform resets the handle,
 * configures it from a THttpRequest and THttpSettings, and drives the transfer through static
 * callbacks that share one Exchange record per request. OnHeader rebuilds the head of the final
 * answer, OnBody keeps the body in memory up to MaxAnswerBytes or writes it to a file, OnRead and
 * OnSeek feed an upload file, and OnProgress both reports progress and polls the abort flag.
 * Connection, sent-head and received-head events reach the caller through THttpCallbacks, with
 * credentials and cookies masked by MaskedHeaderLine.
 */
#include "webdav/requests/http_transport.hpp"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace velmora::webdav {

namespace {

// These deleters let unique_ptr release the easy handle, the header list and the stdio stream on
// every early return of Perform.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A stream of its own over the caller's file, so that closing the stream leaves the caller's descriptor open.
std::FILE* fdopenDuplicate(int fd) {
    // The duplicate is marked close-on-exec, so child processes do not inherit it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    std::FILE* file = ::fdopen(own, "wb");
    // When fdopen fails, the duplicate is closed here; otherwise nothing would own it and it would
    // leak.
    if (file == nullptr)
        ::close(own);
    return file;
}

// libcurl's global init must run once before any easy handle is created; call_once guarantees this
// even when transports are constructed on several threads at the same time.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case folding covers ASCII only, which is enough for header names: "content-length: 5" matches
// the prefix "Content-Length:", while a text shorter than the prefix never matches.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        char b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Splits the head that libcurl sends on LF, drops each trailing CR and the blank closing line, and
// masks secrets. For example, "GET / HTTP/1.1\r\nAuthorization: Basic x\r\n\r\n" gives "GET /
// HTTP/1.1" and "Authorization: ******".
std::vector<std::string> SplitHead(std::string_view head) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos)
            end = head.size();
        std::string line(head.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(MaskedHeaderLine(line));
        start = end + 1;
    }
    return lines;
}

// libcurl's default of 16 KiB makes a large download cost several times the system calls.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Larger than libcurl's 64 KiB for uploads: a fifth less CPU for a large PUT.
constexpr long kSendBufferBytes = 512 * 1024;
// libcurl hands the body over in pieces of at most 16 KiB; stdio's own buffer of one page
// would write each of them in two system calls.
constexpr std::size_t kSinkBufferBytes = 1024 * 1024;

// State shared with the libcurl callbacks of one request.
struct Exchange {
    THttpResponse* response = nullptr;
    const THttpCallbacks* callbacks = nullptr;
    const std::atomic<bool>* abort = nullptr;
    std::FILE* sink = nullptr;
    std::FILE* source = nullptr;
    std::int64_t maxAnswerBytes = 0; // for a body kept in memory
    // Set when a body kept in memory would exceed maxAnswerBytes; Perform turns this into a
    // transport error and drops the partial body.
    bool answerTooLarge = false;
    bool writeFailed = false;
    // Set by OnSocketOpened and consumed by OnConnectionReady, so each new connection is reported
    // exactly once.
    bool newConnection = false;
    // Starts at -1, so the first positive byte count is always reported.
    std::int64_t lastDown = -1;
    std::int64_t lastUp = -1;
};

// libcurl calls this once for every line of each head, including the status line and the blank
// line that ends the head; returning the full length tells libcurl that the line was consumed.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    THttpResponse& response = *exchange.response;
    if (StartsWithIgnoringCase(line, "HTTP/")) {
        // A new answer head (after a 100 Continue or an authentication round) replaces the last.
        response.HeaderLines.clear();
        response.Location.clear();
        // The reason phrase begins after the second space: in "HTTP/1.1 207 Multi-Status" the
        // spaces are at 8 and 12, which gives "Multi-Status". A status line without a second space
        // gives an empty reason.
        const std::size_t codeEnd = line.find(' ', line.find(' ') + 1);
        response.Reason = codeEnd == std::string::npos ? "" : line.substr(codeEnd + 1);
    } else if (line.empty()) {
        // This runs at the end of every head, including interim ones such as 100 Continue, but
        // OnBodyLength fires only for a 2xx status line.
        if (exchange.callbacks->OnBodyLength) {
            // The status line is kept first; its code follows the first blank.
            const std::string& statusLine =
                response.HeaderLines.empty() ? line : response.HeaderLines.front();
            const std::size_t blank = statusLine.find(' ');
            const bool success =
                blank != std::string::npos && blank + 1 < statusLine.size() && statusLine[blank + 1] == '2';
            for (const std::string& header : response.HeaderLines) {
                if (success && StartsWithIgnoringCase(header, "Content-Length:")) {
                    // 15 is the length of "Content-Length:"; strtoll skips the blanks that follow.
                    // A value without digits, or a negative one, is not reported.
                    const char* digits = header.c_str() + 15;
                    char* end = nullptr;
                    const long long length = std::strtoll(digits, &end, 10);
                    if (end != digits && length >= 0)
                        exchange.callbacks->OnBodyLength(length);
                }
            }
        }
        // OnReceivedHead gets a masked copy, so the stored HeaderLines keep the real values.
        if (exchange.callbacks->OnReceivedHead) {
            std::vector<std::string> masked;
            for (const std::string& header : response.HeaderLines)
                masked.push_back(MaskedHeaderLine(header));
            exchange.callbacks->OnReceivedHead(masked);
        }
        return size * count;
    } else if (StartsWithIgnoringCase(line, "Location:")) {
        // The value starts after the 9 characters of "Location:", with leading spaces skipped:
        // "Location: /a/" gives "/a/", and a line of only spaces gives an empty value.
        response.Location =
            line.substr(line.find_first_not_of(' ', 9) == std::string::npos ? line.size()
                                                                            : line.find_first_not_of(' ', 9));
    }
    if (!line.empty())
        response.HeaderLines.push_back(line);
    return size * count;
}

// Returning fewer bytes than libcurl passed in makes it stop the transfer with a write error; the
// two flags record which of the two reasons caused the stop, so that Perform can report it.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    if (exchange.sink == nullptr) {
        std::string& body = exchange.response->Body;
        // The check comes before the append, so the body kept in memory never grows past
        // maxAnswerBytes.
        if (static_cast<std::int64_t>(body.size() + bytes) > exchange.maxAnswerBytes) {
            exchange.answerTooLarge = true;
            return 0; // ends the transfer
        }
        body.append(data, bytes);
        return bytes;
    }
    if (std::fwrite(data, 1, bytes, exchange.sink) != bytes) {
        exchange.writeFailed = true;
        return 0;
    }
    return bytes;
}

// Returning 0 at end of file ends the upload; a read error aborts the transfer instead of sending
// a short body.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t got = std::fread(buffer, 1, size * count, exchange.source);
    if (got == 0 && std::ferror(exchange.source))
        return CURL_READFUNC_ABORT;
    return got;
}

// Lets libcurl rewind the upload file when it has to send the body again, for example after an
// authentication challenge.
int OnSeek(void* user, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(user);
    return fseeko(exchange.source, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// libcurl calls this regularly even while no data moves, so an abort request is noticed during
// long waits too; a nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (*exchange.abort)
        return 1;
    if (exchange.callbacks->OnProgress) {
        // Only changed, positive counts are reported, so repeated calls while nothing moves cause
        // no callbacks.
        if (downNow != exchange.lastDown && downNow > 0) {
            exchange.lastDown = downNow;
            exchange.callbacks->OnProgress(TWorkMode::Read, downNow);
        }
        if (upNow != exchange.lastUp && upNow > 0) {
            exchange.lastUp = upNow;
            exchange.callbacks->OnProgress(TWorkMode::Write, upNow);
        }
    }
    return 0;
}

// Called for every socket libcurl opens: the request that follows runs on a new connection.
int OnSocketOpened(void* user, curl_socket_t, curlsocktype) {
    static_cast<Exchange*>(user)->newConnection = true;
    return CURL_SOCKOPT_OK;
}

// Called once the connection stands, before the request is sent.
int OnConnectionReady(void* user, char* remoteIp, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    // A reused connection opens no socket, so the flag stays false and nothing is reported for it.
    if (exchange.newConnection && exchange.callbacks->OnConnected)
        exchange.callbacks->OnConnected(remoteIp);
    // Cleared here, so that later requests on the same connection are not reported as new
    // connections.
    exchange.newConnection = false;
    return CURL_PREREQFUNC_OK;
}

// Only outgoing head text is used. Because this function is installed, the verbose output does not
// go to stderr.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT && exchange.callbacks->OnSentHead)
        exchange.callbacks->OnSentHead(SplitHead(std::string_view(data, size)));
    return 0;
}

} // namespace

// Names are matched regardless of case, and the name keeps its original spelling: "cookie: a=b"
// becomes "cookie: ******".
std::string MaskedHeaderLine(const std::string& line) {
    for (std::string_view name : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"}) {
        if (StartsWithIgnoringCase(line, name))
            return std::string(line.substr(0, name.size())) + " ******";
    }
    return line;
}

// Keeps the libcurl type out of the header; the handle is freed with curl_easy_cleanup.
struct THttpTransport::Handle {
    std::unique_ptr<CURL, CurlDeleter> curl;
};

THttpTransport::THttpTransport() : handle_(std::make_unique<Handle>()) {
    InitCurlOnce();
    // curl_easy_init can return null; Perform checks for this on every call.
    handle_->curl.reset(curl_easy_init());
}

THttpTransport::~THttpTransport() = default;

void THttpTransport::Close() {
    // A fresh handle drops the kept connection.
    handle_->curl.reset(curl_easy_init());
}

// Every failure is reported through TransportCode and TransportError, not through an exception.
THttpResponse THttpTransport::Perform(const THttpRequest& request, const THttpSettings& settings,
                                      const THttpCallbacks& callbacks) {
    THttpResponse response;
    CURL* curl = handle_->curl.get();
    if (curl == nullptr) {
        response.TransportCode = CURLE_FAILED_INIT;
        response.TransportError = "libcurl could not be initialised";
        return response;
    }
    // The reset clears all options of the previous request but keeps libcurl's connection cache,
    // so a kept-alive connection is reused.
    curl_easy_reset(curl);

    Exchange exchange;
    exchange.response = &response;
    exchange.callbacks = &callbacks;
    exchange.abort = &abort_;
    exchange.maxAnswerBytes = settings.MaxAnswerBytes;

    FilePtr source;
    if (!request.UploadFile.empty()) {
        // A missing or unreadable upload file fails the request before the server is contacted.
        source.reset(std::fopen(request.UploadFile.c_str(), "rb"));
        if (!source) {
            response.TransportCode = CURLE_READ_ERROR;
            response.TransportError = "Cannot read " + request.UploadFile.string();
            return response;
        }
        exchange.source = source.get();
    }
    // Declared before the file so that it outlives the stream that writes through it.
    std::unique_ptr<char[]> sinkBuffer;
    FilePtr sink;
    if (!request.DownloadFile.empty() || request.DownloadFd >= 0) {
        // An open descriptor takes precedence over a path; "wbx" creates the file and fails if it
        // already exists.
        sink.reset(request.DownloadFd >= 0 ? fdopenDuplicate(request.DownloadFd)
                                           : std::fopen(request.DownloadFile.c_str(), "wbx"));
        if (!sink) {
            response.TransportCode = CURLE_WRITE_ERROR;
            response.TransportError = "Cannot write " + request.DownloadFile.string();
            return response;
        }
        // The buffer needs no initialisation, because stdio fills it; setvbuf must be called
        // before the first write to the stream.
        sinkBuffer = std::make_unique_for_overwrite<char[]>(kSinkBufferBytes);
        std::setvbuf(sink.get(), sinkBuffer.get(), _IOFBF, kSinkBufferBytes);
        exchange.sink = sink.get();
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& line : request.Headers) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            response.TransportCode = CURLE_OUT_OF_MEMORY;
            response.TransportError = "Out of memory";
            return response;
        }
        (void)headers.release();
        headers.reset(grown);
    }

    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    // Only http and https are allowed. Redirects are not followed; the caller gets Location in the
    // response instead.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The URL is already encoded, so dot segments and double slashes are sent unchanged.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Prevents libcurl from using signals, which would not work when requests run on other
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    // Verbose mode is required for OnDebug to receive the sent head.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnectionReady);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.ConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.LowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.LowSpeedSeconds);
    // The server certificate and its host name are both verified.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CaFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.CaFile.c_str());
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);

    // With Basic, the caller writes the Authorization line itself, so libcurl gets no credentials;
    // with Any, libcurl picks Basic or Digest from the server's challenge.
    if (!settings.User.empty() && settings.Auth != THttpAuth::Basic) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings.User.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.Password.c_str());
        const long auth =
            settings.Auth == THttpAuth::Digest ? CURLAUTH_DIGEST : (CURLAUTH_BASIC | CURLAUTH_DIGEST);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, auth);
    }
    const std::string proxy = settings.Proxy.empty()
                                  ? std::string()
                                  : "http://" + settings.Proxy + ":" + std::to_string(settings.ProxyPort);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    // The client decides which hosts go without the proxy (by clearing it); an empty list also
    // keeps libcurl from reading no_proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!proxy.empty()) {
        if (!settings.ProxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        }
    }

    if (!request.UploadFile.empty()) {
        std::error_code error;
        // If the size cannot be read, 0 is announced as the upload size.
        const auto size = std::filesystem::file_size(request.UploadFile, error);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(error ? 0 : size));
    } else if (request.HasBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
        // libcurl does not copy POSTFIELDS, so the body must stay alive until curl_easy_perform
        // returns; the request reference guarantees this.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.data());
    }
    // GET is libcurl's default method, and an upload defaults to PUT; every other method,
    // including a PUT with an in-memory body that would otherwise go out as POST, is set
    // explicitly.
    if (request.Method != "GET" && !(request.Method == "PUT" && !request.UploadFile.empty()))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.Method.c_str());

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(curl);
    // The buffer lives on the stack, so it is detached before the function returns.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    long status = 0;
    // The status stays 0 when no answer was read.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.Status = static_cast<int>(status);
    // Both of these flags make libcurl return a write error, so they are checked before code and
    // get a more precise message.
    if (exchange.writeFailed) {
        response.TransportCode = CURLE_WRITE_ERROR;
        response.TransportError = "Cannot write " + request.DownloadFile.string();
    } else if (exchange.answerTooLarge) {
        response.TransportCode = CURLE_WRITE_ERROR;
        response.TransportError = "The answer is larger than " + std::to_string(settings.MaxAnswerBytes) +
                                  " bytes, the most kept in memory";
        response.Body = std::string();
    } else if (code != CURLE_OK) {
        response.TransportCode = static_cast<int>(code);
        response.Aborted = code == CURLE_ABORTED_BY_CALLBACK;
        response.TransportError = response.Aborted       ? "Aborted"
                                  : errorText[0] != '\0' ? std::string(errorText)
                                                         : std::string(curl_easy_strerror(code));
    }
    // The flush reveals write errors that stdio buffering had deferred, but it only reports one if
    // nothing failed earlier. The stream is closed when sink goes out of scope, before sinkBuffer,
    // which was declared first.
    if (sink && std::fflush(sink.get()) != 0 && response.TransportCode == 0) {
        response.TransportCode = CURLE_WRITE_ERROR;
        response.TransportError = "Cannot write " + request.DownloadFile.string();
    }
    return response;
}

} // namespace velmora::webdav
