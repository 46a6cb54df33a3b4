#pragma once

#include <string_view>

// The registry keys that the programs of the suite share. The explorer writes most of them and the
// clients read them, so every program takes the names from here. A key path may be written with or
// without a leading or trailing "\": the store reads all of them as one key.
namespace velmora::stores {

// The FTP client's settings.
inline constexpr std::string_view kConnectKey = "\\Software\\Wendlow\\Corvani\\Settings\\Connect";
inline constexpr std::string_view kProxyKey = "\\Software\\Wendlow\\Corvani\\Settings\\Proxy";
// Values of kConnectKey beyond the passive mode and the timeouts: whether listings come by MLSD when the
// server offers it (boolean, default true).
inline constexpr std::string_view kUseMlsdValue = "UseMlsd";
// FTP over TLS (integer: 0 never, 1 when the server offers it, 2 required) and the certificate authorities
// to verify servers with (text: a PEM file; empty for the system's).
inline constexpr std::string_view kTlsValue = "Tls";
inline constexpr std::string_view kTlsCaFileValue = "TlsCaFile";
// The file-type tables: one value per extension, its permission text as data.
inline constexpr std::string_view kAsciiKey = "\\Software\\Wendlow\\Corvani\\Files\\ascii";
inline constexpr std::string_view kBinaryKey = "\\Software\\Wendlow\\Corvani\\Files\\binary";

// The WebDAV client's proxy, proxy login and connection settings.
inline constexpr std::string_view kProxyConfigurationKey = "Software\\Brastel\\RedOzeRuzar\\Configuration";
inline constexpr std::string_view kProxyAuthorisationKey = "Software\\Brastel\\RedOzeRuzar\\Authorisation";
inline constexpr std::string_view kTcpIpKey = "Software\\Brastel\\TCPIP\\";

// The known host keys of all our SSH programs, one value per server: the name "host:port" (an IPv6
// address in brackets: "[::1]:22"), the text "<key type> <SHA-256 fingerprint>". The explorer's "remove keys"
// deletes this key.
inline constexpr std::string_view kHostKeysKey = "\\Software\\Brastel\\Quorvex\\SshHostKeys";

// The constants of the stored password form.
inline constexpr std::string_view kPasswordFormKey = "\\Software\\Brastel\\Velmora\\PasswordForm";

} // namespace velmora::stores
