/*
 * Reads, edits and writes INI-style settings and keeps every unchanged line as it was, comments
 * and blank lines included. parse splits decoded text into a preamble before the first header and
 * a list of sections. Each section holds its raw header and lines, and entry lines also have their
 * key and value split out. Lookups ignore ASCII letter case and take the first match across
 * repeated sections. toText rebuilds the file from the stored raw lines, which save passes to
 * replaceFileContents.
 */
#include "core/ini.hpp"

#include "core/replace_file.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace velmora::core {

namespace {

// Only ASCII letters are folded, so name matching does not depend on the locale.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string foldedName(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), asciiLower);
    return folded;
}

// Only space and tab are trimmed; parse never passes line ends here, because splitLines removes
// them.
std::string_view trimBlanks(std::string_view text) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isBlankLine(std::string_view line) {
    return trimBlanks(line).empty();
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Bytes that are not valid UTF-8 are read as Latin-1 and converted, so all parsed text is UTF-8.
std::string decodeText(std::string_view bytes) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // Repeated marks too, so that no text we write can begin with one.
    while (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return latin1ToUtf8(bytes);
}

// Accepts \n, \r\n and a lone \r as line ends. A final line end adds no empty line, so "a\n" gives
// one line, and empty text gives none.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Closes the descriptor when it leaves scope, so load can return early on an error without leaking
// it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; the result tells whether the last writes reached the file.
    bool close() {
        if (fd_ < 0)
            return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

private:
    int fd_;
};

// Accepts only an optional sign followed by decimal digits, with no blanks; a value out of int64
// range gives empty.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Gathered as a negative number, whose range reaches one further than the positive one.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checks for overflow before multiplying. With value -922337203685477580, digit 8 just
        // reaches the minimum, while digit 9 fails because (lowest+9)/10 truncates to
        // -922337203685477579.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Positive text for 9223372036854775808 has no int64 value, so it is rejected.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

} // namespace

IniFile IniFile::parse(std::string_view bytes) {
    IniFile ini;
    const std::string text = decodeText(bytes);
    for (const std::string_view line : splitLines(text)) {
        const std::string_view trimmed = trimBlanks(line);
        // A line that starts with "[" but has no "]" is not a header and is kept as an ordinary
        // line.
        if (trimmed.starts_with('[')) {
            // As Windows does, what follows the "]" of a header is ignored.
            const std::size_t close = trimmed.find(']');
            if (close != std::string_view::npos) {
                // The trimmed name is used for lookups, and the untouched line is kept so that
                // toText writes it back unchanged.
                ini.sections_.push_back({.name = std::string(trimBlanks(trimmed.substr(1, close - 1))),
                                         .header = std::string(line)});
                continue;
            }
        }
        // Lines before the first header are kept as they are and never read as entries.
        if (ini.sections_.empty()) {
            ini.preamble_.emplace_back(line);
            continue;
        }
        Line parsed{.text = std::string(line)};
        const std::size_t equals = trimmed.find('=');
        // An entry needs a nonempty key, so "=x", comments and stray "[" lines stay plain text.
        if (!trimmed.starts_with(';') && !trimmed.starts_with('[') && equals != std::string_view::npos) {
            const std::string_view key = trimBlanks(trimmed.substr(0, equals));
            if (!key.empty()) {
                parsed.isEntry = true;
                parsed.key = key;
                parsed.value = trimBlanks(trimmed.substr(equals + 1));
            }
        }
        ini.sections_.back().lines.push_back(std::move(parsed));
    }
    return ini;
}

IniLoadResult IniFile::load(const std::filesystem::path& path) {
    IniLoadResult result;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        // A missing file is not reported; only other open failures set the error text.
        if (error != ENOENT)
            result.error = "Cannot open " + path.string() + ": " + errorText(error);
        return result;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // errno is saved at once, so the error text shows the error from the read.
        const int error = errno;
        // A read interrupted by a signal is retried.
        if (count < 0 && error == EINTR)
            continue;
        if (count < 0) {
            result.error = "Cannot read " + path.string() + ": " + errorText(error);
            return result;
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    result.ini = parse(bytes);
    return result;
}

// Sections repeated under one name are searched in file order, and the first matching key wins,
// for writeString as well.
const IniFile::Line* IniFile::findEntry(std::string_view section, std::string_view key) const {
    for (const Section& candidate : sections_) {
        if (!sameName(candidate.name, section))
            continue;
        for (const Line& line : candidate.lines)
            if (line.isEntry && sameName(line.key, key))
                return &line;
    }
    return nullptr;
}

IniFile::Line* IniFile::findEntry(std::string_view section, std::string_view key) {
    return const_cast<Line*>(std::as_const(*this).findEntry(section, key));
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const Line* entry = findEntry(section, key);
    return std::string(entry ? std::string_view(entry->value) : defaultValue);
}

std::int64_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int64_t defaultValue) const {
    const Line* entry = findEntry(section, key);
    if (!entry)
        return defaultValue;
    // A value that is not a plain integer, such as "12abc", gives the default rather than part of
    // the number.
    return parseInteger(entry->value).value_or(defaultValue);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const Line* entry = findEntry(section, key);
    if (!entry)
        return defaultValue;
    // Accepts true or false in any case, or any integer with nonzero meaning true; anything else
    // gives the default.
    if (sameName(entry->value, "true"))
        return true;
    if (sameName(entry->value, "false"))
        return false;
    const std::optional<std::int64_t> number = parseInteger(entry->value);
    return number ? *number != 0 : defaultValue;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    section = trimBlanks(section);
    key = trimBlanks(key);
    value = trimBlanks(value);
    // A "]" in a section name would end its header early when the file is read back, and a line
    // break would split the line. For keys, an "=" would move the split and a leading ";" or "["
    // would make the line a comment or header.
    if (hasLineBreak(section) || section.find(']') != std::string_view::npos)
        return false;
    if (key.empty() || hasLineBreak(key) || key.find('=') != std::string_view::npos || key.starts_with(';') ||
        key.starts_with('['))
        return false;
    if (hasLineBreak(value))
        return false;

    if (Line* entry = findEntry(section, key)) {
        entry->value = value;
        // The line is rebuilt from the stored key, so the key keeps its spelling and the blanks
        // around "=" are dropped.
        entry->text = entry->key + "=" + entry->value;
        return true;
    }

    auto target = std::find_if(sections_.begin(), sections_.end(),
                               [&](const Section& candidate) { return sameName(candidate.name, section); });
    if (target == sections_.end()) {
        // Keep a blank line between the text before and the new section.
        if (sections_.empty()) {
            if (!preamble_.empty() && !isBlankLine(preamble_.back()))
                preamble_.emplace_back();
        } else if (std::vector<Line>& lines = sections_.back().lines;
                   !lines.empty() && !isBlankLine(lines.back().text)) {
            lines.push_back({});
        }
        // A matching section of any letter case is reused, so only a new header takes the spelling
        // given here.
        sections_.push_back({.name = std::string(section), .header = "[" + std::string(section) + "]"});
        target = sections_.end() - 1;
    }
    // New keys go after the last line with content, before any blank lines that end the section.
    auto insertAt = target->lines.end();
    // If the lines are "a=1", "", "", the new key goes after a=1, and the blank lines stay as the
    // gap before the next section.
    while (insertAt != target->lines.begin() && isBlankLine(std::prev(insertAt)->text))
        --insertAt;
    target->lines.insert(insertAt, Line{std::string(key) + "=" + std::string(value), true, std::string(key),
                                        std::string(value)});
    return true;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, std::int64_t value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    // Booleans are stored as 1 and 0, which readBool reads back through parseInteger.
    return writeString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    // Duplicates are removed by folded name, and the first spelling seen is the one returned.
    for (const Section& section : sections_)
        if (seen.insert(foldedName(section.name)).second)
            names.push_back(section.name);
    return names;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const Section& candidate : sections_) {
        if (!sameName(candidate.name, section))
            continue;
        for (const Line& line : candidate.lines)
            if (line.isEntry && seen.insert(foldedName(line.key)).second)
                names.push_back(line.key);
    }
    return names;
}

bool IniFile::sectionExists(std::string_view section) const {
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const Section& candidate) { return sameName(candidate.name, section); });
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return findEntry(section, key) != nullptr;
}

void IniFile::eraseSection(std::string_view section) {
    // Removes every section of that name, with all of its lines and comments.
    std::erase_if(sections_, [&](const Section& candidate) { return sameName(candidate.name, section); });
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    for (Section& candidate : sections_)
        if (sameName(candidate.name, section))
            std::erase_if(candidate.lines,
                          [&](const Line& line) { return line.isEntry && sameName(line.key, key); });
}

std::string IniFile::toText() const {
    std::string text;
    // Every line, the last included, ends with \n, whatever line ends the file had before.
    for (const std::string& line : preamble_)
        text += line + "\n";
    for (const Section& section : sections_) {
        text += section.header + "\n";
        for (const Line& line : section.lines)
            text += line.text + "\n";
    }
    return text;
}

IniSaveResult IniFile::save(const std::filesystem::path& path) const {
    IniSaveResult result;
    // A new settings file is private; one that exists keeps its mode.
    if (const std::string error = replaceFileContents(path, toText(), 0600); !error.empty())
        result.error = "Cannot save " + path.string() + ": " + error;
    return result;
}

} // namespace velmora::core
