/*
 * Turns the engine's numeric error and info codes into the text a client shows. ftpErrorText
 * answers the engine's own codes 40 to 45 with a switch and every other code by its position in a
 * fixed table. ftpErrorMessage builds on it and decides whether the addinfo string is appended,
 * and how. ftpInfoDefaultText gives the fallback text for info codes. No state is kept apart from
 * the constant table.
 */
#include "ftp/engine/ftp_codes.hpp"

#include <array>

namespace velmora::ftp {

std::string ftpErrorText(int code) {
    // Codes 40 to 45 lie beyond the table, so they are handled first. Each of their texts ends in
    // ": " because ftpErrorMessage appends the addinfo directly after it.
    switch (code) {
    case kErrReplyTimedOut:
        return "Timed out waiting for the server's reply: ";
    case kErrReplyTooLong:
        return "The server's reply is too long: ";
    case kErrTransferTooSlow:
        return "The transfer was too slow: ";
    case kErrListingLineTooLong:
        return "The server's listing cannot be read: ";
    case kErrTlsRefused:
        return "The server refused TLS, which this connection requires: ";
    case kErrTlsFailed:
        return "No secure connection: ";
    default:
        break;
    }
    // The table is indexed directly by the code, so an entry's position is its code: entry 20 is
    // the text of kErrOpenFile. Codes with no enumerator, such as 0, 13, 14 or 19, still have an
    // entry, so every code from 0 to 37 yields a text.
    static constexpr std::array<const char*, 38> texts = {
        "An unexpected error occured",                                 // 0
        "Network is down",                                             // 1
        "Invalid address",                                             // 2
        "An unexpected error occured",                                 // 3
        "The winsock interface could not be initialized",              // 4
        "The connection was unexpectedly closed by the remote server", // 5
        "The connection was unexpectedly closed by the remote server", // 6
        "The connection attempt to the server timed out",              // 7
        "The winsock is out of sockets",                               // 8
        "Network is unreachable",                                      // 9
        "Address not available",                                       // 10
        "The remote server refused the connection",                    // 11
        "An unexpected response was received from the remote server",  // 12
        "The transaction was canceled",                                // 13
        "An unexpected error occured",                                 // 14
        "Address resolution error",                                    // 15
        "The connection was unexpectedly closed by the remote server", // 16
        "Host is unreachable",                                         // 17
        "No server available",                                         // 18
        "No proxy server available",                                   // 19
        "Error opening ",                                              // 20
        "Error writing to ",                                           // 21
        "Error reading from ",                                         // 22
        "Error opening ",                                              // 23
        "The connection attempt to the server timed out",              // 24
        "The FTP server is down.",                                     // 25
        "Access denied. Check your user ID and password",              // 26
        "An error occured while transferring data",                    // 27
        "Resume failed",                                               // 28
        "Permission denied",                                           // 29
        "Bad url",                                                     // 30
        "Wrong transfer type",                                         // 31
        "Wrong transfer port",                                         // 32
        "Wrong transfer port",                                         // 33
        "Getting data error",                                          // 34
        "Writing data error",                                          // 35
        "Data transfer fatal error",                                   // 36
        "Data transfer resume failed",                                 // 37
    };
    // Negative codes and codes from 38 upward, other than 40 to 45, fall back to entry 0. For
    // example, both 39 and -1 give the text of entry 0.
    if (code < 0 || code >= static_cast<int>(texts.size()))
        return texts[0];
    return texts[static_cast<std::size_t>(code)];
}

std::string ftpErrorMessage(int code, const std::string& addinfo) {
    // The texts of codes 20 to 23 end in a space and those of 40 to 45 end in ": ", so the addinfo
    // is joined with no separator of its own. For example, code 21 with "a.txt" gives "Error
    // writing to a.txt".
    const bool followedByAddinfo = (code >= kErrOpenFile && code <= kErrNoRemoteName) ||
                                   code == kErrReplyTimedOut || code == kErrReplyTooLong ||
                                   code == kErrTransferTooSlow || code == kErrListingLineTooLong ||
                                   code == kErrTlsRefused || code == kErrTlsFailed;
    if (followedByAddinfo)
        return ftpErrorText(code) + addinfo;
    // For a failed data connection (27), the addinfo is added after ": " only when it is not
    // empty. An empty one leaves the plain text with no trailing separator.
    if (code == kErrDataConnection && !addinfo.empty())
        return ftpErrorText(code) + ": " + addinfo;
    // Every other code drops the addinfo entirely.
    return ftpErrorText(code);
}

std::string ftpInfoDefaultText(int code) {
    switch (code) {
    case kInfoDisconnected:
        return "Disconnected";
    case kInfoBusy:
        return "The component is busy doing something";
    case kInfoCanResume:
        return "This site can resume broken downloads/uploads";
    case kInfoLoggedIn:
        return "Logged in";
    case kInfoCannotResume:
        return "This site cannot resume broken downloads/uploads";
    case kInfoRetrying:
        return "Retrying...";
    case kInfoNothingToDo:
        return "I am afraid I have nothing to do";
    case kInfoRetryFinished:
        return "Retry Finished";
    // Info codes with no default text, such as kInfoProgress or kInfoConnected, give an empty
    // string.
    default:
        return "";
    }
}

} // namespace velmora::ftp
