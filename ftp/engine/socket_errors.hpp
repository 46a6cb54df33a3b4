#pragma once

#include <string>

namespace velmora::ftp {

// The engine's socket error numbers are the classic Windows Sockets codes: the error table of the FTP engine
// is written in them, so every errno and lookup failure is translated once, here.
namespace sockerr {
inline constexpr int kNone = 0;
inline constexpr int kAccess = 10013;
inline constexpr int kInvalid = 10022;
inline constexpr int kTooManySockets = 10024;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kNotSocket = 10038;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kNetworkReset = 10052;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBuffers = 10055;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
inline constexpr int kRefused = 10061;
inline constexpr int kHostUnreachable = 10065;
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;
} // namespace sockerr

// errno of a socket call -> socket error number (unknown values keep a distinct number above 20000).
int socketErrorFromErrno(int error);
// getaddrinfo() result -> 11001..11004.
int socketErrorFromLookup(int gaiResult);

// Socket error number -> the engine's error code and its addinfo text; 0 when it is not an error at all.
struct MappedSocketError {
    int ftpError = 0;
    std::string addinfo;
};
MappedSocketError mapSocketError(int socketError);

} // namespace velmora::ftp
