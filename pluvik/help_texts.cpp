/*
 * Builds every help screen of the client as a vector of text lines, plus the boxed tables some
 * screens embed. Fixed screens return literal lines, while the help, alias, set and options
 * screens are built from constant arrays. Those rows pass through described for two-column
 * alignment, or through drawTable, which uses rule, padded and characters to size cells by UTF-8
 * character count rather than by bytes. consoleSection picks a console section by name and
 * commandsHelp joins all sections in a fixed order. joinLines turns any result into one
 * newline-terminated text.
 */
#include "pluvik/help_texts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::pluvik {

namespace {

// Box pieces: horizontal, vertical, then the corners and joints from top left to bottom right.
struct BoxPieces {
    // All eleven pieces view string literals, so they stay valid for the whole program; in both
    // shown sets each piece is one character wide on screen, which rule relies on when it repeats
    // the horizontal piece once per column character.
    std::string_view horizontal, vertical, topLeft, topJoin, topRight, leftJoin, cross, rightJoin, bottomLeft,
        bottomJoin, bottomRight;
};

// Line-drawing set picked by drawTable for BoxStyle::Unicode; each piece is several UTF-8 bytes,
// which is why widths are counted with characters and not with size().
constexpr BoxPieces kUnicodeBox = {"─", "│", "┌", "┬", "┐", "├", "┼", "┤", "└", "┴", "┘"};
// Plain set for BoxStyle::Ascii: every corner and joint collapses to "+", so the table keeps the
// same geometry with single-byte pieces.
constexpr BoxPieces kAsciiBox = {"-", "|", "+", "+", "+", "+", "+", "+", "+", "+", "+"};

// Concatenates piece count times; a count of zero yields an empty string, so a zero-width column
// draws no horizontal run.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The number of characters of a UTF-8 text.
std::size_t characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (bit pattern 10xxxxxx), so a
    // three-byte box character counts once and plain ASCII counts byte for byte; malformed UTF-8
    // is not checked.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pads with spaces up to width characters, on the left when right is true and on the right
// otherwise; text already at or beyond width is returned unchanged and never cut.
std::string padded(std::string text, std::size_t width, bool right = false) {
    // Width is measured in characters so that cells holding multi-byte text line up with ASCII
    // cells.
    const std::size_t length = characters(text);
    if (length < width)
        text.insert(right ? text.begin() : text.end(), width - length, ' ');
    return text;
}

// Builds one horizontal border: left, then width horizontal pieces per column, with join between
// columns and right after the last. For widths 10 and 19 this gives left, ten horizontals, join,
// nineteen horizontals, right. With no columns only left is returned.
std::string rule(const std::vector<TableColumn>& columns, const BoxPieces& box, std::string_view left,
                 std::string_view join, std::string_view right) {
    std::string line(left);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        line += repeated(box.horizontal, columns[i].width);
        // The last column closes with right instead of join; checking i + 1 avoids the unsigned
        // underflow that columns.size() - 1 would cause.
        line += i + 1 < columns.size() ? join : right;
    }
    return line;
}

// "  " + the left part padded so that the description starts in column 32.
std::string described(std::string_view left, std::string_view description) {
    // The prefix is counted in the 31 characters, so "  dir [PATTERN]" (15 characters) gets 16
    // spaces before its description. A left part of 31 characters or more gets no padding, and the
    // description then follows it directly.
    return padded("  " + std::string(left), 31) + std::string(description);
}

// Topics listed by helpSection; the empty topic stands for the bare "help" command, and order here
// is the display order.
const std::array<std::pair<std::string_view, std::string_view>, 16> kHelpTopics = {{
    {"", "Help commands help"},
    {"version", "Print version info"},
    {"help", "Same as help"},
    {"webdav", "Webdav FS commands"},
    {"local", "Local FS commands"},
    {"info", "Info commands"},
    {"set", "Set commands"},
    {"alias", "Command aliases"},
    {"commands", "Full commands help"},
    {"batch", "Batch file commands help"},
    {"lock", "LOCK string formatting help"},
    {"format", "Input file formatting help"},
    {"iproxy", "Info about proxy setting via WinInet"},
    {"rproxy", "Info about proxy setting via Registry"},
    {"proxy", "Info about all available proxy settings"},
    {"console", "Console commands"},
}};

// Alias usage strings and their descriptions, printed by aliasSection in this order through
// described.
const std::array<std::pair<std::string_view, std::string_view>, 10> kAliases = {{
    {"dir [PATTERN]", "Alias for \"propfind\""},
    {"ls [PATTERN]", "Alias for \"propfind\""},
    {"del FILE", "Aiias for \"delete\""},
    {"rm FILE", "Aiias for \"delete\""},
    {"rn SRC TARGET", "Alias for \"ren\""},
    {"cp SRC TARGET", "Alias for \"copy\""},
    {"mv SRC TARGET", "Alias for \"move\""},
    {"mkdir NAME", "Alias for \"mkcol\""},
    {"exit", "Alias for \"quit\""},
    {"info [param]", "Alias for \"help\""},
}};

// Colour names indexed by their numeric value, so position 0 through 15 is the number shown in the
// "Value" column of the colour table in setSection.
const std::array<std::string_view, 16> kColourNames = {
    "Black",     "Blue",          "Green",     "Cyan",       "Red",         "Magenta",
    "Brown",     "Light Gray",    "Dark Gray", "Light Blue", "Light Green", "Light Cyan",
    "Light Red", "Light Magenta", "Yellow",    "White"};

// Fixed text for the webdav section; the description column is hard-coded to start where described
// would place it.
Lines webdavSection() {
    return {"Load / Save configuration:",
            "  load FILE                    Load configuration from file FILE",
            "  save FILE                    Save configuration to file FILE",
            "",
            "DAV commands:",
            "  cat FILE                     Display the contents of a file FILE",
            "  cd DIR                       Change to directory DIR",
            "  put LOCAL_FILE [DEST]        Upload local file FILE to DEST",
            "  get FILE [LOCAL_DEST]        Download file FILE to LOCAL_DEST",
            "  mkcol NAME                   Create collection NAME",
            "  propfind [PATTERN]           List current directory",
            "  delete FILE                  Delete file FILE",
            "  rmdir DIR                    Delete collection DIR",
            "  ren SRC TARGET               Rename object SRS to TARGET",
            "  copy SRC TARGET              Copy object SRC to TARGET",
            "  move SRC TARGET              Move object SRC to TARGET",
            "  lock OBJECT                  Lock object OBJECT",
            "  unlock OBJECT                Unlock object OBJECT",
            "  option [OBJECT]              Display options and allowed HTTP methods",
            "  quit                         Disconnect and exit",
            "",
            "In addition, you can use some SVN commands. Use  \"option\"  command",
            "as described above to check dav properties, filesystem and allowed",
            "HTTP methods before use commands listed below",
            "",
            "  report [t|e] OBJECT          Display report for object OBJECT",
            "          t, tree              DAV:version-tree Report (default)",
            "          e, expand            DAV:expand-property Report",
            "  checkout OBJECT              Checkout object OBJECT",
            ""};
}

// Fixed text for the local filesystem section, ending with an empty line like every section, so
// sections joined by commandsHelp are separated.
Lines localSection() {
    return {"Commands for local filesystem:",
            "  exec CMDLINE                 Execute arbitrary local application",
            "                               WARNING: no interaction implemented!",
            "  lcat FILE                    Display the contents of a local file FILE",
            "  lcd DIR                      Change to local directory DIR",
            "  lmkcol NAME                  Force local directory NAME",
            "  ldir [PATTERN]               List current local directory",
            "  ldel FILE                    Delete local file FILE",
            "  lrmdir DIR                   Delete empty local directory DIR",
            "  lpwd                         Print current local directory",
            ""};
}

// Console section text, returned by consoleSection for the name "console".
Lines consoleCommandsSection() {
    return {"Console commands:",
            "  cls                          Clear console",
            "  codepage                     Print information about I/O codepages",
            "  set width VALUE              Set consile line width",
            "  set height VALUE             Set colsole height",
            ""};
}

// Info section text, ending with an empty separator line.
Lines infoSection() {
    return {"Info commands:",
            "  user                         Display user currently logged in",
            "  host                         Display host in format HOST:PORT",
            "  port                         Display HTTP port",
            "  protocol                     Display protocol",
            "  url                          Print URL of current directory",
            "  pwd                          Print current directory",
            "  lpwd                         Print local current directory",
            "  request                      Print last request header",
            "  response                     Print last response header",
            "  body                         Print last response body",
            "  ping [NUM]                   Ping current host with NUM requests (default 5)",
            ""};
}

// Each topic becomes "help TOPIC" beside its description, except the empty topic, which becomes
// plain "help".
Lines helpSection() {
    Lines lines = {"Help commands:"};
    for (const auto& [topic, description] : kHelpTopics)
        lines.push_back(described(topic.empty() ? "help" : "help " + std::string(topic), description));
    // Empty trailing line keeps the blank separator between sections in commandsHelp.
    lines.emplace_back();
    return lines;
}

// Lists kAliases through described, so the descriptions align with the other sections at column
// 32.
Lines aliasSection() {
    Lines lines = {"Command aliases:"};
    for (const auto& [alias, description] : kAliases)
        lines.push_back(described(alias, description));
    lines.emplace_back();
    return lines;
}

// Fixed set commands, then two embedded tables drawn in the caller's style: the prompt variables
// and the colour table.
Lines setSection(BoxStyle style) {
    Lines lines = {"SET commands:",
                   "  set user [NAME]              Set / Unset username",
                   "  set password [PWD]           Set / Unset Password",
                   "  set port [NUM]               Set HTTP port",
                   "  set root [DIR]               Set / Unset Dav FS Root",
                   "  set http-version [1.0|1.1]   Set HTTP version",
                   "  set cookie [COOKIE]          Set / Unset Cookie",
                   "  set connection [keep-alive]  Set / Unset Keep-alive property",
                   "  set nocache [on|off]         Set / Unset NOCACHE property",
                   "  set proxy [PROXY]            Set / Unset Proxy",
                   "  set proxy-user [USER]        Set / Unset Proxy username",
                   "  set proxy-password [PWD]     Set / Unset Proxy password",
                   "  set proxy-port [PORT]        Set / Unset Proxy port",
                   "  set verbose [0|1|2|3]        Set Verbose level",
                   "  set prompt [PROMPT]          Set prompt string",
                   "   Following variables are used in PROMPT string:"};
    // Widths include the one-space left margin that drawTable adds to each cell, so a width of 10
    // holds up to nine visible characters; longer text widens its cell and shifts the border.
    const Lines prompt = drawTable({{"Variable", 10}, {"Translation", 19}, {"Example", 14}},
                                   {{"$H", "Host", "myhost.com"},
                                    {"$D", "Current directory", "/dav/foo/bar"},
                                    {"$P", "Port", "80"},
                                    {"$M", "Protocol", "http"},
                                    {"$I", "Root directory ", "/dav/"}},
                                   style);
    lines.insert(lines.end(), prompt.begin(), prompt.end());
    lines.push_back("  \"set prompt\" with no parameter reset to default: \"$H:$P$D>\"");
    lines.emplace_back();
    lines.push_back("  set text [COLOR]          Set color of text to COLOR");
    lines.push_back("  set background [COLOR]    Set background color of text to COLOR");
    lines.emplace_back();
    lines.push_back("   Color table");
    // One row per colour, value 0 to 15; the FG and BG cells hold a literal "x".
    std::vector<std::vector<std::string>> rows;
    for (std::size_t value = 0; value < kColourNames.size(); ++value)
        rows.push_back({std::to_string(value), std::string(kColourNames[value]), "x", "x"});
    // Only the Value column is right-aligned, so a value such as 15 becomes "15 " padded on the
    // left to 7 characters, and single and double digits line up on the right.
    const Lines colours = drawTable({{"Value", 7, true}, {"Color", 15}, {"FG", 4}, {"BG", 4}}, rows, style);
    lines.insert(lines.end(), colours.begin(), colours.end());
    lines.emplace_back();
    return lines;
}

} // namespace

// Draws a top border, then the title row and each data row separated by inner borders, then a
// bottom border. Two data rows therefore yield seven lines: top, titles, separator, row,
// separator, row, bottom.
Lines drawTable(const std::vector<TableColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                BoxStyle style) {
    // Any style other than Unicode falls back to the ASCII pieces.
    const BoxPieces& box = style == BoxStyle::Unicode ? kUnicodeBox : kAsciiBox;
    Lines lines = {rule(columns, box, box.topLeft, box.topJoin, box.topRight)};
    // The titles are prepended as row zero so the one loop below draws them like any other row.
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> titles;
    for (const TableColumn& column : columns)
        titles.push_back(column.title);
    all.push_back(titles);
    all.insert(all.end(), rows.begin(), rows.end());
    for (std::size_t r = 0; r < all.size(); ++r) {
        // A separator goes before every row but the first, so none appears directly under the top
        // border or above the bottom one.
        if (r > 0)
            lines.push_back(rule(columns, box, box.leftJoin, box.cross, box.rightJoin));
        std::string line(box.vertical);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // A row shorter than the column list gets empty cells, and extra cells beyond the
            // columns are ignored.
            const std::string cell = c < all[r].size() ? all[r][c] : std::string();
            // Titles, in row zero, are always left-aligned even in a right-aligned column.
            const bool right = r > 0 && columns[c].rightAligned;
            // Left-aligned cells get a leading space and right-aligned ones a trailing space, so
            // text never touches the vertical bar on its aligned side. Overlong text is not
            // truncated.
            line += right ? padded(cell + " ", columns[c].width, true) : padded(" " + cell, columns[c].width);
            line += box.vertical;
        }
        lines.push_back(std::move(line));
    }
    // The bottom border is added even when rows is empty, giving top, title row and bottom.
    lines.push_back(rule(columns, box, box.bottomLeft, box.bottomJoin, box.bottomRight));
    return lines;
}

Lines banner() {
    return {"Ondrix WebDav command line client v. 1.3.8.87", "Made by Brastel for the Ondrix Velmora suite",
            ""};
}

// Literal usage text; the option columns align only through the spaces inside each literal.
Lines usageHelp() {
    return {"Usage: pluvik [Connection] [Behaviour] [Job] [< files...]",
            "       pluvik [Help option]",
            "",
            "Connection options - tell client about connection data",
            "  -host HOST     host name or IP addrss",
            "  -P PORT        connect to specified port",
            "  -l LOGIN       connect with specified username",
            "  -pw PASSW      login with specified password",
            "  -rdir DIR      remote directory",
            "  -load FILE     Load host and client configuration from file FILE",
            "  -cafile FILE   verify HTTPS servers with the certificate authorities in FILE",
            "",
            "Behaviour options - set client behaviour",
            "  -console       Run command-line client interactiv",
            "  -batch         disable all interactive prompts",
            "  -id ID         set an unique id to process",
            "  -s LEVEL       synchronization level (0,1,2,3)",
            "  -gui HWND      message receiver handle",
            "  -debug         Debug mode",
            "  -v [0|1|2|3]   Verbose level (-v 3 turn Debug mode on)",
            "",
            "Job_options - explain client what to do",
            "  -ls            list directory specified in -rdir parameter",
            "  -upl           upload files and folders, \"--help format\" for more info",
            "  -remove        delete files and folders, \"--help format\" for more info",
            "  -dnl           download files and folders, \"--help format\" for more info",
            "  -ldir DIR      local download directory, required with -dnl",
            "  -b FILE        execute batch file. Use \"help batch\" for more info",
            "  -mkcol NAME    make collection NAME",
            "  -rename        rename file or collection",
            "  -oldname       file or collection to be renamed, used with -rename only",
            "  -newname       new name for file or collection, used with -rename only",
            "  -chmod STR     lock or unlock resource",
            "  -move          move objects to another collection",
            "  -copy          copy objects to another collection",
            "  -target        destination for -copy or -move operations",
            "",
            "Obsoleted options, used for compatibility with old versions only:",
            "  -del           delete file specified from command line",
            "  -getlist       delete files and folders specified from command line",
            "  -r             upload and download recursiv",
            "  -fast          use strings instead of chars to transmit data",
            "  -pt            preserve filetime - unused here",
            "",
            "Help options:",
            "  -help         Print this help and exit",
            "  -help batch   Print available batch file commands",
            "  -help format  Print description of input file format",
            "  -help lock    Print description of LOCK/UNLOCK string format",
            "  -help all     All infos above at once",
            "  -help iproxy  Info about proxy setting via WinInet",
            "  -help rproxy  Info about proxy setting via Registry",
            "  -help proxy   Info about all available proxy settings",
            "  -V            Print version info and exit",
            "  -help version Synonim for -V",
            ""};
}

// Literal help text about list files; lines are returned unchanged.
Lines formatHelp() {
    return {
        "Due to limited command-line length, a file \"file.lst\" must be created",
        "to perform following jobs:",
        "",
        "-dnl, -upl, -remove, -chmod, -move, -copy",
        "",
        "The file MUST be created in the same directory where pluvik.exe located",
        "For UPLOAD use a list of full-specified files/directories paths, e.g",
        " c:\\foo",
        " c:\\bar",
        " c:\\file1.txt",
        "For all other jobs use names only, Add a trailing slash if an object is collection, e.g",
        " foo/",
        " bar/",
        " file1.txt",
        "The files and directories from list above MUST be placed in directory specified with -rdir option",
        "",
        "Alternatively, you can receieve lists described above from command line.",
        "Note that Windows command line has maximal length limited to 2048 bytes,",
        "so use this method with care",
        "Examples:",
        " Download files",
        " pluvik -host localhost -rdir /dav/ -ldir c\\foo < dir1/ \"dir 2/\" file1.txt \"file 2.txt\"",
        " Upload files",
        " pluvik -host localhost -rdir /dav/ < c:\\foo\\bar \"c:\\foo\\file 1.txt\" c:\\foo\\file2.txt",
        ""};
}

// Literal description of the lock string fields, returned as is.
Lines lockHelp() {
    return {"Lock/Unlock string format:",
            "  \"LockJob,LockTime,LockScope,LockType,LockComment\"",
            "  where LockJob=0 for LOCK and 1 for UNLOCK",
            "  if LockJob=0 (LOCK), the following paremeters are processed as follows:",
            "  LockTime is an number value up to 410000000 for infinite (Default)",
            "  LockScope is 0..1(SHARED / EXCLUSIVE)",
            "  LockType is 0..1 (READ / WRITE)",
            "  LockComment is an arbitrary string",
            "",
            "Examples: ",
            "  1                        - unlock string",
            "  \"0,50000,1,1,My comment\" - lock string",
            "  0                        - lock string, default values are used, s. below",
            "Default values specified as following:",
            "  LockTime=infinite",
            "  LockScope=1",
            "  LockType=1",
            "  LockComment=<current username>, as specified in -l parameter",
            ""};
}

// Literal list of batch-file commands with examples.
Lines batchHelp() {
    return {"Implemented commands for use in batch files:",
            "  cd <directory>  -   change a directory",
            "  Examples:",
            "  cd /dav/foo         absolute path",
            "  cd bar/foo          relative path",
            "  cd /                top level",
            "  cd ..               level up",
            "",
            "  put <local_file> - upload local file into current directory",
            "  Example:",
            "  put \"c:\\foo\\file.txt\"",
            "",
            "  mkdir <name> -     Create collection <name>",
            "  Example:",
            "  mkdir \"new collection\"",
            "",
            "  dir -              List current directory",
            "  Example:",
            "  dir",
            "",
            "  del <remote_object> -   delete file or collection",
            "  rmdir <remote_object> - delete file or collection",
            "  Example:",
            "  del \"foo\"",
            "  del \"/dav/foo/bar.txt\"",
            "",
            "  ren <from> <to> -       Rename or move object",
            "  Examples:",
            "  ren \"foo\" \"bar\" - rename object foo into bar",
            "  ren \"foo\" \"/dav/bar/\" - move object foo to collection /dav/bar/",
            "",
            "  cpy <from> <to> -       Copy object",
            "  Examples:",
            "  cpy \"foo\" \"bar\" - copy object foo to bar",
            "  cpy \"foo\" \"/dav/bar/\" - copy object foo to collection /dav/bar/",
            "",
            "  chmod <object> <string> - Lock / Unlock object",
            "  Examples:",
            "  chmod \"foo\" \"1|0|0|0|0\" - unlock object foo",
            "  chmod \"foo\" \"0|infinite|1|1|User\" - lock object foo as user User",
            "",
            "  quit -             Disconnect and exit",
            "  Example:",
            "  quit",
            ""};
}

// Selects a section by exact, case-sensitive name; any other name, including "help" and the empty
// string, falls through to the help section. Only the set section uses style, for its tables.
Lines consoleSection(std::string_view name, BoxStyle style) {
    if (name == "webdav")
        return webdavSection();
    if (name == "local")
        return localSection();
    if (name == "console")
        return consoleCommandsSection();
    if (name == "info")
        return infoSection();
    if (name == "alias")
        return aliasSection();
    if (name == "set")
        return setSection(style);
    return helpSection();
}

// Builds the full command help by joining the sections in this order, each already ending in its
// own blank line.
Lines commandsHelp(BoxStyle style) {
    Lines lines;
    // Every name here is one that consoleSection matches, so none of them falls back to the help
    // section by accident.
    for (const std::string_view section : {"webdav", "local", "info", "set", "help", "alias", "console"}) {
        const Lines part = consoleSection(section, style);
        lines.insert(lines.end(), part.begin(), part.end());
    }
    return lines;
}

// Draws one table for the known HTTP methods and one for the known DAV/SVN features, marking each
// known name that appears in the received list. Received names not in the fixed lists are not
// shown, and rows keep the order of the fixed lists.
Lines optionsTables(const std::vector<std::string>& methods, const std::vector<std::string>& features,
                    BoxStyle style) {
    static const std::array<std::string_view, 26> kMethods = {"GET",
                                                              "HEAD",
                                                              "POST",
                                                              "PUT",
                                                              "DELETE",
                                                              "TRACE",
                                                              "CONNECT",
                                                              "OPTIONS",
                                                              "PROPFIND",
                                                              "PROPPATCH",
                                                              "MKCOL",
                                                              "MOVE",
                                                              "COPY",
                                                              "LOCK",
                                                              "UNLOCK",
                                                              "MERGE",
                                                              "UPDATE",
                                                              "REPORT",
                                                              "MKACTIVITY",
                                                              "MKWORKSPACE",
                                                              "CHECKIN",
                                                              "CHECKOUT",
                                                              "UNCHECKOUT",
                                                              "VERSION-CONTROL",
                                                              "BASELINE-CONTROL",
                                                              "LABEL"};
    static const std::array<std::string_view, 14> kFeatures = {"1",
                                                               "2",
                                                               "version-control",
                                                               "checkout",
                                                               "checkout-in-place",
                                                               "version-history",
                                                               "workspace",
                                                               "update",
                                                               "label",
                                                               "working-resource",
                                                               "merge",
                                                               "baseline",
                                                               "activity",
                                                               "version-controlled-collection"};
    // Compares ASCII case-insensitively through std::tolower on unsigned char values, so
    // "propfind" received from the server matches "PROPFIND"; differing lengths fail at once.
    const auto sameText = [](std::string_view left, std::string_view right) {
        return left.size() == right.size() &&
               std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    // Builds two-cell rows; the enabled cell is "   x" or four spaces, so both cases have the same
    // length before drawTable pads them into the 9-wide column.
    const auto table = [&](auto names, const std::vector<std::string>& received) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string_view name : names) {
            // Linear search per name; duplicates in received change nothing, and an empty received
            // list leaves every row unmarked.
            const bool enabled = std::any_of(received.begin(), received.end(),
                                             [&](const std::string& item) { return sameText(item, name); });
            rows.push_back({std::string(name), enabled ? "   x" : "    "});
        }
        return rows;
    };
    // Starts with an empty line so the tables stand apart from the command output printed before
    // them.
    Lines lines = {"", "  Allowed HTTP methods"};
    const Lines first = drawTable({{"Method", 18}, {"Enabled", 9}}, table(kMethods, methods), style);
    lines.insert(lines.end(), first.begin(), first.end());
    lines.emplace_back();
    lines.push_back("  Supported DAV / SVN features");
    // The feature column is wider than the method column because the longest feature name,
    // "version-controlled-collection", needs 29 characters plus the margin.
    const Lines second = drawTable({{"Feature", 31}, {"Enabled", 9}}, table(kFeatures, features), style);
    lines.insert(lines.end(), second.begin(), second.end());
    return lines;
}

// Appends "\n" after each line, including empty ones, so an empty vector yields an empty string
// and a trailing empty line yields a blank line at the end.
std::string joinLines(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace velmora::pluvik
