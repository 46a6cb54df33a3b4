/*
 * Drives a remote shell through a plink process and turns the folder listings it prints into
 * entries. TPLinkTunnel owns the process, writes one command line at a time and hands each output
 * line to OnLine and to the virtual lineReceived, which TDirectoryLister overrides. Each lister
 * command runs an optional change, then lists the folder with ls, then prints a fresh random
 * marker with the change's exit status. Lines before the marker are parsed as entries and the
 * marker line ends the command. Only one command may be pending, and a timer closes the session
 * when the marker does not come.
 */
#include "explorer/service/directory_lister.hpp"

#include "core/shell_quote.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <random>
#include <sstream>
#include <strings.h>

namespace velmora::explorer {

namespace {

// -L reports a link's target instead of the link, and shell-escape-always quotes every name, which
// is what lets parseListingLine find the name at the first quote character after the size.
constexpr std::string_view kListCommand = "ls -a -l -L --color=never --quoting-style=shell-escape-always";

// Caps the field at 18 digits so std::stoll cannot overflow, since the largest 18-digit value is
// below the int64 maximum of about 9.2e18; signs, spaces or an empty field give 0.
std::int64_t numberOr0(const std::string& text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return 0;
    return std::stoll(text);
}

// Maps the letter after a backslash in $'...' to its control character; any other letter stands
// for itself, so \q gives q.
char escaped(char c) {
    switch (c) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'e':
    case 'E':
        return '\x1b';
    case 'f':
        return '\f';
    case 'v':
        return '\v';
    default:
        return c;
    }
}

// The generator is seeded once per process; each marker is a prefix plus two 64-bit random values
// in hex, so output left over from an earlier command cannot carry the current marker.
std::string newMarker() {
    static std::mt19937_64 random{std::random_device{}()};
    std::ostringstream text;
    text << "velmora-end-" << std::hex << random() << random();
    return text.str();
}

} // namespace

// Adjacent pieces join into one word, so 'it'\''s' decodes to it's. Decoding stops at the first
// character that opens no piece, such as the space before " -> ", and `end` is left there.
std::string decodeShellWord(const std::string& text, std::size_t start, std::size_t& end) {
    std::string word;
    std::size_t at = start;
    while (at < text.size()) {
        if (text[at] == '\'') {
            const std::size_t close = text.find('\'', at + 1);
            if (close == std::string::npos)
                break;
            word += text.substr(at + 1, close - at - 1);
            at = close + 1;
        } else if (text[at] == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                // Inside double quotes a backslash is dropped only before ", \, $ or `; before any
                // other character both characters are kept.
                if (text[at] == '\\' && at + 1 < text.size() &&
                    std::string_view("\"\\$`").find(text[at + 1]) != std::string_view::npos)
                    ++at;
                word += text[at++];
            }
            ++at;
        } else if (text.compare(at, 2, "$'") == 0) {
            at += 2;
            while (at < text.size() && text[at] != '\'') {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    const char next = text[at + 1];
                    // Reads up to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter
                    // A.
                    if (next >= '0' && next <= '7') {
                        int value = 0;
                        std::size_t digits = 0;
                        while (digits < 3 && at + 1 + digits < text.size() && text[at + 1 + digits] >= '0' &&
                               text[at + 1 + digits] <= '7')
                            value = value * 8 + (text[at + 1 + digits++] - '0');
                        word += static_cast<char>(value);
                        at += 1 + digits;
                    } else if (next == 'x') {
                        std::size_t digits = 0;
                        int value = 0;
                        while (digits < 2 && at + 2 + digits < text.size() &&
                               std::isxdigit(static_cast<unsigned char>(text[at + 2 + digits]))) {
                            const char digit = text[at + 2 + digits++];
                            value = value * 16 +
                                    (std::isdigit(static_cast<unsigned char>(digit))
                                         ? digit - '0'
                                         : (std::tolower(static_cast<unsigned char>(digit)) - 'a' + 10));
                        }
                        word += static_cast<char>(value);
                        at += 2 + digits;
                    } else {
                        word += escaped(next);
                        at += 2;
                    }
                } else {
                    word += text[at++];
                }
            }
            ++at;
        } else if (text[at] == '\\' && at + 1 < text.size()) {
            word += text[at + 1];
            at += 2;
        } else {
            break;
        }
    }
    end = at;
    return word;
}

// Example: for the line -rw-r--r-- 1 user staff 120 <date> 'a b.txt', the five fields give
// permissions, 1 link, owner, group and size 120. The text between the size and the opening quote
// becomes the date, with trailing spaces trimmed, and the name decodes to a b.txt.
std::optional<TFileObject> parseListingLine(const std::string& raw) {
    std::string line = raw;
    // Tabs become spaces so the field reading and the date trimming only need to handle spaces;
    // entry.line keeps the untouched text.
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (line.size() < 3 || std::string_view("-dlcbps").find(line[0]) == std::string_view::npos)
        return std::nullopt;
    TFileObject entry;
    entry.line = raw;
    entry.kind = line[0] == 'd' ? 0 : line[0] == '-' ? 1 : line[0] == 'l' ? 2 : 3;
    std::istringstream words(line);
    std::string links, size;
    words >> entry.permissions >> links >> entry.owner >> entry.group >> size;
    if (!words)
        return std::nullopt;
    entry.linkCount = numberOr0(links);
    entry.size = numberOr0(size);
    // The name is searched for only past the size field, so a quote inside an owner or group name
    // is not taken for it.
    const auto afterSize = static_cast<std::size_t>(words.tellg());
    const std::size_t nameStart = line.find_first_of("'\"$", afterSize);
    if (nameStart == std::string::npos)
        return std::nullopt;
    const std::size_t dateStart = line.find_first_not_of(' ', afterSize);
    const std::size_t dateEnd = line.find_last_not_of(' ', nameStart - 1);
    if (dateStart != std::string::npos && dateEnd != std::string::npos && dateEnd >= dateStart)
        entry.date = line.substr(dateStart, dateEnd - dateStart + 1);
    std::size_t end = 0;
    entry.name = decodeShellWord(line, nameStart, end);
    // A name whose quoting does not decode, such as one with an unclosed quote, gives an empty
    // name and no entry.
    if (entry.name.empty())
        return std::nullopt;
    return entry;
}

// Column 4 compares sizes as numbers and column 5 compares dates byte by byte. Columns 1 to 3, and
// any other value (which selects the name), compare text ignoring letter case. The stable sort
// keeps ties in their current order, and descending tests order > 0 rather than reversing, so ties
// keep that order too.
void TFileList::sort(int column, bool ascending) {
    const auto text = [column](const TFileObject& entry) -> const std::string& {
        switch (column) {
        case 1:
            return entry.permissions;
        case 2:
            return entry.owner;
        case 3:
            return entry.group;
        case 5:
            return entry.date;
        default:
            return entry.name;
        }
    };
    std::stable_sort(entries_.begin(), entries_.end(), [&](const TFileObject& a, const TFileObject& b) {
        int order = 0;
        if (column == 4)
            order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
        else if (column == 5)
            order = text(a).compare(text(b));
        else
            order = ::strcasecmp(text(a).c_str(), text(b).c_str());
        return ascending ? order < 0 : order > 0;
    });
}

TPLinkTunnel::TPLinkTunnel(std::filesystem::path plinkProgram, QObject* parent)
    : QObject(parent), plink_(std::move(plinkProgram)) {}

TPLinkTunnel::~TPLinkTunnel() {
    close();
}

bool TPLinkTunnel::isActive() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

bool TPLinkTunnel::open() {
    if (isActive())
        return true;
    // A new process replaces one that has exited; merged channels make plink's error output arrive
    // as lines too.
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QString::fromStdString(plink_.string()));
    process_->setArguments(argumentList(plinkTunnelArguments(Settings)));
    process_->setWorkingDirectory(QString::fromStdString(plink_.parent_path().string()));
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setProcessEnvironment(childEnvironment(Settings));
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &TPLinkTunnel::readOutput);
    // Reads what is left before reporting the end, so the last lines are not lost.
    connect(process_.get(), &QProcess::finished, this, [this] {
        readOutput();
        emit OnClosed("The session has ended");
    });
    process_->start();
    // Waits at most 5000 ms; on failure the process is dropped, so isActive stays false.
    if (!process_->waitForStarted(5000)) {
        emit OnClosed("Unable to run " + QString::fromStdString(plink_.string()) + ": " +
                      process_->errorString());
        process_.reset();
        return false;
    }
    return true;
}

bool TPLinkTunnel::send(const std::string& command) {
    // The command goes out as one line ended by \n; a newline, CR or NUL inside it would let the
    // remote shell see more than one command, so such a command is refused.
    if (!isActive() || command.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
        return false;
    lines_.clear();
    emit OnCommandSent(QString::fromStdString(command));
    process_->write(QByteArray::fromStdString(command + "\n"));
    return true;
}

void TPLinkTunnel::close() {
    if (!process_)
        return;
    // Cuts this object off from the process's signals first, so neither readOutput nor OnClosed
    // fires during or after the shutdown.
    process_->disconnect(this);
    process_->closeWriteChannel();
    // The session ends in the background, so the window never waits for a server that does not
    // answer: a moment to end on its own once its input is closed, then TERM, then KILL.
    QProcess* ending = process_.release();
    if (ending->state() == QProcess::NotRunning) {
        delete ending;
        return;
    }
    // The application keeps what has not ended when it quits, and ends it then.
    ending->setParent(QCoreApplication::instance());
    // With kEndGrace at 1000 ms, TERM comes at 1 s and KILL at 3 s after close. The process
    // deletes itself once it finishes, and as the timers' context it takes them with it.
    connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
    QTimer::singleShot(kEndGrace, ending, [ending] { ending->terminate(); });
    QTimer::singleShot(kEndGrace * 3, ending, [ending] { ending->kill(); });
}

void TPLinkTunnel::readOutput() {
    if (!process_)
        return;
    output_.add(process_->readAllStandardOutput());
    while (const auto line = output_.next()) {
        const QString& text = *line;
        lines_.append(text);
        emit OnLine(text);
        lineReceived(text);
        // A slot of OnLine or an override of lineReceived may have closed the session, which
        // releases process_, so the loop stops there.
        if (!process_)
            return;
    }
}

void TPLinkTunnel::lineReceived(const QString&) {}

bool TDirectoryLister::openLister() {
    return open() && list("/");
}

bool TDirectoryLister::list(const std::string& folder) {
    return run({}, folder);
}

bool TDirectoryLister::makeFolder(const std::string& name, const std::string& folder,
                                  const std::string& mode) {
    return run(makeFolderCommand(remotePathOf(folder, name), mode), folder);
}

bool TDirectoryLister::removeFolder(const std::string& name, const std::string& folder) {
    return run(deleteCommand({remotePathOf(folder, name)}), folder);
}

bool TDirectoryLister::removeFile(const std::string& name, const std::string& folder) {
    // Keeps everything after the first six characters, the length of "rm -rf", behind "rm -f"
    // instead; this is done only when the command has no error.
    RemoteCommand command = deleteCommand({remotePathOf(folder, name)});
    if (command.error.empty())
        command.text = "rm -f" + command.text.substr(std::string_view("rm -rf").size());
    return run(command, folder);
}

bool TDirectoryLister::rename(const std::string& oldName, const std::string& newName,
                              const std::string& folder) {
    return run(renameCommand(remotePathOf(folder, oldName), remotePathOf(folder, newName)), folder);
}

bool TDirectoryLister::changeProperties(const std::string& name, const std::string& folder,
                                        const PropertiesChange& change) {
    return run(changePropertiesCommand({remotePathOf(folder, name)}, change), folder);
}

bool TDirectoryLister::run(const RemoteCommand& change, const std::string& folder) {
    // Refuses while another command's marker is pending, so the output of two commands never
    // mixes.
    if (!change.error.empty() || marker_ || !isActive())
        return false;
    const std::string path = folder.empty() ? "/" : folder;
    // An empty folder means the root; a relative path, or one holding NUL, CR or LF, is refused
    // before anything is sent.
    if (!path.starts_with('/') || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
        return false;
    files_.clear();
    failure_.clear();
    marker_ = newMarker();
    // The change runs in a subshell: its "exit" ends that, not the session. Its status comes after
    // the listing, on the marker's line.
    std::string command = change.text.empty() ? "true" : "(" + change.text + ")";
    // Example for the root with no change: true; r=$?; ls ... <quoted /> 2>&1; printf '\n%s %s\n'
    // velmora-end-<hex> "$r". The leading \n puts the marker on a line of its own even when the
    // output before it lacks a final newline.
    command += "; r=$?; " + std::string(kListCommand) + " " + core::shellQuote(path) +
               " 2>&1; printf '\\n%s %s\\n' " + *marker_ + " \"$r\"";
    // A failed send clears the marker again, so a later command is not refused as pending.
    if (!send(command)) {
        marker_.reset();
        return false;
    }
    timer_.setSingleShot(true);
    // Drops the handler connected by the previous command, so each timeout runs only one handler.
    timer_.disconnect();
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!marker_)
            return;
        marker_.reset();
        close();
        emit OnListingReady("The server did not answer in time; the session was closed");
    });
    timer_.start(timeout_);
    return true;
}

void TDirectoryLister::lineReceived(const QString& text) {
    if (!marker_)
        return;
    const std::string line = text.toStdString();
    // Only a line that starts with the marker and a space ends the command; a line that merely
    // contains it, such as an echo of the command text, does not.
    if (line.starts_with(*marker_ + " ")) {
        timer_.stop();
        marker_.reset();
        // The marker holds no spaces, so the status is everything after the first space; "0" means
        // the change succeeded and gives an empty error.
        const std::string status = line.substr(line.find(' ') + 1);
        emit OnListingReady(status == "0"
                                ? QString()
                                : "The command failed (exit status " + QString::fromStdString(status) + ")");
        return;
    }
    if (auto entry = parseListingLine(line))
        files_.add(std::move(*entry));
}

} // namespace velmora::explorer
