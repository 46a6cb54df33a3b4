#pragma once

#include <memory>
#include <string>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using SSL_SESSION = struct ssl_session_st;

namespace velmora::ftp {

// When the control connection goes over TLS (RFC 4217, explicit: AUTH TLS after the greeting).
enum class TlsMode {
    Never,       // plain FTP
    WhenOffered, // TLS when the server takes AUTH TLS, plain when it refuses
    Required,    // a server that refuses TLS ends the run before anything else is sent
};

// The client side of TLS for one connection and its data connections: peers are verified against the
// system's certificate authorities, or those of a CA file, and the server's host name or address.
class TlsContext {
public:
    // Empty caFile: the system's store. error() tells when the context cannot be used.
    explicit TlsContext(const std::string& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return context_; }
    const std::string& error() const { return error_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string error_;
};

// Frees a session taken with SSL_get1_session.
struct SessionFree {
    void operator()(SSL_SESSION* session) const;
};
using TlsSession = std::unique_ptr<SSL_SESSION, SessionFree>;

// The text of OpenSSL's last error on this thread (and its queue emptied); `fallback` when there is none.
std::string takeTlsErrorText(const std::string& fallback);

} // namespace velmora::ftp
