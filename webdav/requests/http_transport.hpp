#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::webdav {

enum class THttpAuth { Basic, Digest, Any };

// Connection settings of one transport; none of them is ever taken from the environment.
struct THttpSettings {
    std::string User;
    std::string Password;
    // Basic: the caller writes the Authorization line itself, on every request; Digest and Any
    // answer the server's challenge.
    THttpAuth Auth = THttpAuth::Basic;
    std::string Proxy; // empty: a direct connection
    int ProxyPort = 8080;
    std::string ProxyUser;
    std::string ProxyPassword;
    // ";"-separated hosts the client reaches without the proxy: it clears Proxy for them itself.
    std::string SkipHosts;
    std::filesystem::path CaFile;
    long ConnectTimeoutSeconds = 30;
    // A request whose transfer stays below LowSpeedBytesPerSecond for LowSpeedSeconds fails, however
    // steadily the bytes trickle; 0 in either turns the check off.
    long LowSpeedBytesPerSecond = 1024;
    long LowSpeedSeconds = 60;
    // An answer body kept in memory (every one that does not go to a file) larger than this fails the
    // request; a download into a file has no such limit.
    std::int64_t MaxAnswerBytes = std::int64_t{256} * 1024 * 1024;
};

struct THttpRequest {
    std::string Method;
    std::string Url;                  // already encoded
    std::vector<std::string> Headers; // every line of the head after the request line, in order
    std::string Body;
    bool HasBody = false;
    std::filesystem::path UploadFile;   // PUT: the body is this file
    std::filesystem::path DownloadFile; // the answer body goes into this file, which must not exist
    int DownloadFd = -1;                // or into this open file (the caller keeps and closes it)
};

struct THttpResponse {
    int Status = 0; // 0 when no answer was read
    std::string Reason;
    std::vector<std::string> HeaderLines; // of the final answer, without line ends
    std::string Body;                     // unless it went to a file
    std::string Location;
    int TransportCode = 0; // the libcurl code; 0 when the exchange completed
    std::string TransportError;
    bool Aborted = false;

    bool Completed() const { return TransportCode == 0; }
};

enum class TWorkMode { Write = 0, Read = 1 };

struct THttpCallbacks {
    std::function<void(const std::vector<std::string>&)> OnSentHead;     // secrets masked
    std::function<void(const std::vector<std::string>&)> OnReceivedHead; // secrets masked
    std::function<void(TWorkMode, std::int64_t)> OnProgress;
    // A new connection to the server (or proxy) was made, with its address.
    std::function<void(const std::string&)> OnConnected;
    // The head of a 2xx answer announced this body length.
    std::function<void(std::int64_t)> OnBodyLength;
};

// A header line as it may be shown: the values of Authorization, Proxy-Authorization, Cookie and
// Set-Cookie are replaced by "******".
std::string MaskedHeaderLine(const std::string& line);

// One HTTP/1.1 connection (kept open between requests) over libcurl.
class THttpTransport {
public:
    THttpTransport();
    ~THttpTransport();
    THttpTransport(const THttpTransport&) = delete;
    THttpTransport& operator=(const THttpTransport&) = delete;

    // Runs one request to its end. Never throws.
    THttpResponse Perform(const THttpRequest& request, const THttpSettings& settings,
                          const THttpCallbacks& callbacks);
    // Ends the running request (from any thread) and the following ones until ClearAbort.
    void Abort() { abort_ = true; }
    void ClearAbort() { abort_ = false; }
    // Closes the kept connection.
    void Close();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::atomic<bool> abort_{false};
};

} // namespace velmora::webdav
