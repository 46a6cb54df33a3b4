#include "ftp/engine/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace velmora::ftp {

TlsContext::TlsContext(const std::string& caFile) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) {
        error_ = takeTlsErrorText("cannot set up TLS");
        return;
    }
    // TLS 1.2: every data connection must resume the control connection's session (servers such as vsftpd
    // refuse it otherwise), and a TLS 1.2 session resumes any number of times, where a TLS 1.3 ticket of a
    // server with a session cache serves once.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // Sessions are kept by the connection itself (its data connections resume the control's session).
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // Servers end data connections without close_notify; the final reply of the transfer tells its outcome.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(context_)
                                      : SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr);
    if (loaded != 1)
        error_ = takeTlsErrorText("cannot read the certificate authorities") +
                 (caFile.empty() ? std::string() : " (" + caFile + ")");
}

TlsContext::~TlsContext() {
    SSL_CTX_free(context_);
}

void SessionFree::operator()(SSL_SESSION* session) const {
    SSL_SESSION_free(session);
}

std::string takeTlsErrorText(const std::string& fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace velmora::ftp
