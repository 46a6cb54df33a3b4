// The interactive console and batch files end to end: a script piped into "pluvik -console",
// batch files run with -b and their messages recorded by velmora-listen.

#include "pluvik/help_texts.hpp"
#include "pluvik_harness.hpp"

#include <chrono>
#include <sys/stat.h>

namespace velmora::pluvik::testing {
namespace {

using velmora::testing::readFile;
using velmora::testing::writeFile;

// Takes the first vector by value and appends to that copy, so callers can pass server.login()
// together with a braced list.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Splits at each newline and drops the separators. Text after the last newline is not returned, so
// "a\nb" gives only "a".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Matches whole lines only: a line that merely contains the text does not count.
bool hasLine(const std::string& console, const std::string& line) {
    const auto lines = linesOf(console);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The two lines that every console run is expected to end with, after its last prompt. Tests
// compare the tail of the console output with them to show the console ended as after quit.
const std::string kEnd = "[33174]: WM_RET_ERR_CNT           \tLPARAM=0\tWPARAM=0\n"
                         "[33768]: WM_SSH_CLIENT_ACTIVATED  \tLPARAM=0\tWPARAM=0\n";

TEST(PluvikConsole, HelpTopicsAsTheyStand) {
    // The first prompt has the default form host:port/ until set prompt changes it to "P>". Each
    // help topic starts with the banner, and info is answered like help.
    PluvikHarness harness;
    const PluvikRun run = harness.run({"-host", "127.0.0.1", "-console"}, false,
                                      "set prompt P>\nhelp alias\ninfo console\nquit\n");
    const std::string expected = "127.0.0.1:80/>P>" + joinLines(banner()) +
                                 "Command aliases:\n"
                                 "  dir [PATTERN]                Alias for \"propfind\"\n"
                                 "  ls [PATTERN]                 Alias for \"propfind\"\n"
                                 "  del FILE                     Aiias for \"delete\"\n"
                                 "  rm FILE                      Aiias for \"delete\"\n"
                                 "  rn SRC TARGET                Alias for \"ren\"\n"
                                 "  cp SRC TARGET                Alias for \"copy\"\n"
                                 "  mv SRC TARGET                Alias for \"move\"\n"
                                 "  mkdir NAME                   Alias for \"mkcol\"\n"
                                 "  exit                         Alias for \"quit\"\n"
                                 "  info [param]                 Alias for \"help\"\n"
                                 "\n"
                                 "P>" +
                                 joinLines(banner()) +
                                 "Console commands:\n"
                                 "  cls                          Clear console\n"
                                 "  codepage                     Print information about I/O codepages\n"
                                 "  set width VALUE              Set consile line width\n"
                                 "  set height VALUE             Set colsole height\n"
                                 "\n"
                                 "P>" +
                                 kEnd;
    // The whole output is compared, so any change to a help text, its spacing or its order fails
    // this test.
    EXPECT_EQ(run.console, expected);
    EXPECT_EQ(run.status, 0);
}

TEST(PluvikConsole, HelpSectionAndRedirection) {
    PluvikHarness harness;
    const auto file = harness.scratch() / "h.txt";
    // The redirected help must replace this old content, not append to it.
    writeFile(file, "old text\n");
    const PluvikRun run = harness.run(
        {"-console"}, false, "help set > " + file.string() + "\nhelp\nhelp commands\nhelp batch\nexit\n");
    const std::string set = readFile(file);
    // rfind with position 0 checks that the file starts with the SET heading and its first line.
    EXPECT_EQ(set.rfind("SET commands:\n  set user [NAME]              Set / Unset username\n", 0), 0u)
        << set;
    EXPECT_EQ(set.find("old text"), std::string::npos);
    EXPECT_EQ(set.find("Ondrix WebDav"), std::string::npos) << "no banner in a file";
    EXPECT_NE(set.find("│ $I       │ Root directory    │ /dav/        │"), std::string::npos) << set;
    EXPECT_NE(set.find("│    15 │ White         │ x  │ x  │"), std::string::npos) << set;
    EXPECT_NE(set.find("  \"set prompt\" with no parameter reset to default: \"$H:$P$D>\"\n\n"),
              std::string::npos);
    // The first SET heading must be the one after help commands. Neither help nor help batch
    // prints it, and the redirected help set went to the file.
    EXPECT_EQ(run.console.find("SET commands:"),
              run.console.find("SET commands:", run.console.find("help commands")))
        << "the set help appears only in the full command help";
    EXPECT_TRUE(hasLine(run.console, "  help                         Help commands help"));
    EXPECT_TRUE(hasLine(run.console, "  help version                 Print version info"));
    EXPECT_TRUE(hasLine(run.console, "  help console                 Console commands"));
    EXPECT_TRUE(hasLine(run.console, "  cpy \"foo\" \"bar\" - copy object foo to bar"));
    const std::string& console = run.console;
    const auto webdav = console.find("Load / Save configuration:");
    const auto local = console.find("Commands for local filesystem:");
    const auto info = console.find("Info commands:");
    const auto alias = console.find("Command aliases:");
    // The sections of the full help must appear in this order.
    EXPECT_TRUE(webdav < local && local < info && info < alias) << console;
    EXPECT_EQ(console.substr(console.size() - kEnd.size()), kEnd);
}

TEST(PluvikConsole, SetCommandsConfirmWithoutShowingSecrets) {
    PluvikHarness harness;
    // Each reply must follow a ">" prompt directly and end its line. The replies show passwords as
    // six asterisks, report OFF for nocache yes and 80 for port many, and name the missing load
    // file with .dav appended in the working folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"set verbose 5", "dav: Verbose Level: debug"},
        {"set verbose 1", "dav: Verbose Level: \"1\""},
        {"set password top secret", "dav: Password: \"******\""},
        {"set proxy-pass hidden", "dav: Proxy password \"******\""},
        {"set proxy-password hidden", "dav: Proxy password \"******\""},
        {"set proxy-user pu", "dav: Proxy username \"pu\""},
        {"set proxy-port 3128", "dav: Proxy port \"3128\""},
        {"set proxy", "dav: proxy not used"},
        {"set proxy 127.0.0.1", "dav: use proxy \"127.0.0.1\""},
        {"set nocache on", "dav: No-cache: \"ON\""},
        {"set nocache yes", "dav: No-cache: \"OFF\""},
        {"set connection keep-alive", "dav: Connection set to \"keep-alive\""},
        {"set connection", "dav: Connection is not \"keep-alive\" anymore"},
        {"set connection close",
         "Error: Command \"set connection\": invalid argument. Allowed: \"keep-alive\" or empty value only"},
        {"set cookie a=b", "dav: Cookie: \"a=b\""},
        {"set user someone", "dav: Username: \"someone\""},
        {"set port many", "dav: Port: \"80\""},
        {"set http-version 2.0",
         "Error: Command \"set http-version\": invalid argument. Allowed 1.0 or 1.1 only"},
        {"set width 0", "Error: Command \"set width\": parameter 0 is invalid"},
        {"set",
         "Error: Command \"set\": to few arguments. Enter \"help commands\" or \"help set\" for more info"},
        {"cp foo", "Error: Unknown command \"cp\". Enter \"help commands\" for more info"},
        {"frobnicate", "Error: Unknown command \"frobnicate\". Enter \"help commands\" for more info"},
        {"mkcol", "Error: Command \"mkcol\": to few arguments. Enter \"help commands\" for more info"},
        {"rm", "Error: Command \"rm\": to few arguments. Enter \"help commands\" for more info"},
        {"lmkcol", "dav: Command \"lmkcol\": to few arguments. Enter \"help commands\" for more info"},
        {"load nothing-here", "Error: Command \"load\": Requested configuration file \"" +
                                  (harness.work() / "nothing-here.dav").string() + "\" not found"},
    };
    // All commands run in one console session whose prompt is just ">", so every reply starts
    // right after it.
    std::string script = "set prompt >\n";
    for (const auto& [command, expected] : cases)
        script += command + "\n";
    script += "set verbose 2\n";
    const PluvikRun run = harness.run({"-console"}, false, script);
    for (const auto& [command, expected] : cases)
        EXPECT_NE(run.console.find(">" + expected + "\n"), std::string::npos) << command << "\n"
                                                                              << run.console;
    // The clear text of neither secret may appear anywhere in the output.
    for (const char* secret : {"top secret", "hidden"})
        EXPECT_EQ(run.console.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.console.substr(run.console.size() - kEnd.size()), kEnd)
        << "the end of input ends like quit";
}

TEST(PluvikConsole, PromptAndLocalCommands) {
    PluvikHarness harness;
    const auto here = harness.work();
    writeFile(here / "notes.txt", "line one\r\nline two\n");
    // set host $D stores the text $D itself. The prompt [$H|$P|$D|$I|$M] therefore shows host $D,
    // port 80, /dav twice from -rdir and an empty last field, as the checks below expect.
    const std::string script = "set host $D\n"
                               "set prompt [$H|$P|$D|$I|$M]\n"
                               "lpwd\n"
                               "lmkcol made/deeper\n"
                               "lcd made\n"
                               "lpwd\n"
                               "lcd nowhere\n"
                               "lcd ..\n"
                               "lcat notes.txt\n"
                               "lcat missing.txt\n"
                               "ldir *.txt\n"
                               "ldel notes.txt\n"
                               "ldel notes.txt\n"
                               "lrmdir made/deeper\n"
                               "lrmdir made/deeper\n"
                               "exec echo one; echo two >&2; cat; exit 3\n"
                               "codepage\n";
    const PluvikRun run = harness.run({"-console", "-rdir", "/dav"}, false, script);
    const std::string& console = run.console;
    // lpwd prints the working folder right after the prompt.
    EXPECT_NE(console.find("[$D|80|/dav|/dav|]" + here.string() + "\n"), std::string::npos) << console;
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]dav:  Local directory \"" +
                                     (here / "made" / "deeper").string() + "\" created"))
        << console;
    EXPECT_TRUE(
        hasLine(console, "[$D|80|/dav|/dav|]dav: Local directory changed to: " + (here / "made").string()));
    // lcd into a missing folder fails, and the message names the folder it stayed in, made.
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]Error: Can't change to: " + (here / "made").string()));
    // lcat shows the CRLF line ending as a plain newline.
    EXPECT_NE(console.find("]line one\nline two\n"), std::string::npos) << console;
    EXPECT_TRUE(
        hasLine(console, "[$D|80|/dav|/dav|]Error: Command \"lcat\": File \"missing.txt\" not found"));
    // The listed size 19 is "line one\r\n" (10 bytes) plus "line two\n" (9 bytes); the line ends
    // with the name, followed by the object count.
    EXPECT_NE(console.find("\t       " + std::string(23, ' ') + "19\t\tnotes.txt\n1 objects\n"),
              std::string::npos)
        << console;
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]dav:  Local file \"" + (here / "notes.txt").string() +
                                     "\" deleted"));
    // Deleting a second time fails, with the path followed by a space; the same holds for lrmdir
    // below.
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]Error: Command \"ldel\": Can't delete file \"" +
                                     (here / "notes.txt").string() + "\" "));
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]dav:  Local directory \"" +
                                     (here / "made" / "deeper").string() + "\" deleted"));
    EXPECT_TRUE(hasLine(console, "[$D|80|/dav|/dav|]Error: Command \"lrmdir\": Can't delete directory \"" +
                                     (here / "made" / "deeper").string() + "\" "));
    // exec prints the command's stdout and stderr lines between empty lines, and its exit status 3
    // does not end the console.
    EXPECT_NE(console.find("]\none\ntwo\n\n["), std::string::npos) << "exec: its lines between empty lines\n"
                                                                   << console;
    EXPECT_TRUE(hasLine(console, "Output codepage: UTF-8")) << console;
}

TEST(PluvikConsole, SaveWritesAPrivateFileWithoutPasswords) {
    PluvikHarness harness;
    // Passwords come from -pw and from set proxy-pass, and neither may be written to the file.
    const PluvikRun run = harness.run({"-console", "-host", "dav.example", "-pw", "secret", "-l", "me"},
                                      false, "set proxy-pass other\nsave saved.txt\n");
    // save saved.txt writes saved.dav in the working folder, replacing the extension given.
    const auto file = harness.work() / "saved.dav";
    EXPECT_NE(run.console.find("Configuration saved to: " + file.string() + "\n"), std::string::npos)
        << run.console;
    const std::string text = readFile(file);
    EXPECT_NE(text.find("host=dav.example"), std::string::npos);
    EXPECT_NE(text.find("user=me"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("other"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(PluvikConsole, WebDavCommandsAndTheirResultLines) {
    REQUIRE_DAV_SERVER(server);
    // The server folder holds a.txt (12 bytes: alpha, CRLF, beta, LF), b.doc (8 bytes) and a
    // collection col with two files.
    const std::string folder = server.makeFolder("console");
    const auto root = server.root() / "console";
    writeFile(root / "a.txt", "alpha\r\nbeta\n");
    writeFile(root / "b.doc", "12345678");
    std::filesystem::create_directories(root / "col");
    writeFile(root / "col" / "inner.txt", "i");
    writeFile(root / "col" / "absolute.txt", "a");
    server.handOver(root);
    PluvikHarness harness;
    writeFile(harness.work() / "up.txt", "uploaded");
    // The password comes from a configuration file written by hand.
    writeFile(harness.work() / "login.dav", "[DAV]\nhost=127.0.0.1\nport=" + server.env("PORT") +
                                                "\nuser=velmora\npassword=" + server.env("PASSWORD") +
                                                "\nroot=" + folder + "\n");
    // The script covers listing, transfer, collection, rename, copy, move, delete and lock
    // commands, then prints the directory, the URL and the last request.
    const std::string script = "load login\n"
                               "set verbose 0\n"
                               "set prompt >\n"
                               "dir\n"
                               "ls *.txt\n"
                               "cat a.txt\n"
                               "cat col\n"
                               "put up.txt\n"
                               "get b.doc\n"
                               "mkdir made\n"
                               "rmdir made\n"
                               "ren up.txt renamed.txt\n"
                               "copy renamed.txt col\n"
                               "move b.doc col\n"
                               "del renamed.txt\n"
                               "del renamed.txt\n"
                               "rm ..\n"
                               "del col/inner.txt\n"
                               "del " +
                               folder +
                               "/col/absolute.txt\n"
                               "lock a.txt\n"
                               "unlock a.txt\n"
                               "pwd\n"
                               "url\n"
                               "request\n"
                               "quit\n";
    const PluvikRun run = harness.run({"-console", "-rdir", folder}, false, script);
    const std::string& console = run.console;
    EXPECT_NE(console.find("Configuration loaded from: " + (harness.work() / "login.dav").string()),
              std::string::npos)
        << console;
    // 20 bytes is 12 for a.txt plus 8 for b.doc. The filtered listing reports the same byte total,
    // although only a.txt matches.
    EXPECT_TRUE(hasLine(console, "4 object(s), 20 byte(s)")) << console;
    EXPECT_TRUE(hasLine(console, "1 object(s), 20 byte(s)")) << "the total counts every file\n" << console;
    EXPECT_NE(console.find("\tb.doc\t\n"), std::string::npos);
    EXPECT_NE(console.find("\nalpha\nbeta\n"), std::string::npos) << "no progress dots in the text\n"
                                                                  << console;
    EXPECT_TRUE(hasLine(console, ">Error: \"col\" is a collection")) << console;
    EXPECT_TRUE(hasLine(console, "Object " + folder + "/up.txt stored")) << console;
    // ren moved the upload away, so its first name holds nothing to read.
    EXPECT_EQ(readFile(root / "up.txt").size(), 0u) << "renamed later";
    EXPECT_TRUE(hasLine(console, "Object " + folder + "/b.doc received to " + harness.work().string()));
    EXPECT_EQ(readFile(harness.work() / "b.doc"), "12345678");
    EXPECT_TRUE(hasLine(console, ">Collection " + folder + "/made created")) << console;
    EXPECT_TRUE(hasLine(console, ">Collection " + folder + "/made deleted")) << console;
    EXPECT_TRUE(hasLine(console, ">Object " + folder + "/up.txt renamed to renamed.txt")) << console;
    EXPECT_TRUE(hasLine(console, ">Object " + folder + "/renamed.txt copied to col")) << console;
    EXPECT_TRUE(hasLine(console, ">Object " + folder + "/b.doc moved to col")) << console;
    EXPECT_TRUE(hasLine(console, ">Resource " + folder + "/renamed.txt deleted")) << console;
    EXPECT_TRUE(hasLine(console, ">error #404: Not Found"))
        << "DELETE of the name as a file, answered by the server; a failure has no result line\n"
        << console;
    // No result line for renamed.txt may follow the 404 of its second delete.
    EXPECT_EQ(console.find("renamed.txt deleted", console.find("error #404")), std::string::npos);
    // A name of .. is refused with pluvik's own message instead of a server status.
    EXPECT_TRUE(hasLine(console, ">Error: Object name refused: ..")) << console;
    EXPECT_TRUE(hasLine(console, ">Resource " + folder + "/col/inner.txt deleted")) << console;
    // An absolute path starting with the folder deletes just as a relative one does.
    EXPECT_TRUE(hasLine(console, ">Resource " + folder + "/col/absolute.txt deleted")) << console;
    EXPECT_FALSE(std::filesystem::exists(root / "col" / "inner.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "col" / "absolute.txt"));
    EXPECT_TRUE(hasLine(console, ">Object " + folder + "/a.txt locked")) << console;
    EXPECT_TRUE(hasLine(console, ">Object " + folder + "/a.txt released")) << console;
    // pwd prints the -rdir folder, and url prints it with host, port and a trailing slash.
    EXPECT_TRUE(hasLine(console, ">" + folder)) << console;
    EXPECT_TRUE(hasLine(console, ">http://127.0.0.1:" + server.env("PORT") + folder + "/")) << console;
    // The request dump masks the Authorization header.
    EXPECT_TRUE(hasLine(console, "Authorization: ******")) << console;
    EXPECT_EQ(console.find(server.env("PASSWORD")), std::string::npos);
    EXPECT_EQ(console.find("//"), console.find("http://") + 5) << "no doubled slash but the scheme's";
    EXPECT_EQ(readFile(root / "col" / "renamed.txt"), "uploaded");
    EXPECT_EQ(readFile(root / "col" / "b.doc"), "12345678");
    EXPECT_FALSE(std::filesystem::exists(root / "renamed.txt"));
    // No request was refused for lack of a login.
    EXPECT_EQ(console.find("error #401"), std::string::npos) << console;
}

// The version commands against a repository: its update report, the five version lines of an
// object and of its checked-in version, and the real refusals of what the repository does not do.
TEST(PluvikConsole, VersionCommandsAgainstARepository) {
    REQUIRE_SVN_SERVER(server);
    PluvikHarness harness;
    writeFile(harness.work() / "kept.txt", "kept in the repository\n");
    // The upload is expected to be one commit, so the revision after it is the youngest plus one;
    // for example, 7 gives 8.
    const std::string next = std::to_string(std::stoi(server.youngestRevision()) + 1);
    // lcat shows the stored report and ldel removes it, so the file check below shows the deletion
    // took place.
    const std::string script = "set prompt >\n"
                               "set verbose 1\n"
                               "put kept.txt\n"
                               "update /svn/!svn/vcc/default " +
                               next +
                               "\n"
                               "lcat update_report.xml\n"
                               "ldel update_report.xml\n"
                               "update /svn/!svn/vcc/default\n"
                               "report kept.txt\n"
                               "report t kept.txt\n"
                               "report e kept.txt\n"
                               "checkout kept.txt\n"
                               "body\n"
                               "pwd\n"
                               "report\n"
                               "lock kept.txt\n"
                               "lock kept.txt\n"
                               "unlock kept.txt\n"
                               "quit\n";
    const PluvikRun run = harness.run(concat(server.login(), {"-console", "-rdir", "/svn"}), false, script);
    const std::string& console = run.console;
    EXPECT_EQ(run.status, 0) << console;
    EXPECT_EQ(server.youngestRevision(), next) << "the upload was one commit\n" << console;
    EXPECT_TRUE(hasLine(console, "Object /svn/kept.txt stored")) << console;
    const std::vector<std::string> lines = linesOf(console);

    // The report of the new revision was in the working folder; the update without its revision
    // sent nothing.
    EXPECT_TRUE(hasLine(console, "<S:target-revision rev=\"" + next + "\"/>")) << console;
    EXPECT_NE(console.find("<S:add-file name=\"kept.txt\""), std::string::npos) << console;
    EXPECT_TRUE(hasLine(console, ">dav:  Local file \"" + (harness.work() / "update_report.xml").string() +
                                     "\" deleted"))
        << console;
    EXPECT_FALSE(std::filesystem::exists(harness.work() / "update_report.xml")) << console;
    // Exactly one REPORT request line for the configuration in the output means only the update
    // with a revision sent one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "REPORT /svn/!svn/vcc/default HTTP/1.1"), 1) << console;

    const auto at =
        std::find(lines.begin(), lines.end(), ">version-controlled-configuration: /svn/!svn/vcc/default");
    ASSERT_NE(at, lines.end()) << console;
    // The matched line and the four after it are needed, so at + 1 to at + 5 must all lie within
    // lines.
    ASSERT_GE(lines.end() - at, 5) << console;
    EXPECT_EQ(
        std::vector<std::string>(at + 1, at + 5),
        (std::vector<std::string>{"baseline-relative-path: kept.txt", "version-name: " + next,
                                  "checked-in: /svn/!svn/ver/" + next + "/kept.txt", "IsCollection: 0"}))
        << console;
    // A further check of the checked-in version is answered with 207.
    EXPECT_TRUE(hasLine(console, "! check object /svn/!svn/ver/" + next + "/kept.txt; Status Code = 207"))
        << console;

    // Both reports and the checkout come back with the repository's status, and no result line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error #501: Not Implemented"), 2) << console;
    const auto refused = std::find(lines.begin(), lines.end(), "error #405: Method Not Allowed");
    ASSERT_NE(refused, lines.end()) << console;
    // The 405 line needs a following line to compare.
    ASSERT_NE(refused + 1, lines.end());
    EXPECT_EQ(*(refused + 1), "Checkout: Code: 405") << console;
    EXPECT_TRUE(hasLine(console, "CHECKOUT can only be performed on a version resource")) << "body\n"
                                                                                          << console;
    EXPECT_TRUE(hasLine(console, ">/svn")) << "the directory stays\n" << console;
    // report with no argument is answered as a usage error.
    EXPECT_TRUE(hasLine(console, ">Error: Command \"report\": to few arguments. Enter \"help commands\" for "
                                 "more info"))
        << console;

    // The repository locks for a logged-in user.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Object /svn/kept.txt locked"), 1) << console;
    EXPECT_TRUE(hasLine(console, "error #423: Locked")) << console;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Object /svn/kept.txt released"), 1) << console;
}

// Ctrl-C while a request waits for its answer: the console ends like "quit" with the interruption as
// its error. The lines already typed are not run: nothing more is sent, and no result line stands for a
// request that was never answered.
TEST(PluvikConsole, AnInterruptDuringARequestEndsTheConsole) {
    // The folder holds the server script, its port and pid files, and the log of request lines.
    velmora::testing::TempFolder folder;
    // Takes every connection, notes its request line, and never answers.
    writeFile(folder.path() / "silent.py", "import socket, time\n"
                                           "server = socket.socket()\n"
                                           "server.bind(('127.0.0.1', 0))\n"
                                           "server.listen(8)\n"
                                           "server.settimeout(0.5)\n"
                                           "print(server.getsockname()[1], flush=True)\n"
                                           "held = []\n"
                                           "end = time.time() + 30\n"
                                           "with open('requests', 'a') as log:\n"
                                           "    while time.time() < end:\n"
                                           "        try:\n"
                                           "            connection, _ = server.accept()\n"
                                           "        except socket.timeout:\n"
                                           "            continue\n"
                                           "        connection.settimeout(2)\n"
                                           "        head = connection.recv(65536)\n"
                                           "        log.write(head.split(b'\\r\\n')[0].decode() + '\\n')\n"
                                           "        log.flush()\n"
                                           "        held.append(connection)\n");
    const std::string directory = shellQuoted(folder.path().string());
    std::string port;
    // Starts the server in the background and notes its pid, then waits up to 100 × 0.05 s = 5 s
    // for the port file to fill before printing it.
    runShell(
        "cd " + directory +
            " && (/usr/bin/python3 silent.py > port & echo $! > pid) && for i in $(seq 100); do [ -s port ] "
            "&& break; sleep 0.05; done; cat port",
        &port);
    ASSERT_FALSE(port.empty());
    // Drops the newline that print wrote after the port number.
    port.pop_back();
    PluvikHarness harness;
    // The server never answers the first MKCOL, so the interrupt arrives while that request waits,
    // and none of the later lines may run.
    const std::string script = "set prompt >\n"
                               "mkcol first\n"
                               "mkcol second\n"
                               "delete third.txt\n"
                               "ls\n"
                               "quit\n";
    const auto started = std::chrono::steady_clock::now();
    const PluvikRun run = harness.runSignalled(
        {"-console", "-host", "127.0.0.1", "-P", port, "-rdir", "/dav", "-l", "tester", "-pw", "secret"},
        script, 1.0, "INT");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Stops the server, which otherwise keeps running until its 30 seconds are over.
    runShell("kill $(cat " + shellQuoted((folder.path() / "pid").string()) + ")");
    // The interrupt must end the run promptly, well within 10 s.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 1) << run.console;
    EXPECT_NE(run.console.find("Error: Interrupted"), std::string::npos) << run.console;
    // No result line of any command may appear.
    for (const char* result : {" created", " deleted", " object(s)"})
        EXPECT_EQ(run.console.find(result), std::string::npos) << result << "\n" << run.console;
    // The log holds exactly one request line, with the folder name followed by a slash.
    EXPECT_EQ(readFile(folder.path() / "requests"), "MKCOL /dav/first/ HTTP/1.1\n");
}

TEST(PluvikBatch, CommandsRunUntilTheListingEndsTheRun) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("batch");
    const auto root = server.root() / "batch";
    std::filesystem::create_directories(root / "sub");
    writeFile(root / "sub" / "a.txt", "a");
    writeFile(root / "sub" / "lockme", "l");
    writeFile(root / "sub" / "gone", "g");
    server.handOver(root);
    PluvikHarness harness;
    writeFile(harness.scratch() / "put me.txt", "put");
    const auto batch = harness.scratch() / "job.bat";
    // The batch uses CRLF line endings and quotes names that contain spaces. bogus is an unknown
    // command, dir is the listing that ends the run, and mkdir never after it must not run.
    writeFile(batch, "cd sub\r\n"
                     "mkdir \"new collection\"\r\n"
                     "put \"" +
                         (harness.scratch() / "put me.txt").string() +
                         "\"\r\n"
                         "ren a.txt b.txt\r\n"
                         "cpy b.txt \"new collection\"\r\n"
                         "chmod lockme \"0|infinite|1|1|User\"\r\n"
                         "del gone\r\n"
                         "bogus\r\n"
                         "dir\r\n"
                         "mkdir never\r\n");
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-b", batch.string(), "-batch"}));
    // The message record ends with the listing's error count, followed by the activation message,
    // which appears only once.
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0") << run.dump();
    EXPECT_EQ(run.messages[run.messages.size() - 2], "WM_LS_RET_ERR_CNT 0") << run.dump();
    EXPECT_EQ(run.count("WM_SSH_CLIENT_ACTIVATED 0"), 1u);
    // cd sub is reported as a directory change to the folder's sub.
    EXPECT_TRUE(run.has("WM_SSH_DIRECTORY_CHANGED " + folder + "/sub")) << run.dump();
    EXPECT_TRUE(std::filesystem::is_directory(root / "sub" / "new collection")) << run.dump();
    EXPECT_EQ(readFile(root / "sub" / "put me.txt"), "put");
    EXPECT_EQ(readFile(root / "sub" / "b.txt"), "a");
    EXPECT_EQ(readFile(root / "sub" / "new collection" / "b.txt"), "a");
    EXPECT_FALSE(std::filesystem::exists(root / "sub" / "gone"));
    EXPECT_FALSE(std::filesystem::exists(root / "sub" / "never")) << "the listing ended the run";
    EXPECT_TRUE(
        run.has("WM_STD_ERR_CHAR Error: Unknown command \"bogus\". Enter \"help commands\" for more info"))
        << run.dump();
    // The lock set by chmod must show in some listing line for lockme as write and exclusive.
    bool lockedListed = false;
    for (const auto& line : run.withName("WM_STD_OUT_CHAR"))
        lockedListed = lockedListed || (line.find("\"lockme\"") != std::string::npos &&
                                        line.find("\"write\" \"exclusive\"") != std::string::npos);
    EXPECT_TRUE(lockedListed) << run.dump();
    EXPECT_EQ(run.status, 1) << "the unknown command is an error of the run";
}

TEST(PluvikBatch, QuitEndsTheBatch) {
    REQUIRE_DAV_SERVER(server);
    const std::string folder = server.makeFolder("quit");
    PluvikHarness harness;
    const auto batch = harness.scratch() / "quit.bat";
    // This batch uses plain LF line endings; quit ends it before mkdir two.
    writeFile(batch, "mkdir one\nquit\nmkdir two\n");
    const PluvikRun run =
        harness.run(concat(server.login(), {"-rdir", folder, "-b", batch.string(), "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(std::filesystem::is_directory(server.root() / "quit" / "one"));
    EXPECT_FALSE(std::filesystem::exists(server.root() / "quit" / "two"));
    // After quit, the next-to-last message is WM_RET_ERR_CNT, not the listing's WM_LS_RET_ERR_CNT.
    EXPECT_EQ(run.messages[run.messages.size() - 2], "WM_RET_ERR_CNT 0") << run.dump();
    EXPECT_EQ(run.count("WM_SSH_CLIENT_ACTIVATED 0"), 1u) << run.dump();

    // A batch without a listing or quit ends after its last line.
    writeFile(batch, "mkdir three\n");
    const PluvikRun open =
        harness.run(concat(server.login(), {"-rdir", folder, "-b", batch.string(), "-batch"}));
    EXPECT_TRUE(std::filesystem::is_directory(server.root() / "quit" / "three"));
    EXPECT_EQ(open.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0") << open.dump();
    EXPECT_EQ(open.messages[open.messages.size() - 2], "WM_RET_ERR_CNT 0") << open.dump();
}

TEST(PluvikPing, LoopbackAnswersEveryRequest) {
    PluvikHarness harness;
    // ping 2 sends two requests after an online check. set host with no value clears the host, so
    // the second ping has nothing to resolve.
    const PluvikRun run = harness.run({"-console", "-host", "127.0.0.1"}, false, "ping 2\nset host\nping\n");
    // Without permission to open ICMP sockets no echo can be sent, so the test is skipped.
    if (run.console.find("Error: No permission for ICMP sockets") != std::string::npos)
        GTEST_SKIP() << "this user may open no ICMP socket: " << run.console;
    // The online check runs before the requests and reports the host online.
    EXPECT_TRUE(hasLine(run.console, "127.0.0.1:80/>127.0.0.1 is online")) << run.console;
    EXPECT_TRUE(hasLine(run.console, "Pinging 127.0.0.1 [127.0.0.1]"));
    const auto lines = linesOf(run.console);
    // Counts the reply lines that carry the 32-byte size and a TTL, one for each of the two
    // requests.
    const auto replies = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Reply from 127.0.0.1: bytes = 32 time=", 0) == 0 &&
               line.find("ms TTL=") != std::string::npos;
    });
    EXPECT_EQ(replies, 2) << run.console;
    EXPECT_TRUE(hasLine(run.console, "Ping statistics for 127.0.0.1:"));
    EXPECT_TRUE(hasLine(run.console, "    Packets: Sent = 2, Received = 2 Lost = 0"));
    EXPECT_TRUE(hasLine(run.console, ":80/>Error: Can't resolve host \"\": nothing sent")) << run.console;
    // After the ping error the console goes on and ends as usual.
    EXPECT_EQ(run.console.substr(run.console.size() - kEnd.size()), kEnd) << "the console lives on";
}

// In a network namespace of its own whose loopback ignores echo requests: every request waits
// for its time-out, and the run without replies ends with zero figures.
TEST(PluvikPing, UnansweredRequestsTimeOut) {
    // A trial unshare shows whether this user may create a network namespace.
    if (runShell("unshare --net true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespace can be made here";
    const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    velmora::testing::TempFolder folder;
    writeFile(folder.path() / "input", "ping 1\n");
    // Inside the namespace, loopback is brought up and set to ignore echo requests. The shell is
    // then replaced by pluvik, which reads ping 1 from the input file.
    const std::string inner =
        "ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all && exec " +
        shellQuoted((build / "pluvik" / "pluvik").string()) + " -console -v 0 -host 127.0.0.1 < " +
        shellQuoted((folder.path() / "input").string());
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    // timeout 60 bounds the whole run, and stderr is merged into the captured output.
    runShell("timeout 60 unshare --net sh -c " + shellQuoted(inner) + " 2>&1", &output);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (output.find("Error: No permission for ICMP sockets") != std::string::npos)
        GTEST_SKIP() << output;
    EXPECT_TRUE(hasLine(output, "127.0.0.1:80/>127.0.0.1 is offline")) << output;
    EXPECT_TRUE(hasLine(output, "Request timed out")) << output;
    EXPECT_TRUE(hasLine(output, "    Packets: Sent = 1, Received = 0 Lost = 1")) << output;
    // With no reply, minimum, maximum and average all stay at 0 ms.
    EXPECT_TRUE(hasLine(output, "    Minimum = 0ms Maximum = 0ms Average =  0ms")) << output;
    // The online check (1 s), the request (3 s) and the pause after it (0.5 s).
    EXPECT_GE(seconds, 4.4);
    // The lower bound of 4.4 s sits 0.1 s below 1 + 3 + 0.5 = 4.5 s, and the upper bound of 10 s
    // leaves room for a slow machine.
    EXPECT_LT(seconds, 10.0);
}

} // namespace
} // namespace velmora::pluvik::testing
