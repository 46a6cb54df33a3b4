// The parts of pluvik that need no server: command line, console line handling,
// configuration files, the proxy settings reader, ping statistics and the help tables.

#include "client/proxy_report.hpp"
#include "pluvik/command_line.hpp"
#include "pluvik/configuration.hpp"
#include "pluvik/console_text.hpp"
#include "pluvik/help_texts.hpp"
#include "pluvik/raw_ping.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace velmora::pluvik {
namespace {

using velmora::testing::readFile;
using velmora::testing::writeFile;

TEST(PluvikCommandLine, OptionsTakeTheirValuesAndTheFirstOccurrenceCounts) {
    const CommandLine line = parseCommandLine({"-host",      "\"dav.example\"",
                                               "-pw",        "-ls",
                                               "-l",         "-rdir",
                                               "-host",      "other",
                                               "-P",         "8080",
                                               "-gui",       "99",
                                               "-id",        "4294967296",
                                               "-dnl",       "-ldir",
                                               "\"my dir\"", "tail",
                                               "<",          "-upl",
                                               "a b"});
    EXPECT_EQ(line.host, "dav.example");
    EXPECT_EQ(line.password, "-ls");
    EXPECT_EQ(line.user, "-rdir");
    EXPECT_FALSE(line.remoteDir);
    EXPECT_EQ(line.port, "8080");
    EXPECT_EQ(line.window, 99);
    EXPECT_EQ(line.clientId, 0) << "an id beyond 32 bits is 0";
    EXPECT_EQ(line.job, JobKind::Download) << "-ls was the password, -upl an object name";
    EXPECT_EQ(line.localDir, "my dir");
    EXPECT_EQ(line.lastFreeArgument(), "tail");
    EXPECT_TRUE(line.namesGiven);
    EXPECT_EQ(line.names, (std::vector<std::string>{"-upl", "a b"}));
}

TEST(PluvikCommandLine, JobsHelpAndSwitches) {
    struct Case {
        std::vector<std::string> arguments;
        JobKind job;
    };
    const std::vector<Case> cases = {
        {{"-copy", "-ls"}, JobKind::Listing},       {{"-search"}, JobKind::Search},
        {{"-mkcol", "x"}, JobKind::MakeCollection}, {{"-chmod", "1", "-move"}, JobKind::Chmod},
        {{"-move", "-copy"}, JobKind::Move},        {{"-b", "-ls"}, JobKind::Batch},
        {{"-checkout", "3"}, JobKind::Checkout},    {{"-LS"}, JobKind::None},
        {{" -getlist "}, JobKind::GetList},
    };
    for (const Case& test : cases)
        EXPECT_EQ(parseCommandLine(test.arguments).job, test.job) << test.arguments.front();

    EXPECT_EQ(parseCommandLine({"-help", "lock", "all"}).helpTopic, "all");
    EXPECT_EQ(parseCommandLine({"-help", "-b", "batch"}).helpTopic, "") << "a value is no topic";
    EXPECT_EQ(parseCommandLine({"-help", "rproxy"}).helpTopic, "rproxy");
    EXPECT_EQ(parseCommandLine({"-v", "2"}).verboseLevel, 2);
    EXPECT_FALSE(parseCommandLine({"-v", "high"}).verboseLevel);
    EXPECT_EQ(parseCommandLine({"-useallow", "-useignore"}).filter, FilterKind::Ignore);
    EXPECT_TRUE(parseCommandLine({}).noArguments);
    EXPECT_FALSE(parseCommandLine({"-search"}).searchMask);
}

TEST(PluvikCommandLine, RemoteDirectoryForms) {
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{{"", "/"},
                                                                                          {"/", "/"},
                                                                                          {"dav/", "/dav"},
                                                                                          {"/dav", "/dav"},
                                                                                          {"/dav/", "/dav"},
                                                                                          {"a/b//", "/a/b/"}})
        EXPECT_EQ(normalisedRemoteDir(given), expected) << given;
}

TEST(PluvikConsoleText, LinesAreSplitLikeCommaText) {
    EXPECT_EQ(consoleTokens("put \"c:\\my file.txt\" , dest"),
              (std::vector<std::string>{"put", "c:\\my file.txt", "dest"}));
    EXPECT_EQ(consoleTokens("-pr ren \"a \"\"b\"\"\" -pr"),
              (std::vector<std::string>{"ren", "a \"b\"", "-pr"}));
    EXPECT_TRUE(consoleTokens("   ").empty());
    EXPECT_EQ(preparedLine("cd.."), "cd ..");
    EXPECT_EQ(preparedLine("cd\\"), "cd /");
    EXPECT_EQ(preparedLine("cd \\"), "cd /");
    EXPECT_EQ(preparedLine("cd ../x"), "cd ../x");
    EXPECT_EQ(redirectionTarget("help set >  out file.txt "), "out file.txt");
}

TEST(PluvikConsoleText, PromptIsExpandedInOnePass) {
    const PromptValues values{"$Dhost", "/dav/foo", "8080", "https", "/dav"};
    EXPECT_EQ(expandPrompt("$H:$P$D>", values), "$Dhost:8080/dav/foo>");
    EXPECT_EQ(expandPrompt("[$M|$I|$X|$]", values), "[https|/dav|$X|$]");
}

TEST(PluvikConsoleText, ChangeDirectory) {
    struct Case {
        std::string from, target, root, expected;
    };
    const std::vector<Case> cases = {
        {"/dav/foo", "..", "", "/dav/"},        {"/", "..", "", "/"}, {"/dav", "..", "/dav", "/dav"},
        {"/dav/a", "b/c", "", "/dav/a/b/c"},    {"/", "x", "", "/x"}, {"/dav/a", "/etc", "/dav", "/dav"},
        {"/dav/a", "/dav/z", "/dav", "/dav/z"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(changedDirectory(test.from, test.target, test.root), test.expected)
            << test.from << " + " << test.target;
}

TEST(PluvikConfiguration, SavedFilesArePrivateAndHoldNoPassword) {
    velmora::testing::TempFolder folder;
    DavConfiguration values;
    values.host = "dav.example";
    values.user = "me";
    values.password = "secret";
    values.proxyPassword = "proxysecret";
    values.port = 8443;
    values.secure = true;
    values.root = "/dav";
    values.currentDir = "/dav/x/";
    values.lockTime = 60;
    values.acceptCookies = true;
    values.verboseLevel = 2;
    const auto file = folder.path() / "c.dav";
    writeFile(file, "old");
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(writeConfiguration(file, values), "");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_LT(text.find("host=dav.example"), text.find("current-dir=/dav/x/"));
    EXPECT_LT(text.find("[PROXY]"), text.find("[OPTIONS]"));

    const ConfigurationRead read = readConfiguration(file);
    EXPECT_FALSE(read.hasPassword);
    EXPECT_EQ(read.values.host, "dav.example");
    EXPECT_EQ(read.values.port, 8443);
    EXPECT_TRUE(read.values.secure);
    EXPECT_EQ(read.values.lockTime, 60);
    EXPECT_TRUE(read.values.acceptCookies);
    EXPECT_EQ(read.values.verboseLevel, 2);
}

TEST(PluvikConfiguration, MissingKeysTakeDefaultsAndHandWrittenPasswordsCount) {
    velmora::testing::TempFolder folder;
    const auto file = folder.path() / "hand.dav";
    writeFile(file, "[dav]\r\nPassword = typed by hand\r\nroot=/r\r\n[PROXY]\r\nproxy-password=pp\r\n");
    const ConfigurationRead read = readConfiguration(file);
    EXPECT_TRUE(read.hasPassword);
    EXPECT_EQ(read.values.password, "typed by hand");
    EXPECT_TRUE(read.hasProxyPassword);
    EXPECT_EQ(read.values.host, "127.0.0.1");
    EXPECT_EQ(read.values.port, 80);
    EXPECT_EQ(read.values.currentDir, "/r") << "the current directory defaults to the root read";
    EXPECT_EQ(read.values.proxyPort, "80");
    EXPECT_EQ(read.values.skipHosts, "localhost");
    EXPECT_EQ(read.values.lockTime, 410000000);
}

using Settings = std::vector<std::pair<std::string, std::string>>;

client::TProxyInfo desktopInfo(Settings settings) {
    client::TProxyInfo info(nullptr, [settings] { return std::optional<Settings>(settings); });
    info.AskFor = client::TAskFor::afInet;
    info.ReadSettings();
    return info;
}

TEST(PluvikProxyInfo, DesktopServersAndExceptions) {
    client::TProxyInfo info = desktopInfo({{"mode", "manual"},
                                           {"http.host", "p1"},
                                           {"http.port", "80"},
                                           {"ftp.host", "http://user:pw@p2"},
                                           {"ftp.port", "21"},
                                           {"ignore-hosts", "a,b,<local>"}});
    EXPECT_TRUE(info.ProxyEnabled);
    EXPECT_TRUE(info.Proxy);
    EXPECT_FALSE(info.Direct);
    EXPECT_TRUE(info.BypassLocal);
    EXPECT_EQ(info.Exceptions, (std::vector<std::string>{"b", "a"}));
    const std::vector<std::tuple<int, std::string, std::string>> expected = {
        {1, "p1", "80"}, {0, "", ""}, {1, "p2", "21"}, {0, "", ""}, {0, "", ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const client::TServerSpec server = info.ServerEntry(i);
        EXPECT_EQ(server.Kind, std::get<0>(expected[i])) << i;
        EXPECT_EQ(server.Address, std::get<1>(expected[i])) << i;
        EXPECT_EQ(server.Port, std::get<2>(expected[i])) << i;
    }

    client::TProxyInfo automatic =
        desktopInfo({{"mode", "auto"}, {"autoconfig-url", "http://127.0.0.1/p.pac"}});
    EXPECT_TRUE(automatic.AutoURL);
    EXPECT_FALSE(automatic.ProxyEnabled);
    ASSERT_EQ(automatic.Trace.size(), 0u) << "messages are traced only at tmlMessage";
}

TEST(PluvikProxyInfo, EnvironmentServersWithoutCredentials) {
    const std::map<std::string, std::string> variables = {{"HTTP_PROXY", "http://user:secret@proxy1:8080/"},
                                                          {"all_proxy", "socks5://s:1080"},
                                                          {"no_proxy", "x,y"}};
    client::TProxyInfo info(
        [&](const std::string& name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        nullptr);
    info.AskFor = client::TAskFor::afBoth;
    info.TraceLevel = client::TTraceMessageLevel::tmlMessage;
    info.ReadSettings();
    EXPECT_TRUE(info.ProxyEnabled);
    EXPECT_EQ(info.ServerEntry(0).Address, "proxy1");
    EXPECT_EQ(info.ServerEntry(0).Port, "8080");
    EXPECT_EQ(info.ServerEntry(1).Kind, 0) << "https_proxy is not set and all_proxy is a SOCKS proxy";
    EXPECT_EQ(info.ServerEntry(4).Address, "s");
    EXPECT_EQ(info.Exceptions, (std::vector<std::string>{"y", "x"}));
    ASSERT_EQ(info.Trace.size(), 1u) << "the desktop could not be read";
    EXPECT_EQ(info.Trace[0].rfind("[WRN] Loading of ", 0), 0u);
    EXPECT_EQ(info.ProxyServer.find("secret"), std::string::npos);

    // One server for all entries.
    client::TProxyInfo single(
        [](const std::string& name) -> std::optional<std::string> {
            if (name == "http_proxy" || name == "https_proxy" || name == "ftp_proxy")
                return "proxy1:8080";
            return std::nullopt;
        },
        nullptr);
    single.AskFor = client::TAskFor::afRegistry;
    single.ReadSettings();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(single.ServerEntry(i).Address, "proxy1");
    EXPECT_EQ(client::proxyHostPort("https://a:b@host:3128/path"), "host:3128");
}

TEST(PluvikProxyInfo, ProxyAddresses) {
    struct Case {
        std::string address;
        std::optional<client::TProxyAddress> expected;
    };
    const std::vector<Case> cases = {
        {"http://user:secret@proxy:3128", client::TProxyAddress{"proxy", 3128, "user", "secret"}},
        {"http://us%40er:se%3Acret%2F@proxy:3128/",
         client::TProxyAddress{"proxy", 3128, "us@er", "se:cret/"}},
        {"user@proxy", client::TProxyAddress{"proxy", 1080, "user", ""}},
        {"HTTP://[::1]:8080", client::TProxyAddress{"[::1]", 8080, "", ""}},
        {"[::1]", client::TProxyAddress{"[::1]", 1080, "", ""}},
        {"socks5://proxy:1080", std::nullopt},
        {"https://proxy:443", std::nullopt},
        {"http://user:secret@", std::nullopt},
        {"proxy:port", std::nullopt},
        {"proxy:70000", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<client::TProxyAddress> parsed = client::ParseProxyAddress(c.address);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.address;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->Host, c.expected->Host) << c.address;
        EXPECT_EQ(parsed->Port, c.expected->Port) << c.address;
        EXPECT_EQ(parsed->User, c.expected->User) << c.address;
        EXPECT_EQ(parsed->Password, c.expected->Password) << c.address;
    }
}

TEST(PluvikProxyInfo, TheEnvironmentsProxyForARequest) {
    struct Case {
        std::map<std::string, std::string> variables;
        bool secure;
        std::string host;
        std::string expected; // the proxy's host, empty for none
    };
    const std::vector<Case> cases = {
        {{{"http_proxy", "p1:1"}, {"https_proxy", "p2:2"}}, false, "dav.example", "p1"},
        {{{"http_proxy", "p1:1"}, {"https_proxy", "p2:2"}}, true, "dav.example", "p2"},
        {{{"http_proxy", "p1:1"}}, true, "dav.example", ""},
        {{{"HTTPS_PROXY", "p2:2"}}, true, "dav.example", "p2"},
        {{{"HTTP_PROXY", "p1:1"}}, false, "dav.example", ""},
        {{{"ALL_PROXY", "p3:3"}}, false, "dav.example", "p3"},
        {{{"all_proxy", "socks5://p3:3"}}, false, "dav.example", ""},
        {{{"http_proxy", "p1:1"}, {"no_proxy", "other.org, example"}}, false, "dav.example", ""},
        {{{"http_proxy", "p1:1"}, {"NO_PROXY", ".EXAMPLE"}}, false, "dav.example", ""},
        {{{"http_proxy", "p1:1"}, {"no_proxy", "ample"}}, false, "dav.example", "p1"},
        {{{"http_proxy", "p1:1"}, {"no_proxy", "*"}}, false, "127.0.0.1", ""},
        {{}, false, "dav.example", ""},
    };
    for (const Case& c : cases) {
        const client::EnvironmentReader environment =
            [&c](const std::string& name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        const std::optional<client::TProxyAddress> proxy =
            client::EnvironmentProxy(environment, c.secure, c.host);
        std::string shown;
        for (const auto& [name, value] : c.variables)
            shown += name + "=" + value + " ";
        EXPECT_EQ(proxy ? proxy->Host : std::string(), c.expected) << shown << c.host;
    }
}

TEST(PluvikProxyInfo, ReportLayout) {
    std::ostringstream out;
    client::ProxyReport(
        out, client::TAskFor::afRegistry, [](const std::string&) { return std::nullopt; }, nullptr);
    const std::string expected = "Receiving proxy info...\n"
                                 "System HTTP proxy settings\n"
                                 "---------    Values    --------\n"
                                 "\n"
                                 "Proxy enabled:              no\n"
                                 "Bypass local addresses:     no \n"
                                 "Active:                     yes\n"
                                 "\n"
                                 "Proxy types\n"
                                 "\n"
                                 "Direct:                     yes\n"
                                 "Proxy:                      no\n"
                                 "AutoURL:                    no\n"
                                 "Autodetect:                 no\n"
                                 "\n"
                                 "---------  Proxy list  --------\n"
                                 "HTTP                       \n"
                                 "Address:                   \n"
                                 "Port:                      \n"
                                 "Kind:                      Direct\n";
    const std::string text = out.str();
    EXPECT_EQ(text.substr(text.find("Receiving"), expected.size()), expected);
    EXPECT_NE(text.find("Gopher                       \n"), std::string::npos);
    EXPECT_NE(
        text.find("---------  Exceptions  --------\nnone\n\n---------  Trace log   --------\n\n... done\n"),
        std::string::npos);
}

TEST(PluvikPing, StatisticsLines) {
    EXPECT_EQ(PingStatistics("10.0.0.1", {3, {10, 11, 12}})[3],
              "    Minimum = 10ms Maximum = 12ms Average =  11ms");
    EXPECT_EQ(PingStatistics("10.0.0.1", {2, {10, 11}})[3],
              "    Minimum = 10ms Maximum = 11ms Average =  10ms");
    EXPECT_EQ(PingStatistics("10.0.0.1", {2, {11, 12}})[3],
              "    Minimum = 11ms Maximum = 12ms Average =  12ms");
    const auto none = PingStatistics("10.0.0.1", {4, {}});
    EXPECT_EQ(none[0], "Ping statistics for 10.0.0.1:");
    EXPECT_EQ(none[1], "    Packets: Sent = 4, Received = 0 Lost = 4");
    EXPECT_EQ(none[3], "    Minimum = 0ms Maximum = 0ms Average =  0ms");
    EXPECT_EQ(DottedAddress(*HostToIP("127.0.0.1")), "127.0.0.1");
    EXPECT_FALSE(HostToIP(""));
}

TEST(PluvikHelp, TablesAreBoxed) {
    const Lines unicode = drawTable({{"A", 4}, {"B", 5, true}}, {{"x", "12"}}, BoxStyle::Unicode);
    EXPECT_EQ(unicode,
              (Lines{"┌────┬─────┐", "│ A  │ B   │", "├────┼─────┤", "│ x  │  12 │", "└────┴─────┘"}));
    const Lines ascii = drawTable({{"A", 4}}, {}, BoxStyle::Ascii);
    EXPECT_EQ(ascii, (Lines{"+----+", "| A  |", "+----+"}));
    const Lines options = optionsTables({"get", "PROPFIND"}, {"1"}, BoxStyle::Ascii);
    EXPECT_EQ(options[0], "");
    EXPECT_EQ(options[1], "  Allowed HTTP methods");
    EXPECT_EQ(options[5], "| GET              |    x    |");
    EXPECT_EQ(options[7], "| HEAD             |         |");
}

} // namespace
} // namespace velmora::pluvik
