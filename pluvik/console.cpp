/*
 * Runs the interactive and batch-file WebDAV console. interact reads lines from the driver's
 * input, execute tokenises each one and resets the per-command state, and dispatch maps the
 * command name, after aliases, to an engine call made through driver_.run or to a local file
 * operation. Commands leave a result text and two flags in result_, restoreAndDisconnect_ and
 * disconnectAfter_. execute acts on these only for an interactive console: it prints the result
 * when no new error was counted, then may restore the directory and drop the connection. A batch
 * console writes into nowhere_, and its errors go to the reporter and mark the run failed.
 */
#include "pluvik/console.hpp"

#include "client/proxy_report.hpp"
#include "core/comma_text.hpp"
#include "core/mask.hpp"
#include "core/terminal_text.hpp"
#include "core/text.hpp"
#include "pluvik/command_line.hpp"
#include "pluvik/console_text.hpp"
#include "pluvik/jobs.hpp"
#include "pluvik/raw_ping.hpp"
#include "protocol/catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

// The process environment, handed to the shell that exec spawns.
extern char** environ;

namespace velmora::pluvik {

using namespace protocol;

namespace {

constexpr char kQuote = '"';

std::string quoted(const std::string& text) {
    return kQuote + text + kQuote;
}

// A local path as the local commands take it: relative to the current local directory.
std::filesystem::path localPath(const std::string& name) {
    // absolute resolves against the process's current directory, which lcd changes.
    // lexically_normal folds "." and ".." parts without touching the file system.
    return std::filesystem::absolute(std::filesystem::path(name)).lexically_normal();
}

// The modification time of a local entry as "dd/mm/yy hh:mm" in local time.
std::string localTime(const std::filesystem::path& path) {
    struct stat status {};
    // An entry that lstat cannot read gets 14 blanks, the width of "dd/mm/yy hh:mm", so the
    // listing columns stay aligned.
    if (::lstat(path.c_str(), &status) != 0)
        return std::string(14, ' ');
    const std::time_t seconds = status.st_mtime;
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%d/%m/%y %H:%M", &parts);
    return text;
}

std::string rightAligned(const std::string& text, std::size_t width) {
    // For example, "42" at width 5 becomes "   42". Text already as wide as the width, or wider,
    // is returned unchanged.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The ANSI colour of a console colour value (bit 0 blue, 1 green, 2 red, 3 bright).
int ansiColour(int value, bool background) {
    // Console bits run blue=1, green=2, red=4, while ANSI numbers red=1, green=2, blue=4, so bits
    // 0 and 2 swap. For example, 12 (bright red) gives base 1 and foreground 91, and 1 (blue) as a
    // background gives 44.
    const int base = ((value & 4) ? 1 : 0) | ((value & 2) ? 2 : 0) | ((value & 1) ? 4 : 0);
    return (value & 8 ? (background ? 100 : 90) : (background ? 40 : 30)) + base;
}

// Names listed in an OPTIONS answer after "Allow:" or "DAV:".
std::vector<std::string> headerList(const std::string& head, std::string_view name) {
    std::vector<std::string> names;
    std::string_view text = head;
    // The head is walked one CRLF-terminated line at a time; the last line may lack its CRLF.
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        const std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        // Only a copy is uppercased for the prefix test, so name must be passed in upper case, as
        // "ALLOW:" is. The listed items keep their own case.
        std::string upper = line;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // Lines holding a '<' are not split into items.
        if (!upper.starts_with(name) || line.find('<') != std::string::npos)
            continue;
        for (const std::string& item : core::splitCommaText(line.substr(name.size())))
            names.push_back(item);
    }
    return names;
}

// A remote object as the engine finds it: a name of the current directory, or an absolute path
// (a relative path with "/" is made absolute).
std::string remoteName(const std::string& displayDir, const std::string& name) {
    // A bare name such as "a.txt" and an absolute path stay as given. Only a relative path holding
    // "/", such as "sub/a.txt", is joined to the display directory.
    if (name.find('/') == std::string::npos || name.starts_with('/'))
        return name;
    return joinedPath(displayDir, name);
}

// The full path of an object for the result lines.
std::string shownPath(const std::string& displayDir, const std::string& name) {
    // Unlike remoteName, a bare name is joined to the directory here too, so the result line
    // always shows a full path.
    return name.starts_with('/') ? name : joinedPath(displayDir, name);
}

// A private folder removed with everything in it at the end of the scope.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pluvik-cat-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place. On failure path_ stays empty, which cat checks
        // before using the folder.
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        // Removal errors are ignored so the destructor never throws.
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // Copying is disabled so that only one object ever removes the folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Maps typed command names to the names dispatch tests. The lookup is exact and case-sensitive,
// and a name not found is used as typed.
const std::map<std::string, std::string, std::less<>> kCommandAliases = {
    {"dir", "propfind"}, {"ls", "propfind"}, {"del", "delete"}, {"rm", "delete"},
    {"rn", "ren"},       {"cp", "copy"},     {"cpy", "copy"},   {"mv", "move"},
    {"mkdir", "mkcol"},  {"exit", "quit"},   {"info", "help"},  {"option", "options"}};

} // namespace

// Only an interactive console writes to the driver's output; any other kind writes into nowhere_.
Console::Console(Driver& driver, Kind kind)
    : driver_(driver), kind_(kind), out_(kind == Kind::Interactive ? driver.out() : nowhere_) {}

void Console::print(const std::string& text) {
    // Each line is flushed so that output interleaves correctly with prompts and with a child
    // process's output.
    out_ << text << '\n' << std::flush;
}

void Console::error(const std::string& text) {
    // An interactive error is only printed and does not mark the run failed. A batch error marks
    // it failed and goes to the reporter.
    if (kind_ == Kind::Interactive) {
        print(text);
        return;
    }
    driver_.markFailed();
    driver_.reporter().text(WM_STD_ERR_CHAR, text);
}

void Console::tooFewArguments(const std::string& name) {
    error("Error: Command " + quoted(name) + ": to few arguments. Enter " + quoted("help commands") +
          " for more info");
}

// Returns true when the name is refused, after reporting it, so callers skip the operation.
bool Console::refuseName(const std::string& name) {
    if (!isRefusedObjectName(name))
        return false;
    error("Error: Object name refused: " + name);
    return true;
}

std::string Console::prompt() const {
    const webdav::TWebDav& dav = driver_.dav;
    // The prompt's placeholders are filled from the host, displayed directory, port, protocol word
    // and initial directory.
    return expandPrompt(promptText, {dav.Host, dav.DisplayDir(), std::to_string(dav.Port),
                                     driver_.protocolWord(), dav.InitialDirectory});
}

void Console::interact() {
    if (driver_.context().terminal)
        core::writeControlSequence(driver_.out(), "\x1b]0;WebDav Console\x07");
    // The interrupt callback may be empty, so it is tested before it is called.
    const auto interrupted = [this] {
        return driver_.context().interrupted && driver_.context().interrupted();
    };
    std::string line;
    while (true) {
        driver_.out() << prompt() << std::flush;
        const bool read = static_cast<bool>(std::getline(driver_.context().in, line));
        // At end of input a newline ends the prompt line before anything else is printed.
        if (!read)
            driver_.out() << '\n';
        // After an interrupt the lines typed ahead are not run: the console ends as after "quit".
        if (interrupted()) {
            driver_.fatal("Error: Interrupted");
            return;
        }
        // End of input behaves as a typed "quit".
        if (!read) {
            execute("quit");
            return;
        }
        // A trailing CR from CRLF input is removed before parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines show the prompt again without calling execute.
        if (core::trimmed(line).empty())
            continue;
        // A false result, from quit or from a run that ended, ends the loop.
        if (!execute(line))
            return;
    }
}

bool Console::execute(const std::string& text) {
    Command command;
    command.line = preparedLine(core::trimmed(text));
    command.tokens = consoleTokens(command.line);
    if (command.tokens.empty())
        return true;
    // Missing arguments become empty strings, so several commands test a1 or a2 for emptiness
    // rather than the count.
    command.count = command.tokens.size();
    command.name = command.tokens[0];
    command.a1 = command.count > 1 ? command.tokens[1] : "";
    command.a2 = command.count > 2 ? command.tokens[2] : "";
    command.a3 = command.count > 3 ? command.tokens[3] : "";

    // The directory is saved so that a command setting restoreAndDisconnect_ can have any
    // directory change it caused undone.
    const std::string directoryBefore = driver_.dav.CurrentDir;
    // Every per-command value is reset here, so nothing from the previous command leaks into this
    // one.
    result_.clear();
    restoreAndDisconnect_ = false;
    disconnectAfter_ = false;
    driver_.objectsShown = 0;
    driver_.bytesCounted = 0;
    driver_.listingPattern = "*";
    driver_.clearLastError();
    // The error count before the command decides whether its result line is shown.
    const int errorsBefore = driver_.errorCount();
    if (kind_ == Kind::Interactive)
        driver_.mode = JobMode::None;
    // A run that ended during the command (an interrupt, a fatal error) runs nothing more, and its
    // command has no result line: no answer stands behind one.
    if (!dispatch(command) || driver_.ended())
        return false;
    if (kind_ == Kind::Interactive) {
        // A result line is printed only when the command added no error, so a failed command shows
        // just its error.
        if (!result_.empty() && driver_.errorCount() == errorsBefore)
            print(result_);
        if (restoreAndDisconnect_)
            driver_.dav.CurrentDir = directoryBefore;
        if (restoreAndDisconnect_ || disconnectAfter_)
            driver_.dav.Disconnect();
    }
    return true;
}

// Returns false only for quit. Every other command, known or not, returns true.
bool Console::dispatch(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    const auto alias = kCommandAliases.find(command.name);
    // Aliases are resolved for matching only; the messages below still quote command.name as
    // typed.
    const std::string name = alias != kCommandAliases.end() ? alias->second : command.name;
    // The display directory is taken once, before the command runs, so path building is based on
    // the directory the user saw.
    const std::string display = dav.DisplayDir();
    // The token count includes the command name, so needs(2, ...) asks for one argument. The shown
    // name may differ from the typed one, as in "rm".
    const auto needs = [&](std::size_t tokens, const std::string& shownName) {
        if (command.count >= tokens)
            return true;
        tooFewArguments(shownName);
        return false;
    };

    if (name == "quit") {
        driver_.endRun(false);
        return false;
    }
    if (name == "ping") {
        // A missing or non-numeric count, or a negative one such as "ping -3", gives 5 pings. Zero
        // is passed through as given.
        const int count = core::wholeNumber<int>(command.a1).value_or(5);
        Ping(dav.Host, count < 0 ? 5 : count, out_);
    } else if (name == "exec") {
        exec(command);
    } else if (name == "save") {
        if (needs(2, "save"))
            saveConfiguration(command);
    } else if (name == "load") {
        if (needs(2, "load"))
            loadConfiguration(command);
    } else if (name == "help") {
        help(command);
    } else if (name == "set") {
        set(command);
    } else if (name == "cd") {
        if (needs(2, "cd"))
            changeDirectory(command);
    } else if (name == "mkcol") {
        if (needs(2, "mkcol") && !refuseName(command.a1)) {
            (void)driver_.run([&] { return dav.MakeCol(command.a1); });
            result_ = "Collection " + joinedPath(display, command.a1) + " created";
            restoreAndDisconnect_ = true;
        }
    } else if (name == "user") {
        print(dav.Http.User);
    } else if (name == "port") {
        print(std::to_string(dav.Port));
    } else if (name == "host") {
        print(dav.Host + ":" + std::to_string(dav.Port));
    } else if (name == "request" || name == "response") {
        // Header lines pass through MaskedHeaderLine before they are printed.
        for (const std::string& line : name == "request" ? driver_.requestLines() : driver_.responseLines())
            print(webdav::MaskedHeaderLine(line));
    } else if (name == "body") {
        // The last response body is printed one CRLF-separated line at a time.
        std::string_view text = dav.XMLData;
        while (!text.empty()) {
            const std::size_t end = text.find("\r\n");
            print(std::string(text.substr(0, end)));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        }
    } else if (name == "protocol") {
        print(driver_.protocolWord());
    } else if (name == "url") {
        print(dav.CurrentURL());
    } else if (name == "pwd") {
        print(display);
    } else if (name == "codepage") {
        // The same locale codeset is reported for both input and output.
        const std::string codeset = ::nl_langinfo(CODESET);
        print("Input codepage: " + codeset);
        print("Output codepage: " + codeset);
    } else if (name == "delete") {
        if (needs(2, "rm") && !refuseName(command.a1)) {
            (void)driver_.run([&] { return dav.DeleteDoc(remoteName(display, command.a1)); });
            result_ = "Resource " + shownPath(display, command.a1) + " deleted";
            restoreAndDisconnect_ = true;
        }
    } else if (name == "rmdir") {
        if (needs(2, "rmdir") && !refuseName(command.a1)) {
            const std::string object = remoteName(display, command.a1);
            // kind is read as 0 for not found and 2 for a collection; only a collection is
            // deleted.
            int kind = 0;
            (void)driver_.run([&] { return dav.GetObjectKind(object, kind); });
            if (kind == 0)
                driver_.handleError(webdav::kDavErrNotFound, "Resource " + command.a1 + " not found");
            else if (kind != 2)
                driver_.handleError(webdav::kDavErrRefused, command.a1 + " is not a collection");
            else
                (void)driver_.run([&] { return dav.DeleteItem(object); });
            // result_ is set on every path, including after handleError; execute prints it only if
            // the error count did not change.
            result_ = "Collection " + shownPath(display, command.a1) + " deleted";
            restoreAndDisconnect_ = true;
        }
    } else if (name == "lcat" || name == "lpwd" || name == "lcd" || name == "lmkcol" || name == "ldel" ||
               name == "lrmdir") {
        localCommand(command);
    } else if (name == "ldir") {
        localListing(command);
    } else if (name == "cls") {
        if (driver_.context().terminal && kind_ == Kind::Interactive)
            core::writeControlSequence(out_ << std::flush, "\x1b[2J\x1b[H");
    } else if (name == "cat") {
        if (needs(2, "cat"))
            cat(command);
    } else if (name == "get") {
        if (needs(2, "get") && !refuseName(command.a1)) {
            // Without a second argument, the download goes into the current local directory.
            const std::filesystem::path local =
                command.a2.empty() ? std::filesystem::current_path() : localPath(command.a2);
            (void)driver_.run([&] { return dav.DownloadItems(local, {command.a1}, display); });
            result_ = "\nObject " + joinedPath(display, command.a1) + " received to " + local.string();
            restoreAndDisconnect_ = true;
        }
    } else if (name == "update") {
        // With fewer than two arguments, update does nothing and reports no error, yet still
        // disconnects afterwards.
        if (command.count >= 3)
            (void)driver_.run([&] { return dav.UpdateReport(command.a1, command.a2, ""); });
        disconnectAfter_ = true;
    } else if (name == "report") {
        if (needs(2, "report")) {
            // With one argument the item's information is reported. Otherwise a1 is the mode
            // ("expand" or "e" expands) and a2 is the item.
            if (command.count == 2)
                (void)driver_.run([&] { return dav.ReportItemInfo(command.a1); });
            else
                (void)driver_.run(
                    [&] { return dav.ReportItem(command.a2, command.a1 == "expand" || command.a1 == "e"); });
        }
    } else if (name == "options") {
        options(command);
    } else if (name == "put") {
        if (needs(2, "put")) {
            // With no destination given, the upload goes into the current remote directory.
            const std::string destination = command.a2.empty() ? display : command.a2;
            const std::filesystem::path local = localPath(command.a1);
            (void)driver_.run([&] { return dav.UploadItems({local}, destination); });
            // The result line names the local file's own name under the destination.
            result_ = "\nObject " + joinedPath(destination, local.filename().string()) + " stored";
            restoreAndDisconnect_ = true;
        }
    } else if (name == "propfind") {
        listing(command);
    } else if (name == "ren") {
        if (needs(3, "rn"))
            rename(command);
    } else if (name == "copy" || name == "move") {
        // Fewer than two arguments is reported as an unknown command, not as too few arguments.
        if (command.count < 3) {
            error("Error: Unknown command " + quoted(command.name) + ". Enter " + quoted("help commands") +
                  " for more info");
        } else if (!refuseName(command.a1)) {
            // A relative target is joined to the display directory. The source goes through
            // remoteName, so a bare name stays relative.
            const std::string target =
                command.a2.starts_with('/') ? command.a2 : joinedPath(display, command.a2);
            if (name == "copy")
                (void)driver_.run(
                    [&] { return dav.CopyItems({remoteName(display, command.a1)}, target, true); });
            else
                (void)driver_.run(
                    [&] { return dav.MoveItem(remoteName(display, command.a1), target, true); });
            // The result line shows the target as typed, not as resolved.
            result_ = "Object " + shownPath(display, command.a1) +
                      (name == "copy" ? " copied to " : " moved to ") + command.a2;
            restoreAndDisconnect_ = true;
        }
    } else if (name == "lock" || name == "unlock") {
        if (needs(2, name) && !refuseName(command.a1)) {
            if (name == "lock")
                (void)driver_.run([&] {
                    return dav.LockItem(remoteName(display, command.a1), webdav::kLockTypeWrite,
                                        webdav::kLockScopeExclusive);
                });
            else
                (void)driver_.run([&] { return dav.UnlockItem(remoteName(display, command.a1)); });
            result_ =
                "Object " + joinedPath(display, command.a1) + (name == "lock" ? " locked" : " released");
            restoreAndDisconnect_ = true;
        }
    } else if (name == "checkout") {
        // checkout sets no result line and always disconnects, even when too few arguments were
        // given.
        if (needs(2, "checkout") && !refuseName(command.a1))
            (void)driver_.run([&] { return dav.CheckoutItem(command.a1); });
        disconnectAfter_ = true;
    } else if (name == "chmod") {
        if (needs(3, "chmod") && !refuseName(command.a1)) {
            // The fields typed with '|' separators, such as "a|b", are re-joined as comma text for
            // SetLock.
            const std::string fields = core::joinCommaText(core::splitDelimitedText(command.a2, '|'));
            (void)driver_.run([&] { return dav.SetLock(remoteName(display, command.a1), fields); });
            result_ = "Status for " + shownPath(display, command.a1) + " modified";
            restoreAndDisconnect_ = true;
        }
    } else {
        error("Error: Unknown command " + quoted(command.name) + ". Enter " + quoted("help commands") +
              " for more info");
    }
    return true;
}

// An interactive listing filters by a1 and reports counts. A batch listing keeps the "*" pattern
// set by execute and has no result line.
void Console::listing(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    driver_.mode = JobMode::Listing;
    if (kind_ == Kind::Interactive) {
        driver_.listingPattern = command.a1.empty() ? "*" : command.a1;
        (void)driver_.run([&] { return dav.ListDir(); });
        result_ = std::to_string(driver_.objectsShown) + " object(s), " +
                  std::to_string(driver_.bytesCounted) + " byte(s)";
        restoreAndDisconnect_ = true;
        return;
    }
    (void)driver_.run([&] { return dav.ListDir(); });
}

void Console::changeDirectory(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    // The new directory is only computed locally; no server call is made here. A batch console
    // reports the change.
    dav.CurrentDir = changedDirectory(dav.DisplayDir(), command.a1, dav.InitialDirectory);
    if (kind_ == Kind::BatchFile)
        driver_.reporter().text(WM_SSH_DIRECTORY_CHANGED, dav.CurrentDir);
}

void Console::rename(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    std::string source = command.a1;
    std::string target = command.a2;
    // When neither name holds a "/", the item is renamed in place within the current directory.
    if (source.find('/') == std::string::npos && target.find('/') == std::string::npos) {
        if (refuseName(source) || refuseName(target))
            return;
        (void)driver_.run([&] { return dav.RenameItem(source, target); });
        result_ = "Object " + joinedPath(dav.DisplayDir(), command.a1) + " renamed to " + command.a2;
        restoreAndDisconnect_ = true;
        return;
    }
    const std::string display = dav.DisplayDir();
    // A source with a folder part makes the engine change into that folder, and the source shrinks
    // to its last part; execute restores the directory once restoreAndDisconnect_ is set below.
    if (const std::size_t slash = source.rfind('/'); slash != std::string::npos) {
        const std::string folder = source.substr(0, slash + 1);
        const std::string absolute = folder.starts_with('/') ? folder : joinedPath(display, folder);
        (void)driver_.run([&] { return dav.ChangeDir(absolute); });
        source = source.substr(slash + 1);
    }
    if (refuseName(source))
        return;
    // A target without a leading "/" gets one, so "b/c.txt" becomes "/b/c.txt" and is taken as an
    // absolute path.
    if (target != "/" && !target.starts_with('/'))
        target.insert(target.begin(), '/');
    (void)driver_.run([&] { return dav.MoveItem(source, target, true); });
    result_ = "Object " + joinedPath(display, command.a1) + " renamed to " + command.a2;
    restoreAndDisconnect_ = true;
}

void Console::cat(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    if (refuseName(command.a1))
        return;
    int kind = 0;
    (void)driver_.run([&] { return dav.GetObjectKind(command.a1, kind); });
    if (kind == 2) {
        error("Error: " + quoted(command.a1) + " is a collection");
        return;
    }
    // Each call downloads into its own temporary folder, removed when the function returns.
    const PrivateFolder folder;
    if (folder.path().empty()) {
        error("Error: Can't create a temporary folder");
        return;
    }
    // Progress dots would run into the text.
    const bool wasBatch = std::exchange(driver_.batch, true);
    (void)driver_.run([&] { return dav.DownloadItems(folder.path(), {command.a1}, dav.DisplayDir()); });
    driver_.batch = wasBatch;
    // The local file name is the part after the last "/"; with no "/", rfind's npos plus one gives
    // 0 and the whole name. A trailing "/" leaves the name empty, which is reported as not found.
    const std::string name = command.a1.substr(command.a1.rfind('/') + 1);
    std::ifstream in(folder.path() / name, std::ios::binary);
    if (name.empty() || !in) {
        error("Error: File " + quoted(command.a1) + " not found");
        return;
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        print(line);
    }
}

void Console::options(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    // Set before the request, so the connection is dropped even when OPTIONS fails.
    disconnectAfter_ = true;
    const webdav::TDavResult result = driver_.run([&] { return dav.GetOptions(command.a1); });
    if (!result.Ok)
        return;
    // The Allow and DAV header values of the OPTIONS answer are printed as tables.
    const std::string& head = driver_.optionsHead();
    for (const std::string& line :
         optionsTables(headerList(head, "ALLOW:"), headerList(head, "DAV:"), driver_.context().boxStyle))
        print(line);
}

void Console::exec(const Command& command) {
    // The first four characters, the word "exec", are dropped, and the rest goes to /bin/sh -c. A
    // bare "exec" prints one blank line and runs nothing.
    const std::string commandLine = core::trimmed(command.line.size() > 4 ? command.line.substr(4) : "");
    print("");
    if (commandLine.empty())
        return;
    int pipeFds[2];
    // The close-on-exec flag stops the child from inheriting the pipe's own descriptors. The dup2
    // copies onto 1 and 2 do not carry the flag, so the child writes both streams into the pipe.
    // Its stdin is /dev/null.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error("Error: Command " + quoted("exec") + ": " + std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = commandLine;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        error("Error: Command " + quoted("exec") + ": " + std::strerror(spawned));
        return;
    }
    std::string pending;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof buffer);
        // An interrupted read is retried. End of file or any other error ends the loop.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(count));
        // Only complete lines are printed as they arrive. A final line without a newline is
        // printed after the loop.
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            print(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        print(pending);
    ::close(pipeFds[0]);
    int status = 0;
    // The child is reaped, retrying on EINTR; its exit status is not used.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    print("");
}

void Console::localListing(const Command& command) {
    const std::string pattern = command.a1.empty() ? "*" : command.a1;
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    // An error opening the directory leaves the iterator at its end, giving an empty listing with
    // "0 objects".
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path(), error)) {
        std::error_code typeError;
        const auto status = entry.symlink_status(typeError);
        // symlink_status does not follow links, so symbolic links and special files are left out.
        if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status))
            continue;
        if (core::matchesMask(entry.path().filename().string(), pattern))
            entries.push_back(entry);
    }
    // Entries are sorted by path, and so by file name within the one directory.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        std::error_code ignored;
        std::string line = localTime(entry.path()) + "\t";
        // Both branches fill 32 columns: "<DIR>" plus 27 blanks, or 7 blanks plus the size
        // right-aligned in 25.
        if (entry.is_directory(ignored))
            line += "<DIR>" + std::string(2, ' ') + std::string(25, ' ');
        else
            line += std::string(7, ' ') + rightAligned(std::to_string(entry.file_size(ignored)), 25);
        print(line + "\t\t" + entry.path().filename().string());
    }
    print(std::to_string(entries.size()) + " objects");
}

// lpwd needs no argument; every other local command needs a path, resolved against the current
// local directory.
void Console::localCommand(const Command& command) {
    const std::string& name = command.name;
    std::error_code code;
    if (name == "lpwd") {
        print(std::filesystem::current_path(code).string());
        return;
    }
    if (command.count < 2) {
        if (name == "lmkcol")
            error("dav: Command " + quoted("lmkcol") + ": to few arguments. Enter " +
                  quoted("help commands") + " for more info");
        else
            tooFewArguments(name);
        return;
    }
    const std::filesystem::path path = localPath(command.a1);
    if (name == "lcat") {
        std::ifstream in(path, std::ios::binary);
        if (!in || std::filesystem::is_directory(path, code)) {
            error("Error: Command " + quoted("lcat") + ": File " + quoted(command.a1) + " not found");
            return;
        }
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            print(line);
        }
    } else if (name == "lcd") {
        // On failure the message shows the unchanged current directory, not the requested one.
        std::filesystem::current_path(path, code);
        if (code)
            error("Error: Can't change to: " + std::filesystem::current_path().string());
        else
            print("dav: Local directory changed to: " + std::filesystem::current_path().string());
    } else if (name == "lmkcol") {
        // A directory that already exists counts as created, since the second test then still
        // holds.
        std::filesystem::create_directories(path, code);
        if (code || !std::filesystem::is_directory(path))
            error("Error: Command " + quoted("lmkcol") + ": Local directory " + quoted(path.string()) +
                  " can' be created");
        else
            print("dav:  Local directory " + quoted(path.string()) + " created");
    } else if (name == "ldel") {
        // ldel refuses directories. The status does not follow links, so a link to a directory is
        // removed as a plain file.
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, code)) &&
            std::filesystem::remove(path, code) && !code)
            print("dav:  Local file " + quoted(path.string()) + " deleted");
        else
            error("Error: Command " + quoted("ldel") + ": Can't delete file " + quoted(path.string()) + " ");
    } else if (name == "lrmdir") {
        // filesystem::remove deletes only an empty directory; a non-empty one is reported as not
        // deletable.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, code)) &&
            std::filesystem::remove(path, code) && !code)
            print("dav:  Local directory " + quoted(path.string()) + " deleted");
        else
            error("Error: Command " + quoted("lrmdir") + ": Can't delete directory " + quoted(path.string()) +
                  " ");
    }
}

void Console::saveConfiguration(const Command& command) {
    std::filesystem::path path = localPath(command.a1);
    // The extension is forced to ".dav": "site.cfg" becomes "site.dav", and "site" becomes
    // "site.dav".
    if (path.extension() != ".dav")
        path.replace_extension(".dav");
    const std::string failure = writeConfiguration(path, driver_.configuration());
    if (failure.empty())
        print("Configuration saved to: " + path.string());
    else
        error("Error: Command " + quoted("save") + ": " + failure);
}

void Console::loadConfiguration(const Command& command) {
    std::filesystem::path path = localPath(command.a1);
    // ".dav" is appended only when there is no extension: "site" becomes "site.dav", while
    // "site.cfg" is kept.
    if (!path.has_extension())
        path += ".dav";
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        error("Error: Command " + quoted("load") + ": Requested configuration file " + quoted(path.string()) +
              " not found");
        return;
    }
    const ConfigurationRead read = readConfiguration(path);
    if (!read.error.empty()) {
        error("Error: Command " + quoted("load") + ": " + read.error);
        return;
    }
    driver_.applyConfiguration(read);
    print("Configuration loaded from: " + path.string());
}

namespace {

// Reports terminal settings from termios under console-mode names. ENABLE_MOUSE_INPUT is always 0,
// and the window and wrap flags only show whether a terminal is present.
Lines consoleModes() {
    termios input{};
    const bool inputTerminal = ::tcgetattr(0, &input) == 0;
    termios output{};
    const bool outputTerminal = ::tcgetattr(1, &output) == 0;
    const auto flag = [](const char* name, bool on) {
        return "  " + std::string(name) + (on ? " 1" : " 0");
    };
    const std::string codeset = ::nl_langinfo(CODESET);
    return {"Console input mode:",
            flag("ENABLE_LINE_INPUT", inputTerminal && (input.c_lflag & ICANON) != 0),
            flag("ENABLE_ECHO_INPUT", inputTerminal && (input.c_lflag & ECHO) != 0),
            flag("ENABLE_PROCESSED_INPUT", inputTerminal && (input.c_lflag & ISIG) != 0),
            flag("ENABLE_WINDOW_INPUT", inputTerminal),
            flag("ENABLE_MOUSE_INPUT", false),
            "Console output mode:",
            flag("ENABLE_PROCESSED_OUTPUT", outputTerminal && (output.c_oflag & OPOST) != 0),
            flag("ENABLE_WRAP_AT_EOL_OUTPUT", outputTerminal),
            "Input codepage: " + codeset,
            "Output codepage: " + codeset};
}

} // namespace

void Console::help(const Command& command) {
    // In "help >" the ">" is no topic; a ">" as the first or second argument sends the help to a
    // file.
    const std::string& topic = command.a1 == ">" ? std::string() : command.a1;
    const bool toFile = command.a1 == ">" || command.a2 == ">";
    const BoxStyle style = driver_.context().boxStyle;
    Lines lines;
    if (topic == "batch")
        lines = batchHelp();
    else if (topic == "format")
        lines = formatHelp();
    else if (topic == "lock")
        lines = lockHelp();
    else if (topic == "commands")
        lines = commandsHelp(style);
    else if (topic == "set" || topic == "help" || topic == "webdav" || topic == "info" ||
             topic == "console" || topic == "alias" || topic == "local")
        lines = consoleSection(topic, style);
    else if (topic == "env")
        lines = consoleModes();
    else if (topic == "proxy" || topic == "iproxy" || topic == "rproxy") {
        std::ostringstream report;
        client::ProxyReport(report,
                            topic == "proxy"    ? client::TAskFor::afBoth
                            : topic == "iproxy" ? client::TAskFor::afInet
                                                : client::TAskFor::afRegistry,
                            driver_.context().environment, driver_.context().desktopProxy);
        std::istringstream text(report.str());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
    } else if (topic != "version")
        lines = consoleSection("help", style);
    // The banner heads all screen output and "version" output, but not the other topics written to
    // a file.
    if (topic == "version" || !toFile) {
        Lines withBanner = banner();
        withBanner.insert(withBanner.end(), lines.begin(), lines.end());
        lines = std::move(withBanner);
    }
    if (!toFile) {
        for (const std::string& line : lines)
            print(line);
        return;
    }
    const std::string target = redirectionTarget(command.line);
    if (target.empty()) {
        error("Error: Command " + quoted(command.name) + ": no output file given");
        return;
    }
    const std::filesystem::path path = localPath(target);
    std::error_code ignored;
    // The old file is removed first, so append mode starts from an empty file and the old contents
    // are replaced.
    std::filesystem::remove(path, ignored);
    std::ofstream file(path, std::ios::binary | std::ios::app);
    for (const std::string& line : lines)
        file << line << '\n';
    file.flush();
    // The stream state is tested after the flush, so write failures during the loop are caught
    // too.
    if (!file)
        error("Error: Command " + quoted(command.name) + ": Can't write " + quoted(path.string()));
}

void Console::applyColours() {
    // Colours are sent only to a terminal, and only by an interactive console.
    if (driver_.context().terminal && kind_ == Kind::Interactive)
        core::writeControlSequence(out_ << std::flush,
                                   "\x1b[" + std::to_string(ansiColour(textColour_, false)) + ";" +
                                       std::to_string(ansiColour(backgroundColour_, true)) + "m");
}

void Console::set(const Command& command) {
    webdav::TWebDav& dav = driver_.dav;
    const std::string& name = command.a1;
    // A value with blanks or commas is written in double quotes.
    const std::string value = command.count > 2 ? command.a2 : "";
    if (command.count < 2) {
        error("Error: Command " + quoted("set") + ": to few arguments. Enter " + quoted("help commands") +
              " or " + quoted("help set") + " for more info");
        return;
    }
    if (name == "width" || name == "height") {
        int& size = name == "width" ? width_ : height_;
        // An empty value restores 80 or 25, and a non-number keeps the current size. The result
        // must lie in 1..9999.
        const int wanted =
            value.empty() ? (name == "width" ? 80 : 25) : core::wholeNumber<int>(value).value_or(size);
        if (wanted <= 0 || wanted > 9999) {
            error("Error: Command " + quoted("set " + name) + ": parameter " + std::to_string(wanted) +
                  " is invalid");
            return;
        }
        size = wanted;
        // The terminal is asked to resize to height rows and width columns.
        if (driver_.context().terminal && kind_ == Kind::Interactive)
            core::writeControlSequence(out_ << std::flush, "\x1b[8;" + std::to_string(height_) + ";" +
                                                               std::to_string(width_) + "t");
    } else if (name == "prompt") {
        promptText = value.empty() ? "$H:$P$D>" : value;
    } else if (name == "text") {
        const auto colour = core::wholeNumber<int>(value);
        // A missing or non-numeric value gives 15; otherwise it is clamped to 0..15, so 20 gives
        // 15.
        textColour_ = !colour ? 15 : std::clamp(*colour, 0, 15);
        applyColours();
    } else if (name == "background") {
        const auto colour = core::wholeNumber<int>(value);
        // A missing or non-numeric value gives 0; otherwise it is clamped to 0..15.
        backgroundColour_ = !colour ? 0 : std::clamp(*colour, 0, 15);
        applyColours();
    } else if (name == "connection") {
        if (value == "keep-alive") {
            dav.Connection = "keep-alive";
            print("dav: Connection set to \"keep-alive\"");
        } else if (value.empty()) {
            dav.Connection.clear();
            print("dav: Connection is not \"keep-alive\" anymore");
        } else {
            error("Error: Command \"set connection\": invalid argument. Allowed: \"keep-alive\" or empty "
                  "value only");
        }
    } else if (name == "cookie") {
        dav.Cookie = value;
        print("dav: Cookie: " + quoted(value));
    } else if (name == "verbose") {
        // A missing or non-numeric value gives 0, and a negative level is raised to 0. Above 2
        // only a message is printed and the level stays unchanged.
        const int level = core::wholeNumber<int>(value).value_or(0);
        if (level > 2) {
            print("dav: Verbose Level: debug");
            return;
        }
        driver_.setVerboseLevel(static_cast<webdav::TVerboseLevel>(std::max(level, 0)));
        print("dav: Verbose Level: " + quoted(value));
    } else if (name == "nocache") {
        // Only the exact text "on" turns no-cache on; anything else turns it off.
        dav.NoCache = value == "on";
        print(dav.NoCache ? "dav: No-cache: \"ON\"" : "dav: No-cache: \"OFF\"");
    } else if (name == "host") {
        dav.Host = value;
        print("dav: Host: " + quoted(value));
    } else if (name == "user") {
        dav.Http.User = value;
        print("dav: Username: " + quoted(value));
    } else if (name == "root") {
        // The root becomes both the initial directory and the current one.
        dav.InitialDirectory = value;
        dav.CurrentDir = value;
        print("dav: Root: " + quoted(value));
    } else if (name == "password") {
        dav.Http.Password = value;
        print("dav: Password: " + quoted("******"));
    } else if (name == "port") {
        const auto port = core::wholeNumber<int>(value);
        // A missing, non-numeric or out-of-range port falls back to 80.
        dav.Port = port && *port > 0 && *port <= 65535 ? *port : 80;
        print("dav: Port: " + quoted(std::to_string(dav.Port)));
    } else if (name == "http-version") {
        // The engine speaks HTTP/1.1 only; 1.0 is accepted as the help offers it.
        if (value != "1.0" && value != "1.1")
            error("Error: Command " + quoted("set http-version") +
                  ": invalid argument. Allowed 1.0 or 1.1 only");
    } else if (name == "proxy") {
        dav.Http.Proxy = value;
        print(value.empty() ? "dav: proxy not used" : "dav: use proxy " + quoted(value));
    } else if (name == "proxy-pass" || name == "proxy-password") {
        dav.Http.ProxyPassword = value;
        print("dav: Proxy password " + quoted("******"));
    } else if (name == "proxy-user") {
        dav.Http.ProxyUser = value;
        print("dav: Proxy username " + quoted(value));
    } else if (name == "proxy-port") {
        // The port text is stored and updateProxy then applies it. An unknown setting name matches
        // no branch and does nothing.
        driver_.proxyPortText = value;
        driver_.updateProxy();
        print("dav: Proxy port " + quoted(value));
    }
}

} // namespace velmora::pluvik
