/*
 * Builds and reads the texts of the FTP control connection. Each function is pure and stands
 * alone: it takes a command or a reply line and gives back a string, a number or nothing. The
 * outgoing helpers guard and mask command lines and format the PORT and EPRT arguments. The
 * incoming helpers pull paths, data ports and sizes out of server replies, and give an empty
 * result or zero when the text does not fit.
 */
#include "ftp/engine/command_text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <charconv>

namespace velmora::ftp {

bool hasLineBreakOrNul(std::string_view text) {
    // The three-character view is needed because a plain literal would end at its NUL, and NUL
    // would then not be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

std::string maskedCommand(std::string_view commandLine) {
    // The verb matches in any letter case, and only when a blank follows it, so "PASSWORD x" or a
    // bare "PASS" line stays as it is.
    auto startsWithVerb = [&](std::string_view verb) {
        if (commandLine.size() <= verb.size() || commandLine[verb.size()] != ' ')
            return false;
        for (std::size_t i = 0; i < verb.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(commandLine[i])) != verb[i])
                return false;
        return true;
    };
    if (startsWithVerb("PASS"))
        return "PASS (want to know) :-P\r\n";
    if (startsWithVerb("ACCT"))
        return "ACCT ******\r\n";
    return std::string(commandLine);
}

bool isNumericIPv4(std::string_view host) {
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
}

bool isNumericIPv6(std::string_view host) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

std::string withoutBrackets(std::string_view host) {
    // Only a pair of brackets around at least one character is removed, so "[]" and "[::1" stay
    // unchanged.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

std::string quotedPath(std::string_view reply) {
    const auto open = reply.find('"');
    if (open == reply.npos)
        return {};
    std::string path;
    for (std::size_t i = open + 1; i < reply.size(); ++i) {
        if (reply[i] != '"') {
            path += reply[i];
            continue;
        }
        if (i + 1 < reply.size() && reply[i + 1] == '"') {
            path += '"';
            ++i;
            continue;
        }
        return path;
    }
    return {}; // no closing quote
}

std::string withoutDrivePrefix(std::string_view path) {
    auto isDrive = [](std::string_view text) {
        return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
    };
    std::string_view rest;
    // "/C:/dir" drops three characters and "C:\dir" drops two. For example "C:\dir\sub" leaves
    // "\dir\sub", which becomes "/dir/sub".
    if (!path.empty() && path[0] == '/' && isDrive(path.substr(1)))
        rest = path.substr(3);
    else if (isDrive(path))
        rest = path.substr(2);
    else
        return std::string(path);
    std::string result(rest);
    std::replace(result.begin(), result.end(), '\\', '/');
    // A bare drive such as "C:" or "/C:" leaves nothing, which becomes "/", and "C:dir" becomes
    // "/dir".
    if (result.empty() || result[0] != '/')
        result.insert(result.begin(), '/');
    return result;
}

std::optional<std::string> modeFromPermissions(std::string_view permissions) {
    if (permissions.size() < 10)
        return std::nullopt;
    // The weights are decimal numbers whose digits read as the octal mode, so their sum spells the
    // mode: "-rw-r--r--" adds 400+200+40+4 = 644.
    static constexpr std::array<int, 9> weights = {400, 200, 100, 40, 20, 10, 4, 2, 1};
    static constexpr std::string_view expected = "rwxrwxrwx";
    int mode = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char found = permissions[i + 1];
        const bool set = found == expected[i] || (expected[i] == 'x' && (found == 's' || found == 't'));
        if (set)
            mode += weights[i];
    }
    std::string text = std::to_string(mode);
    // Pads the result to three digits: "-------r--" sums to 4 and gives "004".
    return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

namespace {

// Reads "n,n,n,n,n,n" at the start of text (blanks allowed around the numbers), each 0..255.
std::optional<std::array<int, 6>> sixNumbersAt(std::string_view text) {
    std::array<int, 6> numbers{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        const char* begin = text.data() + pos;
        const char* end = text.data() + text.size();
        // The digit check keeps from_chars from taking a minus sign. A value too large for int
        // fails with an error code and also gives nothing.
        if (begin == end || !std::isdigit(static_cast<unsigned char>(*begin)))
            return std::nullopt;
        auto [next, error] = std::from_chars(begin, end, numbers[i]);
        if (error != std::errc() || numbers[i] > 255)
            return std::nullopt;
        pos = static_cast<std::size_t>(next - text.data());
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        // A comma must follow each of the first five numbers. Whatever follows the sixth is
        // ignored.
        if (i + 1 < numbers.size()) {
            if (pos >= text.size() || text[pos] != ',')
                return std::nullopt;
            ++pos;
        }
    }
    return numbers;
}

} // namespace

std::optional<PassiveTarget> parsePassiveReply(std::string_view reply) {
    if (reply.size() < 4)
        return std::nullopt;
    // Skip the reply code, then try each digit that starts a number.
    for (std::size_t start = 4; start < reply.size(); ++start) {
        // A start must be a digit not preceded by a digit, so each number is tried only from its
        // first digit. "227 Entering Passive Mode (10,0,0,5,19,137)." first succeeds at the "1"
        // after "(", which gives the port 19*256+137 = 5001.
        if (!std::isdigit(static_cast<unsigned char>(reply[start])) ||
            std::isdigit(static_cast<unsigned char>(reply[start - 1])))
            continue;
        if (auto numbers = sixNumbersAt(reply.substr(start))) {
            const auto& n = *numbers;
            PassiveTarget target;
            target.announcedAddress = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." +
                                      std::to_string(n[2]) + "." + std::to_string(n[3]);
            target.port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
            return target;
        }
    }
    return std::nullopt;
}

std::string portArgument(std::string_view ipv4, std::uint16_t port) {
    std::string argument(ipv4);
    std::replace(argument.begin(), argument.end(), '.', ',');
    return argument + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::optional<std::uint16_t> parseExtendedPassiveReply(std::string_view reply) {
    const auto open = reply.find('(');
    if (open == reply.npos || reply.size() < open + 6)
        return std::nullopt;
    const char delimiter = reply[open + 1];
    if (reply[open + 2] != delimiter || reply[open + 3] != delimiter ||
        std::isdigit(static_cast<unsigned char>(delimiter)))
        return std::nullopt;
    const auto digits = reply.substr(open + 4);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The number must end at the delimiter, inside the text. So "(|||5001|)" gives 5001, while
    // "(|||5001" and "(|||0|)" give nothing.
    if (error != std::errc() || end == digits.data() || end == digits.data() + digits.size() ||
        *end != delimiter || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string extendedPortArgument(std::string_view address, std::uint16_t port) {
    const char* family = isNumericIPv6(address) ? "2" : "1";
    return std::string("|") + family + "|" + std::string(address) + "|" + std::to_string(port) + "|";
}

std::optional<std::string> sizeInOpeningReply(std::string_view reply) {
    // The last parenthesis is used, so earlier parentheses in a file name do not matter. The size
    // runs to the first blank, or to the end of the reply when no blank follows.
    const auto open = reply.rfind('(');
    if (open == reply.npos)
        return std::nullopt;
    const auto rest = reply.substr(open + 1);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::int64_t sizeInSizeReply(std::string_view reply) {
    if (reply.size() <= 4)
        return 0;
    std::int64_t size = 0;
    // Skips the code and its blank. from_chars skips no blanks and stops at the first non-digit,
    // so "213 1234\r\n" gives 1234, and a number too large for int64 gives 0.
    const auto text = reply.substr(4);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || size < 0)
        return 0;
    return size;
}

} // namespace velmora::ftp
