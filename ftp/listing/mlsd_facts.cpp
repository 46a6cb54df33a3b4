/*
 * Turns RFC 3659 MLSD and MLST fact lines into parsed facts, directory entries and console-style
 * lines. readMlsdLine splits the facts part from the name and checks every fact; entryOf maps
 * those facts onto an MFtpFileInfo, which entryOfMlsdLine returns for real entries and
 * consoleLineOf formats as an "ls -l"-like line. The functions keep no state between calls.
 */
#include "ftp/listing/mlsd_facts.hpp"

#include <charconv>
#include <cstdio>

namespace velmora::ftp {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = lowerAscii(c);
    return lower;
}

bool isFactNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The first character must be a digit, so a sign is refused; from_chars must then use up the whole
// text, so "123a" or a value too large for Number gives empty.
template <typename Number> std::optional<Number> numberOf(std::string_view digits) {
    Number value{};
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// "YYYYMMDDHHMMSS" with optional ".sss"; RFC 3659 times are UTC.
std::optional<MlsdFacts::Time> timeOf(std::string_view text) {
    // Fractional seconds are cut off before the length check, so "20200105123045.123" reads as
    // 2020-01-05 12:30:45.
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos)
        text = text.substr(0, dot);
    if (text.size() != 14)
        return std::nullopt;
    const auto part = [&](std::size_t begin, std::size_t length) {
        return numberOf<int>(text.substr(begin, length));
    };
    const auto year = part(0, 4), month = part(4, 2), day = part(6, 2), hour = part(8, 2),
               minute = part(10, 2), second = part(12, 2);
    // The day is checked only against 31, not against its month; a second of 60 passes, as a leap
    // second.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    return MlsdFacts::Time{*year, *month, *day, *hour, *minute, *second};
}

std::string twoDigits(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// "0755" (or "0o755", as some servers write octal) and a type letter as "drwxr-xr-x"; empty when the mode
// is not octal.
std::string rightsText(char typeLetter, std::string_view mode) {
    if (mode.starts_with("0o"))
        mode.remove_prefix(2);
    if (mode.empty() || mode.size() > 6 || mode.find_first_not_of("01234567") != std::string_view::npos)
        return {};
    // The nine rights bits are walked from 0400 down to 01, each giving r, w or x by its place in
    // a group of three: "0755" gives "rwxr-xr-x" after the type letter. Higher bits such as setuid
    // are not shown, and six digits at most keep the value within unsigned.
    const unsigned bits = static_cast<unsigned>(std::stoul(std::string(mode), nullptr, 8));
    std::string text(1, typeLetter);
    static constexpr char kLetters[] = {'r', 'w', 'x'};
    for (int shift = 8; shift >= 0; --shift)
        text += (bits >> shift) & 1U ? kLetters[(8 - shift) % 3] : '-';
    return text;
}

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::optional<MlsdFacts> readMlsdLine(std::string_view line) {
    // A fact value may hold no blank, so the first "; " can only end the facts; everything after
    // it is the name, its own blanks included.
    const std::size_t factsEnd = line.find("; ");
    if (factsEnd == std::string_view::npos)
        return std::nullopt;
    MlsdFacts facts;
    facts.name = line.substr(factsEnd + 2);
    if (facts.name.find_first_not_of(' ') == std::string::npos)
        return std::nullopt;
    bool typeSeen = false;
    std::string uid, gid;
    // The facts part keeps its final ";", so each fact, the last one too, ends at the next ";" and
    // the loop stops exactly when rest is used up. An empty fact (";;") has no "=" and rejects the
    // whole line.
    std::string_view rest = line.substr(0, factsEnd + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view fact = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const std::size_t equals = fact.find('=');
        if (equals == 0 || equals == std::string_view::npos)
            return std::nullopt;
        for (char c : fact.substr(0, equals))
            if (!isFactNameCharacter(c))
                return std::nullopt;
        if (fact.find(' ') != std::string_view::npos)
            return std::nullopt;
        const std::string name = lowered(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        if (name == "type") {
            typeSeen = true;
            facts.type = lowered(value);
            // The target is cut from the value as sent, keeping its letter case, while the prefix
            // is matched against the lowered type.
            static constexpr std::string_view kLinkPrefix = "os.unix=slink:";
            if (facts.type.starts_with(kLinkPrefix))
                facts.linkTarget = value.substr(kLinkPrefix.size());
        } else if (name == "size" || (name == "sizd" && !facts.size)) {
            facts.size = numberOf<std::uint64_t>(value);
        } else if (name == "modify") {
            facts.modified = timeOf(value);
        } else if (name == "unix.mode") {
            facts.unixMode = value;
        } else if (name == "unix.ownername" || (name == "unix.owner" && facts.owner.empty())) {
            facts.owner = value;
        } else if (name == "unix.groupname" || (name == "unix.group" && facts.group.empty())) {
            facts.group = value;
        } else if (name == "unix.uid") {
            uid = value;
        } else if (name == "unix.gid") {
            gid = value;
        }
    }
    if (!typeSeen)
        return std::nullopt;
    if (facts.owner.empty())
        facts.owner = uid;
    if (facts.group.empty())
        facts.group = gid;
    return facts;
}

namespace {

MFtpFileInfo entryOf(const MlsdFacts& facts) {
    MFtpFileInfo entry;
    entry.Name() = facts.name;
    // cdir and pdir count as directories here, which matters for consoleLineOf; entryOfMlsdLine
    // drops them before this is reached.
    entry.IsDirectory = facts.type == "dir" || facts.type == "cdir" || facts.type == "pdir";
    const bool isLink = facts.type.starts_with("os.unix=slink") || facts.type.starts_with("os.unix=symlink");
    if (isLink) {
        entry.IsLink = true;
        if (!facts.linkTarget.empty())
            entry.Link() = "-> " + facts.linkTarget;
    }
    entry.Size() = std::to_string(facts.size.value_or(0));
    // For example modify=20200105123045 gives "01/05/2020 12:30"; seconds are dropped, and without
    // a modify fact Date is not set here.
    if (const auto& t = facts.modified)
        entry.Date() = twoDigits(t->month) + "/" + twoDigits(t->day) + "/" + std::to_string(t->year) + " " +
                       twoDigits(t->hour) + ":" + twoDigits(t->minute);
    entry.Attributes() = rightsText(entry.IsDirectory ? 'd' : isLink ? 'l' : '-', facts.unixMode);
    entry.Owner() = facts.owner;
    entry.Group() = facts.group;
    return entry;
}

} // namespace

std::optional<MFtpFileInfo> entryOfMlsdLine(std::string_view line) {
    const std::optional<MlsdFacts> facts = readMlsdLine(line);
    if (!facts || facts->type == "cdir" || facts->type == "pdir")
        return std::nullopt;
    return entryOf(*facts);
}

std::string consoleLineOf(const MlsdFacts& facts) {
    const MFtpFileInfo entry = entryOf(facts);
    std::string rights = entry.Attributes();
    // Without a usable unix.mode the rights are dashes after the type letter, so the line keeps
    // its columns.
    if (rights.empty())
        rights = entry.IsDirectory ? "d---------" : entry.IsLink ? "l---------" : "----------";
    std::string date = "                ";
    if (const auto& t = facts.modified) {
        char text[32];
        // timeOf lets only months 1 to 12 through, so the index stays within kMonthNames.
        std::snprintf(text, sizeof text, "%s %2d %04d %02d:%02d", kMonthNames[t->month - 1], t->day, t->year,
                      t->hour, t->minute);
        date = text;
    }
    const std::string& owner = entry.Owner().empty() ? std::string("-") : entry.Owner();
    const std::string& group = entry.Group().empty() ? std::string("-") : entry.Group();
    std::string line =
        rights + " 1 " + owner + " " + group + " " + entry.Size() + " " + date + " " + entry.Name();
    if (!entry.Link().empty())
        line += " " + entry.Link();
    return line;
}

} // namespace velmora::ftp
