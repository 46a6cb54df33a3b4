#pragma once

#include <cstdint>
#include <string>

namespace velmora::ftp {

// Information codes (OnFtpInfo).
enum FtpInfo : std::uint8_t {
    kInfoConnected = 0,
    kInfoDisconnected = 1,
    kInfoResolving = 2,
    kInfoReceived = 3,
    kInfoCommandSent = 4,
    kInfoBusy = 5,
    kInfoCanResume = 6,
    kInfoProgress = 8,
    kInfoTransferDone = 10,
    kInfoListingClosed = 11,
    kInfoLoggedIn = 12,
    kInfoTransferSize = 13,
    kInfoListSent = 14,
    kInfoEntryAccepted = 15,
    kInfoMultiLineDone = 16,
    kInfoCannotResume = 17,
    kInfoRetrying = 18,
    kInfoResolved = 19,
    kInfoNothingToDo = 20,
    kInfoRetryFinished = 21,
};

// Error codes (OnFtpError).
enum FtpError : std::uint8_t {
    kErrNetworkDown = 1,
    kErrInvalidAddress = 2,
    kErrUnexpected = 3,
    kErrWinsock = 4,
    kErrConnectionAborted = 5,
    kErrConnectionReset = 6,
    kErrTimedOut = 7,
    kErrOutOfSockets = 8,
    kErrNetworkUnreachable = 9,
    kErrAddressNotAvailable = 10,
    kErrRefused = 11,
    kErrUnexpectedReply = 12,
    kErrResolve = 15,
    kErrConnectionClosed = 16,
    kErrHostUnreachable = 17,
    kErrNoServer = 18,
    kErrOpenFile = 20,
    kErrWriteFile = 21,
    kErrReadFile = 22,
    kErrNoRemoteName = 23,
    kErrServerDown = 25,
    kErrAccessDenied = 26,
    kErrDataConnection = 27,
    kErrResumeFailed = 28,
    kErrPermissionDenied = 29,
    // Codes of our own, for limits the original set has no code for. Their client text is followed by the
    // addinfo, which says what the limit was.
    kErrReplyTimedOut = 40,      // a reply did not complete within the reply timeout
    kErrReplyTooLong = 41,       // a reply line went past ReplyReader::kMaxLineLength
    kErrTransferTooSlow = 42,    // a data connection stayed below the low-speed limit
    kErrListingLineTooLong = 43, // a listing line went past ListingLineSplitter::kMaxLineLength
    kErrTlsRefused = 44,         // TLS was required and the server refused AUTH TLS or PROT P
    kErrTlsFailed = 45,          // a TLS handshake failed or the server's certificate was refused
};

// What OnFtpNeedInfo asks for.
enum class FtpNeed : std::uint8_t {
    Account = 0,
    ServerName = 1,
    LocalFileName = 2,
    Resume = 3,
    Password = 4,
    User = 5
};

// CurrentOperation values.
enum FtpOperation : std::uint8_t {
    kOpNone = 0,
    kOpLogin = 1,
    kOpChangeDirectory = 2,
    kOpMakeDirectory = 3,
    kOpRemoveDirectory = 5,
    kOpDeleteFile = 7,
    kOpDownload = 10,
    kOpUpload = 12,
    kOpListing = 14,
    kOpRename = 15,
    // Operations of our own that the original set left without a code.
    kOpCommand = 40,
    kOpChmod = 41,
    kOpForceDirectories = 42,
    kOpFindObject = 43,
};

inline constexpr const char* kAddinfoDenied = "Access denied or file not found";

// The text a client shows for an error code (codes 20 to 23 are followed by the addinfo).
std::string ftpErrorText(int code);
// The client text with the addinfo where it belongs: after the text of codes 20 to 23 and of our own codes,
// and after a failed data connection's text as its reason (a reset, a timeout), which the text alone hides.
std::string ftpErrorMessage(int code, const std::string& addinfo);
// The text of an info code used when the event is raised without one.
std::string ftpInfoDefaultText(int code);

} // namespace velmora::ftp
