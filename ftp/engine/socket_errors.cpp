/*
 * Turns errno values and getaddrinfo results into the engine's socket error numbers, and those
 * numbers into the FTP engine's error code with its addinfo text. A failed call is first
 * translated once into a socket error number, which the socket keeps as its last error. That
 * number is mapped to an engine error only when a failure is reported, as the upload code does
 * with the data socket's error.
 */
#include "ftp/engine/socket_errors.hpp"

#include "ftp/engine/ftp_codes.hpp"

#include <cerrno>
#include <netdb.h>

namespace velmora::ftp {

// Several errno values fold into one number: ECONNABORTED and EPIPE both become
// kConnectionAborted. EINPROGRESS shares kWouldBlock with EAGAIN, so an unfinished non-blocking
// connect and a full buffer give the same number.
int socketErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return sockerr::kNone;
    case ECONNREFUSED:
        return sockerr::kRefused;
    case ETIMEDOUT:
        return sockerr::kTimedOut;
    case ECONNRESET:
        return sockerr::kConnectionReset;
    case ECONNABORTED:
    case EPIPE:
        return sockerr::kConnectionAborted;
    case ENETUNREACH:
        return sockerr::kNetworkUnreachable;
    case EHOSTUNREACH:
        return sockerr::kHostUnreachable;
    case ENETDOWN:
        return sockerr::kNetworkDown;
    case ENETRESET:
        return sockerr::kNetworkReset;
    case EADDRNOTAVAIL:
        return sockerr::kAddressNotAvailable;
    case EACCES:
    case EPERM:
        return sockerr::kAccess;
    case EMFILE:
    case ENFILE:
        return sockerr::kTooManySockets;
    case ENOBUFS:
    case ENOMEM:
        return sockerr::kNoBuffers;
    case EINVAL:
        return sockerr::kInvalid;
    case EAGAIN:
    case EINPROGRESS:
        return sockerr::kWouldBlock;
    case EBADF:
    case ENOTSOCK:
        return sockerr::kNotSocket;
    case ENOTCONN:
        return sockerr::kNotConnected;
    // Example: errno 5 becomes 20005, which has no case in mapSocketError, so its default branch
    // reports it with 20005 in the text.
    default:
        return 20000 + error;
    }
}

// Only EAI_AGAIN, EAI_FAIL, EAI_NODATA and EAI_ADDRFAMILY get numbers of their own; every other
// nonzero result is reported as kHostNotFound.
int socketErrorFromLookup(int gaiResult) {
    switch (gaiResult) {
    case 0:
        return sockerr::kNone;
    case EAI_AGAIN:
        return sockerr::kTryAgain;
    case EAI_FAIL:
        return sockerr::kNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return sockerr::kNoData;
    default:
        return sockerr::kHostNotFound;
    }
}

MappedSocketError mapSocketError(int socketError) {
    switch (socketError) {
    // These three give ftpError 0, so an error from a bad handle or an unconnected socket is not
    // treated as an engine error.
    case sockerr::kNone:
    case sockerr::kNotSocket:
    case sockerr::kNotConnected:
        return {};
    case sockerr::kNetworkDown:
        return {kErrNetworkDown, "Network down"};
    case sockerr::kAccess:
        return {kErrInvalidAddress, "Invalid address specified"};
    // Unlike the default branch, kInvalid gets an empty addinfo text.
    case sockerr::kInvalid:
        return {kErrUnexpected, ""};
    case sockerr::kNetworkReset:
    case sockerr::kNoBuffers:
        return {kErrWinsock, "General Winsock Error"};
    case sockerr::kConnectionAborted:
        return {kErrConnectionAborted, "Connection aborted due to timeout or other failure"};
    case sockerr::kConnectionReset:
        return {kErrConnectionReset, "Connection reset by remote side"};
    case sockerr::kTimedOut:
        return {kErrTimedOut, "Connection timed out"};
    case sockerr::kTooManySockets:
        return {kErrOutOfSockets, "Out of sockets"};
    case sockerr::kNetworkUnreachable:
        return {kErrNetworkUnreachable, "Network unreachable"};
    case sockerr::kAddressNotAvailable:
        return {kErrAddressNotAvailable, "Address not available"};
    case sockerr::kRefused:
        return {kErrRefused, "Connection Refused"};
    case sockerr::kHostUnreachable:
        return {kErrHostUnreachable, "Host unreachable"};
    // The four lookup numbers share one code and text, so the distinction socketErrorFromLookup
    // makes does not reach the caller here.
    case sockerr::kHostNotFound:
    case sockerr::kTryAgain:
    case sockerr::kNoRecovery:
    case sockerr::kNoData:
        return {kErrResolve, "Address resolution error"};
    // Any number without a case of its own becomes kErrUnexpected with the number in the text,
    // including the values offset by 20000 and kWouldBlock.
    default:
        return {kErrUnexpected, "Unexpected internal error in component (WinSock Error Code: " +
                                    std::to_string(socketError) + ")"};
    }
}

} // namespace velmora::ftp
