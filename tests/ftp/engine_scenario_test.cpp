#include "fake_server.hpp"
#include "ftp/engine/ftp.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace velmora::ftp;
using namespace velmora::ftp::testing;
using namespace std::chrono_literals;

namespace {

// One engine in synchronous mode with everything it reports recorded.
struct Engine {
    Reactor reactor;
    TMFtp ftp{reactor};
    std::vector<int> errors;
    std::vector<std::pair<int, std::string>> infos;
    std::vector<std::string> events;

    explicit Engine(std::uint16_t port) {
        ftp.Server = "127.0.0.1";
        ftp.Port = port;
        ftp.Username = "bob";
        ftp.Password = "secret";
        ftp.Retries = 0;
        ftp.Passive = true;
        ftp.ReplyTimeout = 1500ms;
        ftp.DataTimeout = 1500ms;
        EXPECT_TRUE(ftp.SetAsynchronous(false));
        ftp.OnFtpError = [this](TMFtp&, int error, const std::string&) {
            errors.push_back(error);
        };
        ftp.OnFtpInfo = [this](TMFtp&, int info, const std::string& text) {
            infos.emplace_back(info, text);
        };
        auto record = [this](const char* name) {
            return [this, name](TMFtp&) {
                events.emplace_back(name);
            };
        };
        ftp.OnLoggedIn = record("LoggedIn");
        ftp.OnFtpQuit = record("Quit");
        ftp.OnDirectoryChanged = record("DirectoryChanged");
        ftp.OnListingDone = record("ListingDone");
        ftp.OnFileReceived = record("FileReceived");
        ftp.OnFileStored = record("FileStored");
        ftp.OnDirectoryCreated = record("DirectoryCreated");
        ftp.OnPermissionsChanged = record("PermissionsChanged");
        ftp.OnObjectFound = record("ObjectFound");
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    bool sawInfo(int info) const {
        return std::any_of(infos.begin(), infos.end(),
                           [&](const auto& entry) { return entry.first == info; });
    }
};

// The login without the PWD reply, for scripts that answer PWD their own way.
std::vector<Step> loginUntilPwdReply() {
    auto steps = plainLogin();
    steps.pop_back();
    return steps;
}

std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(Scenario, PlainLoginReadsMultiLineGreetingOnceAndDetectsTheSystem) {
    FakeFtpServer server({send("220-Welcome"),
                          send("220-more text"),
                          sendRaw(" indented\r\n"),
                          send("220 ready"),
                          expect("USER bob"),
                          send("331 password"),
                          expect("PASS secret"),
                          send("230 in"),
                          expect("FEAT"),
                          send("211 no features"),
                          expect("SYST"),
                          send("215 UNIX Type: L8"),
                          expect("TYPE I"),
                          send("200 ok"),
                          expect("REST 100"),
                          send("350 ok"),
                          expect("REST 0"),
                          send("350 ok"),
                          expect("PWD"),
                          send("257 \"/home/bob\" is current")});
    Engine engine(server.port());
    engine.ftp.Connect();
    EXPECT_TRUE(engine.ftp.LoggedIn());
    EXPECT_TRUE(engine.ftp.LastResult().ok);
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "/home/bob");
    EXPECT_EQ(engine.ftp.ServerType, TMFtpServerType::ftpstUNIX);
    EXPECT_TRUE(engine.ftp.CanResume());
    EXPECT_EQ(engine.count("LoggedIn"), 1);
    EXPECT_TRUE(engine.errors.empty());
    for (const auto& [info, text] : engine.infos)
        EXPECT_EQ(text.find("secret"), std::string::npos) << "the password reached the trace";
    engine.ftp.Disconnect();
    EXPECT_EQ(server.failure(), "");
}

struct ProxyCase {
    const char* name;
    TMFtpProxyType proxy;
    std::uint16_t targetPort;
    std::vector<Step> dialogue;
};

TEST(Scenario, EveryProxySchemeSpeaksItsDialogue) {
    using P = TMFtpProxyType;
    const std::vector<Step> rest = {expect("FEAT"),   send("502 no"),   expect("SYST"),     send("215 UNIX"),
                                    expect("TYPE I"), send("500 no"),   expect("REST 100"), send("502 no"),
                                    expect("PWD"),    send("257 \"/\"")};
    const std::vector<ProxyCase> cases = {
        {"host",
         P::proxyHost,
         21,
         {expect("HOST target.example"), send("220 connected"), expect("USER bob"), send("331 pw"),
          expect("PASS secret"), send("230 in")}},
        {"host user",
         P::proxyHostUser,
         2121,
         {expect("USER target.example:2121!bob"), send("331 pw"), expect("PASS secret"), send("230 in")}},
        {"open",
         P::proxyOpen,
         21,
         {expect("OPEN target.example"), send("220 ok"), expect("USER bob"), send("230 in")}},
        {"site",
         P::proxySite,
         21,
         {expect("USER gate"), send("331 pw"), expect("PASS gatepw"), send("230 ok"),
          expect("SITE target.example"), send("220 ok"), expect("USER bob"), send("331 pw"),
          expect("PASS secret"), send("332 account"), expect("ACCT acc"), send("230 in")}},
        {"user site",
         P::proxyUserSite,
         21,
         {expect("USER bob@target.example"), send("331 pw"), expect("PASS secret"), send("230 in")}},
    };
    for (const auto& c : cases) {
        FakeFtpServer proxy(std::vector<Step>{send("220 proxy")} + c.dialogue + rest);
        Engine engine(0);
        engine.ftp.Server = "target.example";
        engine.ftp.Port = c.targetPort;
        engine.ftp.ProxyType = c.proxy;
        engine.ftp.ProxyServer = "127.0.0.1";
        engine.ftp.ProxyPort = proxy.port();
        engine.ftp.ProxyUsername = "gate";
        engine.ftp.ProxyPassword = "gatepw";
        engine.ftp.Account = "acc";
        engine.ftp.Connect();
        EXPECT_TRUE(engine.ftp.LoggedIn()) << c.name;
        EXPECT_EQ(engine.ftp.Server, "target.example") << c.name;
        engine.ftp.Disconnect();
        EXPECT_EQ(proxy.failure(), "") << c.name;
    }
}

TEST(Scenario, RefusedGreetingsAndLoginsEndTheConnection) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        int error;
    };
    const std::vector<Case> cases = {
        {"120 greeting", {send("120 wait a minute")}, kErrServerDown},
        {"refused password",
         {send("220 hi"), expect("USER"), send("331 pw"), expect("PASS"), send("530 no")},
         kErrAccessDenied},
        {"closed before login", {send("220 hi"), expect("USER"), closeControl()}, kErrConnectionClosed},
        {"reset before login", {send("220 hi"), expect("USER"), resetControl()}, kErrConnectionReset},
        {"greeting never comes", {pause(4000)}, kErrTimedOut},
        {"PWD refused", loginUntilPwdReply() + std::vector{send("550 no")}, kErrUnexpectedReply},
    };
    for (const auto& c : cases) {
        FakeFtpServer server(c.script);
        Engine engine(server.port());
        const auto started = std::chrono::steady_clock::now();
        engine.ftp.Connect();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms) << c.name;
        EXPECT_FALSE(engine.ftp.LoggedIn()) << c.name;
        EXPECT_FALSE(engine.ftp.Connected()) << c.name;
        EXPECT_EQ(engine.errors, std::vector<int>{c.error}) << c.name;
        EXPECT_EQ(engine.ftp.LastResult().error, c.error) << c.name;
        EXPECT_EQ(engine.count("Quit"), 1) << c.name;
        EXPECT_EQ(engine.count("LoggedIn"), 0) << c.name;
    }
}

TEST(Scenario, PwdWithoutQuotesGivesAnEmptyDirectoryAndCwdFollowsWithPwd) {
    auto script = loginUntilPwdReply() + std::vector{send("257 no quotes here"),
                                                     expect("CWD pub"),
                                                     send("250 OK"),
                                                     expect("PWD"),
                                                     send("257 \"/pub\""),
                                                     expect("CWD other"),
                                                     send("250 \"/other\" entered"),
                                                     expect("CWD missing"),
                                                     send("550 no such directory")};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    ASSERT_TRUE(engine.ftp.LoggedIn());
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "");
    engine.ftp.ChangeDirectory("pub");
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "/pub");
    engine.ftp.ChangeDirectory("other");
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "/other");
    engine.ftp.ChangeDirectory("missing");
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "");
    EXPECT_EQ(engine.errors, std::vector<int>{kErrPermissionDenied});
    EXPECT_EQ(engine.count("DirectoryChanged"), 3);
    engine.ftp.Disconnect();
    EXPECT_EQ(server.failure(), "");
}

TEST(Scenario, LineBreaksInArgumentsSendNothing) {
    FakeFtpServer server(plainLogin());
    Engine engine(server.port());
    engine.ftp.Connect();
    ASSERT_TRUE(engine.ftp.LoggedIn());
    engine.ftp.ChangeDirectory("a\r\nDELE important");
    engine.ftp.MakeDirectory(std::string("x\0y", 3));
    engine.ftp.GetFile("f\nDELE x", "/tmp/never-written");
    EXPECT_EQ(engine.errors, (std::vector<int>{29, 29, 29}));
    EXPECT_EQ(engine.count("DirectoryChanged") + engine.count("DirectoryCreated") +
                  engine.count("FileReceived"),
              3);
    engine.ftp.Disconnect();
    const auto transcript = server.transcript();
    EXPECT_EQ(transcript.size(), 8u) << "nothing is sent after the login";
}

TEST(Scenario, RefusedOperationsStillEnd) {
    Engine engine(1);
    engine.ftp.ListDirectory();
    EXPECT_FALSE(engine.ftp.LastResult().ok);
    EXPECT_EQ(engine.count("ListingDone"), 1);
    EXPECT_TRUE(engine.sawInfo(kInfoDisconnected));
    EXPECT_EQ(engine.ftp.CurrentOperation(), kOpNone);
}

TEST(Scenario, ListingWithLfLineEndsAndAPasvNamingAnotherHost) {
    auto script = plainLogin() + std::vector{expect("TYPE A"),
                                             send("200 ok"),
                                             expect("PASV"),
                                             pasv("10,99,98,97"),
                                             expect("LIST"),
                                             send("150 here it comes"),
                                             dataSend("drwxr-xr-x 2 u g 4096 Jan 01 12:00 sub\n"
                                                      "-rw-r--r-- 1 u g 12 Jan 01 12:00 a file.txt\n"
                                                      "-rw-r--r-- 1 u g 5 Jan 01 12:00 last"),
                                             send("226 done early"),
                                             pause(100),
                                             dataClose()};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    ASSERT_TRUE(engine.ftp.LoggedIn());
    engine.ftp.ListDirectory();
    EXPECT_TRUE(engine.ftp.LastResult().ok) << engine.ftp.LastResult().text;
    EXPECT_EQ(engine.count("ListingDone"), 1);
    EXPECT_EQ(engine.ftp.FileEntries().Count(), 2u);
    EXPECT_EQ(engine.ftp.DirectoryEntries().Count(), 1u);
    EXPECT_EQ(engine.ftp.AllEntries().Count(), 3u);
    EXPECT_EQ(engine.ftp.FindFile("a file.txt"), 0);
    EXPECT_EQ(engine.ftp.FindFile("LAST"), 1);
    EXPECT_EQ(engine.ftp.FindDirectory("sub"), 0);
    engine.ftp.Disconnect();
    EXPECT_EQ(server.failure(), "");
}

// A login whose FEAT offers MLST and UTF8: names switch to UTF-8 and listings come by MLSD.
std::vector<Step> featureLogin(const std::string& moreFeatures = "") {
    std::vector<Step> login = plainLogin();
    const auto featReply =
        std::find_if(login.begin(), login.end(),
                     [](const Step& step) { return step.kind == Step::Expect && step.text == "FEAT"; }) +
        1;
    *featReply = send("211-Features:");
    login.insert(featReply + 1,
                 {sendRaw(" EPRT\r\n" + moreFeatures), sendRaw(" MLST type*;size*;modify*;\r\n"),
                  sendRaw(" UTF8\r\n"), send("211 End"), expect("OPTS UTF8 ON"), send("200 UTF8 on")});
    return login;
}

TEST(Scenario, ListsByMlsdWhenFeatOffersItAndByListWhenTheSettingSaysNo) {
    const std::string mlsd = "type=cdir;modify=20200105123045; /\r\n"
                             "type=dir;modify=20200105123045;unix.mode=0755; sub\r\n"
                             "type=file;size=1234;modify=20200105123045; \xc3\xa4 lead \r\n";
    for (const bool useMlsd : {true, false}) {
        SCOPED_TRACE(useMlsd ? "MLSD" : "LIST");
        auto script = featureLogin() + std::vector{expect("TYPE A"), send("200 ok"), expect("PASV"), pasv()};
        if (useMlsd)
            script = script + std::vector{expect("MLSD"), send("150 here"), dataSend(mlsd), dataClose(),
                                          send("226 done")};
        else
            script = script + std::vector{expect("LIST"), send("150 here"),
                                          dataSend("-rw-r--r-- 1 u g 1234 Jan 05 12:30 \xc3\xa4 lead \r\n"),
                                          dataClose(), send("226 done")};
        FakeFtpServer server(script);
        Engine engine(server.port());
        engine.ftp.UseMlsd = useMlsd;
        engine.ftp.Connect();
        ASSERT_TRUE(engine.ftp.LoggedIn());
        EXPECT_TRUE(engine.ftp.Features().mlst);
        EXPECT_TRUE(engine.ftp.Features().utf8);
        EXPECT_FALSE(engine.ftp.Features().epsv) << "EPRT alone does not offer EPSV";
        EXPECT_FALSE(engine.ftp.Features().authTls);
        engine.ftp.ListDirectory();
        EXPECT_TRUE(engine.ftp.LastResult().ok) << engine.ftp.LastResult().text;
        EXPECT_EQ(engine.ftp.ListingByMlsd(), useMlsd);
        ASSERT_EQ(engine.ftp.FileEntries().Count(), 1u);
        const auto file = *engine.ftp.FileEntries().GetEntry(0);
        EXPECT_EQ(file.Name(), "\xc3\xa4 lead ") << "the name as sent, blanks at both ends kept";
        EXPECT_EQ(file.Size(), "1234");
        if (useMlsd) {
            EXPECT_EQ(file.Date(), "01/05/2020 12:30") << "the exact UTC time";
            ASSERT_EQ(engine.ftp.DirectoryEntries().Count(), 1u) << "the folder itself is no entry";
            EXPECT_EQ(engine.ftp.DirectoryEntries().GetEntry(0)->Name(), "sub");
        }
        engine.ftp.Disconnect();
        EXPECT_EQ(server.failure(), "");
    }
}

// On IPv4, EPSV first when FEAT offers it; a refused EPSV falls back to PASV for the rest of the connection.
TEST(Scenario, ExtendedPassiveFirstAndPasvWhenItIsRefused) {
    const std::string listing = "type=file;size=5; a.txt\r\n";
    for (const bool epsvTaken : {true, false}) {
        SCOPED_TRACE(epsvTaken ? "EPSV taken" : "EPSV refused");
        auto script =
            featureLogin(" EPSV\r\n") + std::vector{expect("TYPE A"), send("200 ok"), expect("EPSV")};
        if (epsvTaken)
            script = script + std::vector{epsv()};
        else
            script = script + std::vector{send("500 EPSV not understood"), expect("PASV"), pasv()};
        const std::vector<Step> transfer = {expect("MLSD"), send("150 here"), dataSend(listing), dataClose(),
                                            send("226 done")};
        script = script + transfer +
                 std::vector{expect(epsvTaken ? "EPSV" : "PASV"), epsvTaken ? epsv() : pasv()} + transfer;
        FakeFtpServer server(script);
        Engine engine(server.port());
        engine.ftp.Connect();
        ASSERT_TRUE(engine.ftp.LoggedIn());
        EXPECT_TRUE(engine.ftp.Features().epsv);
        for (int round = 0; round < 2; ++round) {
            engine.ftp.ListDirectory();
            EXPECT_TRUE(engine.ftp.LastResult().ok) << engine.ftp.LastResult().text;
            EXPECT_EQ(engine.ftp.FindFile("a.txt"), 0);
        }
        engine.ftp.Disconnect();
        EXPECT_EQ(server.failure(), "");
    }
}

// A server that refuses AUTH TLS: with TLS required nothing more is sent (no user name, no password) and the
// connection ends with a clear error; when TLS is only taken where offered the login goes on in the clear.
TEST(Scenario, ARefusedAuthTlsEndsAConnectionThatRequiresTls) {
    {
        FakeFtpServer server({send("220 fake ready"), expect("AUTH TLS"), send("500 AUTH not understood")});
        Engine engine(server.port());
        engine.ftp.Tls = TlsMode::Required;
        engine.ftp.Connect();
        EXPECT_FALSE(engine.ftp.LoggedIn());
        EXPECT_EQ(engine.errors, std::vector<int>{kErrTlsRefused});
        EXPECT_NE(engine.ftp.LastResult().text.find("500 AUTH not understood"), std::string::npos)
            << engine.ftp.LastResult().text;
        EXPECT_EQ(server.transcript(), std::vector<std::string>{"AUTH TLS"}) << "no USER, no PASS";
        EXPECT_EQ(server.failure(), "");
    }
    {
        auto login = plainLogin();
        login.insert(login.begin() + 1, {expect("AUTH TLS"), send("502 no TLS here")});
        FakeFtpServer server(login);
        Engine engine(server.port());
        engine.ftp.Tls = TlsMode::WhenOffered;
        engine.ftp.Connect();
        EXPECT_TRUE(engine.ftp.LoggedIn());
        EXPECT_FALSE(engine.ftp.TlsInUse());
        EXPECT_TRUE(engine.errors.empty());
        engine.ftp.Disconnect();
        EXPECT_EQ(server.failure(), "");
    }
}

// MLST finds one object where FEAT offers it; an object the server has not is no failure, and a server
// without MLST is asked nothing.
TEST(Scenario, FindsOneObjectByMlst) {
    {
        FakeFtpServer server(
            featureLogin() +
            std::vector{expect("MLST /pub/a b.txt"), send("250-Listing /pub/a b.txt"),
                        sendRaw(" type=file;size=12;modify=20200105123045; /pub/a b.txt\r\n"),
                        send("250 End"), expect("MLST /pub/none"), send("550 No such file")});
        Engine engine(server.port());
        engine.ftp.Connect();
        ASSERT_TRUE(engine.ftp.LoggedIn());
        engine.ftp.FindObject("/pub/a b.txt");
        EXPECT_TRUE(engine.ftp.LastResult().ok);
        ASSERT_TRUE(engine.ftp.FoundObject());
        EXPECT_EQ(engine.ftp.FoundObject()->Name(), "/pub/a b.txt");
        EXPECT_EQ(engine.ftp.FoundObject()->Size(), "12");
        EXPECT_EQ(engine.ftp.FoundObject()->Date(), "01/05/2020 12:30");
        EXPECT_FALSE(engine.ftp.FoundObject()->IsDirectory);
        engine.ftp.FindObject("/pub/none");
        EXPECT_TRUE(engine.ftp.LastResult().ok);
        EXPECT_FALSE(engine.ftp.FoundObject());
        EXPECT_TRUE(engine.errors.empty());
        EXPECT_EQ(engine.count("ObjectFound"), 2);
        engine.ftp.Disconnect();
        EXPECT_EQ(server.failure(), "");
    }
    {
        FakeFtpServer server(plainLogin());
        Engine engine(server.port());
        engine.ftp.Connect();
        engine.ftp.FindObject("/pub/a.txt");
        EXPECT_FALSE(engine.ftp.FoundObject());
        EXPECT_TRUE(engine.errors.empty());
        engine.ftp.Disconnect();
        EXPECT_EQ(server.transcript().size(), 8u) << "nothing sent after the login";
    }
}

TEST(Scenario, UnreadablePasvReplyIsAnErrorNotACrash) {
    auto script = plainLogin() + std::vector{expect("TYPE A"), send("200 ok"),
                                             expect("PASV"),   send("227 Entering Passive Mode (1,2,3)"),
                                             expect("CWD x"),  send("250 \"/x\"")};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    engine.ftp.ListDirectory();
    EXPECT_EQ(engine.errors, std::vector<int>{kErrUnexpectedReply});
    engine.ftp.ChangeDirectory("x");
    EXPECT_EQ(engine.ftp.CurrentDirectory(), "/x") << "the connection stays usable";
    engine.ftp.Disconnect();
    EXPECT_EQ(server.failure(), "");
}

TEST(Scenario, StalledDownloadEndsWithDataErrorAndKeepsTheLocalFile) {
    const auto local =
        std::filesystem::temp_directory_path() / ("velmora-stall-" + std::to_string(::getpid()));
    std::ofstream(local) << "precious";
    auto script = plainLogin() + std::vector{expect("PASV"),
                                             pasv(),
                                             expect("RETR big"),
                                             send("150 sending (100000 bytes)"),
                                             dataSend(std::string(1000, 'x')),
                                             pause(5000)};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    const auto started = std::chrono::steady_clock::now();
    engine.ftp.GetFile("big", local);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms);
    EXPECT_EQ(engine.errors, std::vector<int>{kErrDataConnection});
    EXPECT_EQ(engine.count("FileReceived"), 1);
    EXPECT_EQ(engine.count("Quit"), 1);
    std::ifstream in(local);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious");
    EXPECT_FALSE(std::filesystem::exists(local.string() + ".part-" + std::to_string(::getpid())));
    std::filesystem::remove(local);
}

TEST(Scenario, ConnectionClosedDuringAnOperationIsError16) {
    auto script = plainLogin() + std::vector{expect("MKD x"), closeControl()};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    engine.ftp.MakeDirectory("x");
    EXPECT_EQ(engine.errors, std::vector<int>{kErrConnectionClosed});
    EXPECT_EQ(engine.count("DirectoryCreated"), 1);
    EXPECT_EQ(engine.count("Quit"), 1);
    EXPECT_FALSE(engine.ftp.Connected());
}

TEST(Scenario, CloseWhileIdleIsNoError) {
    auto script = plainLogin() + std::vector{pause(200), closeControl()};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    for (int i = 0; i < 50 && engine.count("Quit") == 0; ++i)
        engine.reactor.pumpOnce(100ms);
    EXPECT_TRUE(engine.errors.empty());
    EXPECT_EQ(engine.count("Quit"), 1);
    EXPECT_TRUE(engine.sawInfo(kInfoDisconnected));
}

TEST(Scenario, ChmodWaitsForItsReply) {
    auto script = plainLogin() + std::vector{expect("SITE chmod 644 my file"), pause(300), send("200 ok"),
                                             expect("SITE chmod 755 x"), send("550 no")};
    FakeFtpServer server(script);
    Engine engine(server.port());
    engine.ftp.Connect();
    engine.ftp.ChangePermissions("my file", "-rw-r--r--");
    EXPECT_FALSE(engine.ftp.Busy());
    EXPECT_TRUE(engine.ftp.LastResult().ok);
    engine.ftp.ChangeMode("x", "755");
    EXPECT_EQ(engine.errors, std::vector<int>{kErrAccessDenied});
    EXPECT_EQ(engine.count("PermissionsChanged"), 2);
    engine.ftp.Disconnect();
    EXPECT_EQ(server.failure(), "");
}

TEST(Scenario, LookupOfAnUnknownHostFails) {
    Engine engine(21);
    engine.ftp.Server = "no-such-host.invalid";
    engine.ftp.Connect();
    EXPECT_EQ(engine.errors, std::vector<int>{kErrResolve});
    EXPECT_TRUE(engine.sawInfo(kInfoResolving));
    EXPECT_EQ(engine.count("Quit"), 1);
}

} // namespace
