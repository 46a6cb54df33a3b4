/*
 * Unit tests for the FTP engine's text and file helpers: ReplyReader, which assembles reply lines
 * from arbitrary pieces, masking and checking of command text, parsers for passive, 257, 150, 213
 * and SYST replies, the login steps of each proxy scheme, error codes and their messages, line-end
 * conversion and opening upload files. Most tests are tables of inputs and expected results
 * checked in a loop, with the input as the failure message. dialogue() plays the step list of
 * loginSteps against a scripted series of reply classes to turn each scheme into the verbs it
 * sends.
 */
#include "ftp/engine/command_text.hpp"
#include "ftp/engine/ftp_codes.hpp"
#include "ftp/engine/local_files.hpp"
#include "ftp/engine/login_steps.hpp"
#include "ftp/engine/reply_reader.hpp"
#include "ftp/engine/socket_errors.hpp"
#include "support/temp_folder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/stat.h>

using namespace velmora::ftp;

namespace {

// One callback of the reader: the line without its end, and whether it ends a multi-line reply.
struct Handed {
    std::string line;
    bool closedMultiLine;
    bool operator==(const Handed&) const = default;
};

// All pieces go to one reader, so a partial line carries over to the next piece; feed's result is
// ignored here.
std::vector<Handed> readReplies(const std::vector<std::string>& pieces) {
    ReplyReader reader;
    std::vector<Handed> handed;
    for (const auto& piece : pieces)
        reader.feed(piece, [&](const std::string& line, bool closed) { handed.push_back({line, closed}); });
    return handed;
}

TEST(ReplyReader, HandsOverFinalLinesOnceWhateverThePieces) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<Handed> expected;
    };
    // In the multi-line greeting, "220-welcome" opens the reply, "220-more" and " text" stay
    // inside, and "220 ready", same code followed by a blank, ends it and is the only line handed
    // over, flagged true. "220 x" inside a 230 reply and "211end" without a blank end nothing.
    const std::vector<Case> cases = {
        {"single line", {"220 ready\r\n"}, {{"220 ready", false}}},
        {"LF only", {"220 ready\n"}, {{"220 ready", false}}},
        {"split inside the line", {"22", "0 rea", "dy\r", "\n"}, {{"220 ready", false}}},
        {"no line end yet", {"220 ready"}, {}},
        {"multi-line greeting", {"220-welcome\r\n220-more\r\n text\r\n220 ready\r\n"}, {{"220 ready", true}}},
        {"other code inside multi-line", {"230-a\r\n220 x\r\n230 done\r\n"}, {{"230 done", true}}},
        {"code without blank does not close",
         {"211-a\r\n211-b\r\n211end\r\n211 end\r\n"},
         {{"211 end", true}}},
        {"empty lines ignored", {"\r\n\n200 ok\r\n"}, {{"200 ok", false}}},
        {"two replies in one block", {"331 pw\r\n230 in\r\n"}, {{"331 pw", false}, {"230 in", false}}},
        {"short line is final", {"ok\r\n"}, {{"ok", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readReplies(c.pieces), c.expected) << c.name;
}

// A reply line may be as long as the limit, its line end aside; a longer one stops the reader, however the
// pieces come, before it has kept much more than the limit.
TEST(ReplyReader, RefusesALineLongerThanTheLimit) {
    // longest is "200 " plus limit - 4 characters, exactly limit long; fed in 1000-byte pieces and
    // then its line end, it is accepted, and one character more is refused.
    const std::size_t limit = ReplyReader::kMaxLineLength;
    std::vector<std::string> lines;
    const auto keep = [&](const std::string& line, bool) {
        lines.push_back(line);
    };
    const std::string longest = "200 " + std::string(limit - 4, 'x');
    ReplyReader reader;
    for (std::size_t at = 0; at < longest.size(); at += 1000)
        EXPECT_TRUE(reader.feed(std::string_view(longest).substr(at, 1000), keep));
    EXPECT_TRUE(reader.feed("\r\n", keep));
    EXPECT_EQ(lines, std::vector<std::string>{longest});

    ReplyReader tooLong;
    EXPECT_FALSE(tooLong.feed(longest + "y\r\n", keep));

    // Endless 4096-byte pieces with no line end: the loop stops at the first refused piece or
    // after 4 × limit bytes; the bound proves the refusal came within one piece past the limit,
    // and nothing was handed over.
    ReplyReader endless;
    const std::string piece(4096, 'x');
    std::size_t fed = 0;
    while (endless.feed(piece, keep) && fed < 4 * limit)
        fed += piece.size();
    EXPECT_LE(fed, limit + piece.size());
    EXPECT_EQ(lines.size(), 1u);
}

// The verb is matched in any case and written back in upper case; only PASS and ACCT are masked,
// so PASSWORD, which merely starts with PASS, stays whole.
TEST(CommandText, MasksSecretsWhateverTheirCase) {
    EXPECT_EQ(maskedCommand("PASS secret\r\n"), "PASS (want to know) :-P\r\n");
    EXPECT_EQ(maskedCommand("pass secret\r\n"), "PASS (want to know) :-P\r\n");
    EXPECT_EQ(maskedCommand("Acct 1234\r\n"), "ACCT ******\r\n");
    EXPECT_EQ(maskedCommand("PASSWORD x\r\n"), "PASSWORD x\r\n");
    EXPECT_EQ(maskedCommand("USER bob\r\n"), "USER bob\r\n");
}

TEST(CommandText, FindsLineBreaksAndNul) {
    EXPECT_FALSE(hasLineBreakOrNul("a b/c.txt"));
    EXPECT_TRUE(hasLineBreakOrNul("a\r\nDELE x"));
    EXPECT_TRUE(hasLineBreakOrNul("a\nb"));
    // The explicit length 3 keeps the NUL inside the string.
    EXPECT_TRUE(hasLineBreakOrNul(std::string("a\0b", 3)));
}

// "1example.com" starts with a digit and 300 is too large for an octet, so both fail.
TEST(CommandText, NumericOnlyWhenItParsesAsIPv4) {
    EXPECT_TRUE(isNumericIPv4("127.0.0.1"));
    EXPECT_FALSE(isNumericIPv4("1example.com"));
    EXPECT_FALSE(isNumericIPv4("127.0.0.300"));
    EXPECT_FALSE(isNumericIPv4("localhost"));
}

// A doubled quote inside the quotes stands for one quote; no quotes, an unclosed quote and empty
// quotes all give "".
TEST(CommandText, QuotedPath) {
    EXPECT_EQ(quotedPath("257 \"/pub\" is current"), "/pub");
    EXPECT_EQ(quotedPath("257 \"/a \"\"b\"\" c\" created"), "/a \"b\" c");
    EXPECT_EQ(quotedPath("257 /pub"), "");
    EXPECT_EQ(quotedPath("257 \"/unterminated"), "");
    EXPECT_EQ(quotedPath("257 \"\" empty"), "");
}

// A drive prefix is removed with or without a leading slash, "C:\dir\sub" becomes "/dir/sub", a
// bare "C:" becomes "/", and other text stays as it is.
TEST(CommandText, DrivePrefixIsTheOnlyThingStripped) {
    EXPECT_EQ(withoutDrivePrefix("/C:/dir"), "/dir");
    EXPECT_EQ(withoutDrivePrefix("C:\\dir\\sub"), "/dir/sub");
    EXPECT_EQ(withoutDrivePrefix("C:"), "/");
    EXPECT_EQ(withoutDrivePrefix("/home/user"), "/home/user");
    EXPECT_EQ(withoutDrivePrefix("ab"), "ab");
}

// Each rwx triple after the type character gives one octal digit. Lower-case s and t count as
// execute, capital S and T do not: "drwxrwxrwT" gives 776. A trailing "+" is ignored; fewer than
// nine permission characters give nullopt.
TEST(CommandText, ModeFromPermissions) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"-rwxr-xr-x", "755"},  {"-rw-r--r--", "644"},       {"drwxrwxrwx", "777"}, {"----------", "000"},
        {"-rwsr-xr-x", "755"},  {"-rwSr--r--", "644"},       {"drwxrwxrwt", "777"}, {"drwxrwxrwT", "776"},
        {"-rw-r--r--+", "644"}, {"-rw-r--r-", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(modeFromPermissions(text), mode) << text;
}

TEST(CommandText, PassiveReplies) {
    struct Case {
        const char* reply;
        std::optional<std::uint16_t> port;
    };
    // The port is the fifth number × 256 plus the sixth: 19 × 256 + 137 = 5001, 4 × 256 + 1 =
    // 1025, 0 × 256 + 21 = 21. Parentheses and blanks are optional; a number over 255, fewer than
    // six numbers or letters give nullopt.
    const std::vector<Case> cases = {
        {"227 Entering Passive Mode (127,0,0,1,19,137)", 5001},
        {"227 Entering Passive Mode (127,0,0,1,19,137).", 5001},
        {"227 Entering Passive Mode 127,0,0,1,19,137", 5001},
        {"227 =10,1,2,3,0,21", 21},
        {"227 ( 127, 0, 0, 1, 4, 1 )", 1025},
        {"227 Entering Passive Mode", std::nullopt},
        {"227 (127,0,0,1,19)", std::nullopt},
        {"227 (127,0,0,1,300,1)", std::nullopt},
        {"227 (a,b,c,d,e,f)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = parsePassiveReply(c.reply);
        ASSERT_EQ(target.has_value(), c.port.has_value()) << c.reply;
        if (target) {
            EXPECT_EQ(target->port, *c.port) << c.reply;
        }
    }
    // announcedAddress joins the first four numbers with dots.
    EXPECT_EQ(parsePassiveReply("227 (10,9,8,7,1,2)")->announcedAddress, "10.9.8.7");
}

TEST(CommandText, PortArgumentAndSizes) {
    // portArgument splits 5001 back into 19,137. The 213 size is 64-bit, since 5368709120 exceeds
    // 32 bits, and unreadable text gives 0.
    EXPECT_EQ(portArgument("192.168.1.5", 5001), "192,168,1,5,19,137");
    EXPECT_EQ(sizeInOpeningReply("150 Opening BINARY mode data connection for f (1234 bytes)"), "1234");
    EXPECT_EQ(sizeInOpeningReply("150 Opening data connection"), std::nullopt);
    EXPECT_EQ(sizeInSizeReply("213 5368709120"), 5368709120LL);
    EXPECT_EQ(sizeInSizeReply("213 x"), 0);
}

// The login dialogue of each scheme, played against a server that asks for everything it can.
std::vector<std::string> dialogue(TMFtpProxyType proxy, const std::vector<char>& replyClasses) {
    // Each step's verb is sent; a reply class the step doesn't accept records the step's error
    // code and ends the dialogue. A '2' reply, login done, skips the following onlyWhenAsked
    // steps; the dialogue also ends when replies or steps run out. For proxyNone with '3', '2':
    // USER gets 3, PASS gets 2, and ACCT is skipped.
    const auto steps = loginSteps(proxy);
    std::vector<std::string> sent;
    std::size_t index = 0;
    for (char reply : replyClasses) {
        if (index >= steps.size())
            break;
        sent.emplace_back(steps[index].verb);
        if (steps[index].acceptedClasses.find(reply) == std::string_view::npos) {
            sent.push_back("error " + std::to_string(steps[index].errorWhenRefused));
            return sent;
        }
        ++index;
        if (reply == '2')
            while (index < steps.size() && steps[index].onlyWhenAsked)
                ++index;
    }
    return sent;
}

TEST(LoginSteps, EachSchemeIsItsDialogue) {
    using P = TMFtpProxyType;
    using V = std::vector<std::string>;
    EXPECT_EQ(dialogue(P::proxyNone, {'3', '2'}), (V{"USER", "PASS"}));
    EXPECT_EQ(dialogue(P::proxyNone, {'2'}), (V{"USER"}));
    EXPECT_EQ(dialogue(P::proxyNone, {'3', '3', '2'}), (V{"USER", "PASS", "ACCT"}));
    EXPECT_EQ(dialogue(P::proxyNone, {'5'}), (V{"USER", "error 26"}));
    EXPECT_EQ(dialogue(P::proxyNone, {'3', '3', '3'}), (V{"USER", "PASS", "ACCT", "error 26"}));
    EXPECT_EQ(dialogue(P::proxyHost, {'3', '3', '2'}), (V{"HOST", "USER", "PASS"}));
    EXPECT_EQ(dialogue(P::proxyHost, {'2', '3', '2'}), (V{"HOST", "USER", "PASS"}));
    EXPECT_EQ(dialogue(P::proxyHost, {'5'}), (V{"HOST", "error 25"}));
    EXPECT_EQ(dialogue(P::proxyOpen, {'3'}), (V{"OPEN", "error 25"}));
    EXPECT_EQ(dialogue(P::proxySite, {'3', '2', '2', '3', '2'}), (V{"USER", "PASS", "SITE", "USER", "PASS"}));
    // USER gets 2, so the first PASS is skipped; SITE gets 2, then USER gets 3 and PASS 2.
    EXPECT_EQ(dialogue(P::proxySite, {'2', '2', '3', '2'}), (V{"USER", "SITE", "USER", "PASS"}));
    EXPECT_EQ(dialogue(P::proxySite, {'2', '5'}), (V{"USER", "SITE", "error 12"}));
    EXPECT_EQ(dialogue(P::proxySite, {'3', '5'}), (V{"USER", "PASS", "error 26"}));
    EXPECT_EQ(dialogue(P::proxyHostUser, {'3', '2'}), (V{"USER", "PASS"}));
    EXPECT_EQ(dialogue(P::proxyUserSite, {'3', '2'}), (V{"USER", "PASS"}));
    // Port 21 is left out, and IPv6 literals are bracketed whether or not a port follows.
    EXPECT_EQ(hostWithPort("h", 21), "h");
    EXPECT_EQ(hostWithPort("h", 2121), "h:2121");
    EXPECT_EQ(hostWithPort("::1", 2121), "[::1]:2121");
    EXPECT_EQ(hostWithPort("fe80::1", 21), "[fe80::1]");
}

TEST(CommandText, ExtendedPassiveRepliesAndPortArguments) {
    // The port lies between three delimiters and one more; the delimiter may be any character, '!'
    // here. Ports 0 and 65536, two delimiters, a missing closing one or digits as delimiters give
    // nullopt.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> replies = {
        {"229 Entering Extended Passive Mode (|||5001|)", 5001},
        {"229 EPSV ok (!!!65535!)", 65535},
        {"229 Entering Extended Passive Mode (|||0|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||65536|)", std::nullopt},
        {"229 Entering Extended Passive Mode (||5001|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||5001)", std::nullopt},
        {"229 Entering Extended Passive Mode (111500111)", std::nullopt},
        {"229 Entering Extended Passive Mode", std::nullopt},
        {"229 (|||", std::nullopt},
    };
    for (const auto& [reply, port] : replies)
        EXPECT_EQ(parseExtendedPassiveReply(reply), port) << reply;
    // Family 1 is IPv4 and 2 is IPv6, as in the EPRT format.
    EXPECT_EQ(extendedPortArgument("::1", 5001), "|2|::1|5001|");
    EXPECT_EQ(extendedPortArgument("127.0.0.1", 80), "|1|127.0.0.1|80|");
    EXPECT_TRUE(isNumericIPv6("::1"));
    EXPECT_TRUE(isNumericIPv6("2001:db8::7"));
    EXPECT_FALSE(isNumericIPv6("[::1]"));
    EXPECT_FALSE(isNumericIPv6("127.0.0.1"));
    EXPECT_EQ(withoutBrackets("[::1]"), "::1");
    // "[]" stays unchanged; only brackets around something are removed.
    EXPECT_EQ(withoutBrackets("[]"), "[]");
    EXPECT_EQ(withoutBrackets("host"), "host");
}

TEST(LoginSteps, SystReplies) {
    using T = TMFtpServerType;
    // "VMS MultiNet" is told apart from plain "VMS" and "VM/VPS" from "VM"; a reply that is not
    // 215 and an unknown system give ftpstDefault.
    const std::vector<std::pair<std::string, T>> cases = {
        {"215 UNIX Type: L8", T::ftpstUNIX},
        {"215 Windows_NT", T::ftpstIIS},
        {"502 not implemented", T::ftpstDefault},
        {"215 VMS MultiNet V3.5", T::ftpstVmsMultinet},
        {"215 VMS", T::ftpstVmsUcx},
        {"215 VM/VPS", T::ftpstVMVPS},
        {"215 VM", T::ftpstVM},
        {"215 MACOS Peter's Server", T::ftpstDefault},
        {"215 NetBSD", T::ftpstBSD},
    };
    for (const auto& [reply, type] : cases)
        EXPECT_EQ(serverTypeFromSystReply(reply), type) << reply;
}

// Pins the code that each errno and getaddrinfo error maps to, then what mapSocketError makes of
// those codes: an FTP error number and an addinfo text. 10038 and 10057 give FTP error 0, and
// 10044 gets a generic text carrying its code.
TEST(Errors, SocketErrorsMapOnce) {
    EXPECT_EQ(socketErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(socketErrorFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(socketErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(socketErrorFromErrno(EPIPE), 10053);
    EXPECT_EQ(socketErrorFromErrno(EHOSTUNREACH), 10065);
    EXPECT_EQ(socketErrorFromErrno(EMFILE), 10024);
    EXPECT_EQ(socketErrorFromLookup(EAI_NONAME), 11001);
    EXPECT_EQ(socketErrorFromLookup(EAI_AGAIN), 11002);
    EXPECT_EQ(mapSocketError(10061).ftpError, 11);
    EXPECT_EQ(mapSocketError(10054).addinfo, "Connection reset by remote side");
    EXPECT_EQ(mapSocketError(11001).ftpError, 15);
    EXPECT_EQ(mapSocketError(10038).ftpError, 0);
    EXPECT_EQ(mapSocketError(10057).ftpError, 0);
    EXPECT_EQ(mapSocketError(10044).addinfo,
              "Unexpected internal error in component (WinSock Error Code: 10044)");
    EXPECT_EQ(ftpErrorText(29), "Permission denied");
    EXPECT_EQ(ftpErrorText(20), "Error opening ");
    EXPECT_EQ(ftpErrorText(25), "The FTP server is down.");
    EXPECT_EQ(ftpErrorText(200), "An unexpected error occured");
}

// For codes 41, 27 and 43 the addinfo follows the text after ": ", for 20 it follows directly, and
// for 29 and 6 it is dropped; an empty addinfo adds nothing.
TEST(Errors, TheAddinfoFollowsTheTextWhereItTellsMore) {
    const struct {
        int code;
        const char* addinfo;
        const char* message;
    } cases[] = {
        {20, "/tmp/a.txt", "Error opening /tmp/a.txt"},
        {41, "a line went past 65536 bytes", "The server's reply is too long: a line went past 65536 bytes"},
        {27, "Connection reset by remote side",
         "An error occured while transferring data: Connection reset by remote side"},
        {27, "", "An error occured while transferring data"},
        {43, "a line went past 65536 bytes",
         "The server's listing cannot be read: a line went past 65536 bytes"},
        {29, "Access denied or file not found", "Permission denied"},
        {6, "Connection reset by remote side", "The connection was unexpectedly closed by the remote server"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftpErrorMessage(c.code, c.addinfo), c.message) << c.code << " " << c.addinfo;
}

TEST(AsciiConversion, CrLfOnTheWireLfOnDisk) {
    // A CR at the end of a piece is held until the next piece shows whether LF follows, and a lone
    // CR stays: "a\r" + "\nb\rc\r\n\r" gives "a\nb\rc\n", and finish() returns the held last CR.
    CrlfToLf toDisk;
    std::string disk = toDisk.convert("a\r");
    disk += toDisk.convert("\nb\rc\r\n\r");
    disk += toDisk.finish();
    EXPECT_EQ(disk, "a\nb\rc\n\r");

    // "b\r" + "\n" becomes "b\r\n" without a doubled CR, although CR and LF come in different
    // pieces; a lone LF becomes CRLF.
    LfToCrlf toWire;
    std::string wire = toWire.convert("a\nb\r");
    wire += toWire.convert("\nc\n");
    EXPECT_EQ(wire, "a\r\nb\r\nc\r\n");
}

// An upload reads regular files only, and finding out never waits: opening a FIFO that has no writer
// blocks unless it is opened without blocking.
TEST(UploadFile, OpensRegularFilesOnlyWithoutWaiting) {
    // A folder and /dev/null are refused as not regular. The FIFO is opened in an async task so
    // that a blocking open cannot hang the test; the wait gives it five seconds.
    const velmora::testing::TempFolder temporary("velmora-upload");
    const auto& folder = temporary.path();
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    velmora::testing::writeFile(folder / "plain.txt", "plain");

    EXPECT_TRUE(UploadFile::open(folder / "plain.txt").has_value());
    for (const std::filesystem::path& other : {folder, std::filesystem::path("/dev/null")})
        EXPECT_FALSE(UploadFile::open(other).has_value()) << other;
    auto opened = std::async(std::launch::async, [&] { return UploadFile::open(fifo).has_value(); });
    if (opened.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the open of a FIFO waited for a writer";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // lets it go on
    }
    EXPECT_FALSE(opened.get());
}

} // namespace
