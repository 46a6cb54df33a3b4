#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ftp {

// Pure texts of the control connection: what is sent and what is read out of replies.

// True when the text holds CR, LF or NUL: such a text would smuggle a second command onto the wire.
bool hasLineBreakOrNul(std::string_view text);

// The command as the trace shows it: the arguments of PASS and ACCT (any letter case) are hidden.
std::string maskedCommand(std::string_view commandLine);

// True only for a dotted IPv4 address such as "127.0.0.1"; "1example.com" is a host name.
bool isNumericIPv4(std::string_view host);

// True for an IPv6 address such as "::1" or "fe80::1", without brackets.
bool isNumericIPv6(std::string_view host);

// A host as given by a user: "[::1]" loses its brackets; any other text stays.
std::string withoutBrackets(std::string_view host);

// The path between the first two double quotes of a reply, with "" read as one quote
// ('257 "/a ""b"" c" created' gives '/a "b" c'); empty when there is no such pair.
std::string quotedPath(std::string_view reply);

// NetTerm and Serv-U answer PWD with a drive: "/C:/dir" or "C:\dir" become "/dir". Other paths stay.
std::string withoutDrivePrefix(std::string_view path);

// The octal mode of a listing permission text: '-rwxr-xr-x' gives "755". "s" and "t" count as "x" (the bit
// is set underneath); "S" and "T" are the forms without "x" and count as "-". Nothing for texts shorter
// than 10 characters.
std::optional<std::string> modeFromPermissions(std::string_view permissions);

// The data port of a PASV reply: six numbers a,b,c,d,p1,p2, in parentheses or not. The address part is
// given back for the trace only: the engine always connects to the control connection's peer.
struct PassiveTarget {
    std::string announcedAddress;
    std::uint16_t port = 0;
};
std::optional<PassiveTarget> parsePassiveReply(std::string_view reply);

// "127,0,0,1,19,137" for 127.0.0.1 port 5001.
std::string portArgument(std::string_view ipv4, std::uint16_t port);

// The data port of an EPSV reply (RFC 2428): "229 Entering Extended Passive Mode (|||5001|)"; any
// delimiter character, the same four times. Empty when the reply holds no such part or the port is 0.
std::optional<std::uint16_t> parseExtendedPassiveReply(std::string_view reply);

// "|2|::1|5001|" for an IPv6 address, "|1|127.0.0.1|5001|" for IPv4: the argument of EPRT.
std::string extendedPortArgument(std::string_view address, std::uint16_t port);

// The size in a 150 reply "... (1234 bytes)": the text after the last "(" up to its first blank.
std::optional<std::string> sizeInOpeningReply(std::string_view reply);

// The number of a SIZE reply "213 1234" (0 when it is not a number).
std::int64_t sizeInSizeReply(std::string_view reply);

} // namespace velmora::ftp
