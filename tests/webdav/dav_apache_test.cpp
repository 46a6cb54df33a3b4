/*
 * Runs the WebDAV client TWebDav against real servers started by the dav-server.sh script: Apache
 * mod_dav, nginx, Apache with a Subversion repository, and squid as a proxy. Each test builds a
 * DavServer, which forks the script to start one instance in its own temporary folder, reads the
 * key=value env file the script leaves there, and stops the instance again in its destructor.
 * Connect copies those values into a client, and the tests then check results, status codes, the
 * files in the served root and the event callbacks the client fires.
 */
#include "support/temp_folder.hpp"
#include "webdav/requests/dav_client.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::webdav {
namespace {

// Built from __FILE__ at compile time: two folders up from this source, then servers/, so the
// source tree must be present when the tests run.
const std::filesystem::path kServerScript =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / "dav-server.sh";

std::string FileText(const std::filesystem::path& path) {
    // The whole file in binary; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the script with these arguments and its output in `log`; the exit status, or -1.
int RunScript(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The child sends both its standard output and its standard error into the log when the
        // log opens, and keeps the inherited streams when it does not.
        std::FILE* out = std::fopen(log.c_str(), "w");
        if (out != nullptr) {
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
        }
        // execv needs non-const char pointers, hence the copies of the strings; the script path is
        // argv[0], and a failed exec leaves the child with status 127.
        std::vector<char*> argv;
        std::string script = kServerScript.string();
        argv.push_back(script.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // -1 when fork fails, waitpid fails, or the child did not exit normally, for example because a
    // signal killed it.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A server of tests/servers/dav-server.sh (Apache mod_dav, squid) for one test.
class DavServer {
public:
    DavServer(const std::string& kind, const std::string& auth, bool tls) : kind_(kind) {
        std::vector<std::string> arguments = {"start",
                                              kind,
                                              instance_.path().string(),
                                              "--watch",
                                              std::to_string(::getpid()),
                                              "--max-seconds",
                                              "600",
                                              "--auth",
                                              auth};
        if (tls)
            arguments.push_back("--tls");
        // The start log lies next to the instance folder, named after it with ".log"; its text is
        // kept in startLog_ and the file removed.
        const auto log = instance_.path().parent_path() / (instance_.path().filename().string() + ".log");
        status_ = RunScript(arguments, log);
        startLog_ = FileText(log);
        std::filesystem::remove(log);
        std::ifstream env(instance_.path() / "env");
        // Lines are split at the first '=', so "A=b=c" gives key A and value "b=c"; lines without
        // '=' are skipped.
        for (std::string line; std::getline(env, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                env_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    // Stop runs even when start failed, and its log is thrown away.
    ~DavServer() {
        const auto log =
            instance_.path().parent_path() / (instance_.path().filename().string() + ".stop.log");
        RunScript({"stop", instance_.path().string()}, log);
        std::filesystem::remove(log);
    }
    // Both a zero exit status and a PORT entry are needed; Connect's stoi would throw on an empty
    // PORT.
    bool running() const { return status_ == 0 && env_.count("PORT") != 0; }
    int status() const { return status_; }
    const std::string& startLog() const { return startLog_; }
    const std::string& kind() const { return kind_; }
    std::string env(const std::string& key) const {
        const auto found = env_.find(key);
        return found == env_.end() ? std::string() : found->second;
    }

private:
    std::string kind_;
    testing::TempFolder instance_{"velmora-dav-server"};
    int status_ = -1;
    std::string startLog_;
    std::map<std::string, std::string> env_;
};

// Starts the server, or fails the test as root (where it must run) and skips it otherwise.
#define START_SERVER(server, kind, auth, tls)                                                                \
    DavServer server(kind, auth, tls);                                                                       \
    if (!server.running()) {                                                                                 \
        if (::geteuid() == 0)                                                                                \
            FAIL() << kind << " could not be started (status " << server.status()                            \
                   << "): " << server.startLog();                                                            \
        GTEST_SKIP() << kind << " not available: " << server.startLog();                                     \
    }
// The Apache case of START_SERVER, used by most tests below.
#define START_APACHE(server, auth, tls) START_SERVER(server, "apache", auth, tls)

// Call only for a running server, since stoi throws on a missing PORT; later relative item names
// are used together with the BASE_PATH set here.
void Connect(TWebDav& dav, const DavServer& server) {
    dav.Host = server.env("HOST");
    dav.Port = std::stoi(server.env("PORT"));
    dav.Secure = server.env("SCHEME") == "https";
    dav.Http.User = server.env("USER");
    dav.Http.Password = server.env("PASSWORD");
    dav.Http.ConnectTimeoutSeconds = 10;
    dav.Http.LowSpeedSeconds = 20;
    dav.CurrentDir = server.env("BASE_PATH");
}

// Byte i is seed + 7i + i/251, cut to a char; the i/251 term shifts the pattern every 251 bytes so
// it does not simply repeat every 256. With seed 'a' (97), byte 1 is 104 and byte 251 is 1855,
// which wraps to 63.
std::string Content(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + i * 7 + i / 251);
    return data;
}

// Puts, lists and gets names that need encoding, then the download plan over a folder.
void TransfersNamesWithReservedCharacters(const std::string& kind) {
    START_SERVER(server, kind, "basic", false);
    TWebDav dav;
    Connect(dav, server);
    std::vector<std::pair<int, std::string>> errors;
    // Collects every per-item failure the client reports; the test expects none by its end.
    dav.Events.OnItemFailed = [&errors](int code, const std::string& text) {
        errors.emplace_back(code, text);
    };
    testing::TempFolder local("velmora-dav-local");
    const std::filesystem::path root = server.env("ROOT");
    // Names with a space, plus, percent, hash, question mark, double quote and non-ASCII UTF-8
    // bytes, each of which must survive encoding on the way up and down.
    const std::vector<std::string> names = {"with blank.txt",
                                            "plus+sign",
                                            "per%cent",
                                            "hash#tag",
                                            "what?",
                                            "quote\"d",
                                            "\xc3\xbc"
                                            "ber \xe2\x82\xac"};
    std::size_t index = 0;
    for (const std::string& name : names) {
        // Each file gets its own size, 100 000 + 3 per index, and its own seed, so files swapped
        // between names would not compare equal.
        const std::string data = Content(100000 + index * 3, static_cast<char>('a' + index));
        ++index;
        const auto source = local.path() / ("source" + std::to_string(index));
        std::ofstream(source, std::ios::binary) << data;
        const TDavResult put = dav.PutFile(source, server.env("BASE_PATH") + name);
        ASSERT_TRUE(put.Ok) << name << ": " << put.Code << " " << put.Text;
        // Checked against the file in the served root, not through the client.
        EXPECT_EQ(FileText(root / name), data) << name;
    }
    ASSERT_TRUE(dav.ListDir().Ok);
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < dav.ResourceCount(); ++i)
        listed.push_back(dav.Resources(i)->Name);
    for (const std::string& name : names) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
        // The download lands in local/down under the remote name itself.
        const TDavResult get = dav.GetFile(server.env("BASE_PATH") + name, local.path() / "down", -1);
        ASSERT_TRUE(get.Ok) << name << ": " << get.Text;
        EXPECT_EQ(FileText(local.path() / "down" / name), FileText(root / name)) << name;
    }
    // The whole folder once more through the download plan.
    ASSERT_TRUE(dav.MakeCol("sub dir").Ok);
    ASSERT_TRUE(dav.PutFile(local.path() / "source1", server.env("BASE_PATH") + "sub dir/inner+1.bin").Ok);
    dav.CurrentDir = server.env("BASE_PATH");
    // One folder and one file in a single plan; the folder's content is recreated below plan/sub
    // dir.
    const TDavResult plan = dav.DownloadItems(local.path() / "plan", {"sub dir", "what?"}, "");
    EXPECT_TRUE(plan.Ok) << plan.Text;
    EXPECT_EQ(FileText(local.path() / "plan" / "sub dir" / "inner+1.bin"),
              FileText(root / "sub dir" / "inner+1.bin"));
    EXPECT_EQ(FileText(local.path() / "plan" / "what?"), FileText(root / "what?"));
    // The message after << is built only when the expectation fails, so front() is read only when
    // errors is non-empty.
    EXPECT_TRUE(errors.empty()) << errors.front().second;
}

TEST(DavApache, TransfersNamesWithReservedCharactersBothWays) {
    TransfersNamesWithReservedCharacters("apache");
}

TEST(DavNginx, TransfersNamesWithReservedCharactersBothWays) {
    TransfersNamesWithReservedCharacters("nginx");
}

TEST(DavApache, CollectionsCopyMoveDeleteWithTheirStatusCodes) {
    START_APACHE(server, "basic", false);
    TWebDav dav;
    Connect(dav, server);
    std::vector<int> codes;
    // PROPFIND codes from listings are left out, so only the changing requests appear in codes.
    dav.Events.OnCheckCode = [&codes](THttpRequestKind kind, int code, bool) {
        if (kind != THttpRequestKind::Propfind)
            codes.push_back(code);
    };
    const std::filesystem::path root = server.env("ROOT");
    const std::string base = server.env("BASE_PATH");
    testing::TempFolder local("velmora-dav-local");
    std::ofstream(local.path() / "f") << "content";

    ASSERT_TRUE(dav.MakeCol("a").Ok);
    ASSERT_TRUE(dav.MakeCol("b").Ok);
    ASSERT_TRUE(dav.PutFile(local.path() / "f", base + "a/f.txt").Ok);
    ASSERT_TRUE(dav.ListDir().Ok);
    EXPECT_TRUE(dav.CopyItem("a", base + "b", false).Ok);   // 201: new
    EXPECT_TRUE(dav.CopyItem("a", base + "b", true).Ok);    // 204: replaced
    EXPECT_FALSE(dav.CopyItem("a", base + "b", false).Ok);  // 412: exists
    EXPECT_TRUE(dav.MoveItem("a", base + "b/a", false).Ok); // 201
    // The destination is the folder that receives the item: the copies made b/a, so moving a into
    // b/a lands at b/a/a.
    EXPECT_TRUE(std::filesystem::exists(root / "b" / "a" / "a" / "f.txt"));
    ASSERT_TRUE(dav.ChangeDir(base + "b").Ok);
    // Renaming within b: a becomes renamed.
    EXPECT_TRUE(dav.RenameItem("a", "renamed").Ok); // 201
    ASSERT_TRUE(dav.ListDir().Ok);
    EXPECT_TRUE(dav.DeleteItem("renamed").Ok); // 204
    EXPECT_FALSE(std::filesystem::exists(root / "b" / "renamed"));
    EXPECT_FALSE(dav.DeleteItem("renamed").Ok); // not listed: no request
    // MKCOL, MKCOL and PUT give the first three 201s, then the three copies, the move, the rename
    // and the delete; the second delete adds nothing.
    EXPECT_EQ(codes, (std::vector<int>{201, 201, 201, 201, 204, 412, 201, 201, 204}));
}

TEST(DavApache, UploadPlanCreatesTheTree) {
    START_APACHE(server, "basic", false);
    TWebDav dav;
    Connect(dav, server);
    testing::TempFolder local("velmora-dav-local");
    const auto top = local.path() / "tree";
    // A nested file with a space, an empty folder and a hidden file: the empty folder must appear
    // on the server and the hidden file must not.
    std::filesystem::create_directories(top / "deep" / "er");
    std::filesystem::create_directories(top / "empty");
    std::ofstream(top / "deep" / "er" / "x y.txt") << "xy";
    std::ofstream(top / ".hidden") << "h";
    const TDavResult result = dav.UploadItems({top}, server.env("BASE_PATH"));
    EXPECT_TRUE(result.Ok) << result.Text;
    const std::filesystem::path root = server.env("ROOT");
    EXPECT_EQ(FileText(root / "tree" / "deep" / "er" / "x y.txt"), "xy");
    EXPECT_TRUE(std::filesystem::is_directory(root / "tree" / "empty"));
    EXPECT_FALSE(std::filesystem::exists(root / "tree" / ".hidden"));
}

TEST(DavApache, AuthenticationBasicAndDigest) {
    // Each mode gets its own server instance, started and stopped within one pass of the loop.
    for (const std::string auth : {"basic", "digest"}) {
        START_APACHE(server, auth, false);
        TWebDav dav;
        Connect(dav, server);
        dav.Http.Auth = auth == "basic" ? THttpAuth::Basic : THttpAuth::Digest;
        EXPECT_TRUE(dav.ListDir().Ok) << auth;
        // The same client with a wrong password must get 401 rather than a transport error.
        dav.Http.Password = "wrong";
        const TDavResult refused = dav.ListDir();
        EXPECT_FALSE(refused.Ok) << auth;
        EXPECT_EQ(refused.Code, 401) << auth;
    }
}

TEST(DavApache, HttpsIsVerifiedAgainstTheTestCa) {
    START_APACHE(server, "basic", true);
    ASSERT_FALSE(server.env("CA_FILE").empty());
    TWebDav dav;
    Connect(dav, server);
    ASSERT_TRUE(dav.Secure);
    // Without CaFile the test CA is not trusted, so the TLS handshake fails before any HTTP status
    // and the code is kDavErrTransport.
    const TDavResult unverified = dav.ListDir();
    EXPECT_FALSE(unverified.Ok);
    EXPECT_EQ(unverified.Code, kDavErrTransport);
    dav.Http.CaFile = server.env("CA_FILE");
    dav.CurrentDir = server.env("BASE_PATH");
    const TDavResult verified = dav.ListDir();
    EXPECT_TRUE(verified.Ok) << verified.Text;
}

TEST(DavApache, LocksTakenRefusedAndReleased) {
    START_APACHE(server, "basic", false);
    testing::TempFolder local("velmora-dav-local");
    std::ofstream(local.path() / "f") << "content";
    TWebDav owner;
    Connect(owner, server);
    TWebDav other;
    Connect(other, server);
    const std::string base = server.env("BASE_PATH");
    ASSERT_TRUE(owner.PutFile(local.path() / "f", base + "locked file.txt").Ok);
    ASSERT_TRUE(owner.ListDir().Ok);
    // The second client has its own listing and state; a lock taken by the owner refuses both its
    // lock and its PUT with 423 Locked.
    const TDavResult locked = owner.LockItem("locked file.txt", 1, 1);
    ASSERT_TRUE(locked.Ok) << locked.Text;
    EXPECT_EQ(owner.StatusCode(), 200);
    ASSERT_TRUE(other.ListDir().Ok);
    const TDavResult refused = other.LockItem("locked file.txt", 1, 1);
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Code, 423);
    const TDavResult put = other.PutFile(local.path() / "f", base + "locked file.txt");
    EXPECT_EQ(put.Code, 423);
    const TDavResult unlocked = owner.UnlockItem("locked file.txt");
    EXPECT_TRUE(unlocked.Ok) << unlocked.Text;
    EXPECT_EQ(owner.StatusCode(), 204);
    ASSERT_TRUE(other.ListDir().Ok);
    // After the unlock the other client must list again before it can take a lock; this time it
    // asks for a shared one.
    EXPECT_TRUE(other.LockItem("locked file.txt", 1, 0).Ok); // shared now that it is free
}

TEST(DavApache, ThroughSquidWithAndWithoutProxyAuthentication) {
    START_APACHE(server, "basic", false);
    START_SERVER(proxy, "squid", "basic", false);
    TWebDav dav;
    Connect(dav, server);
    dav.Http.Proxy = proxy.env("HOST");
    dav.Http.ProxyPort = std::stoi(proxy.env("PORT"));
    // Without proxy credentials squid answers 407 Proxy Authentication Required.
    const TDavResult refused = dav.ListDir();
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Code, 407);
    dav.CurrentDir = server.env("BASE_PATH");
    dav.Http.ProxyUser = proxy.env("PROXY_USER");
    dav.Http.ProxyPassword = proxy.env("PROXY_PASSWORD");
    std::vector<std::string> traces;
    // With request and response reporting on, the header lines come through OnInfo as trace texts,
    // where the proxy credentials must show only as asterisks.
    dav.ReportRequest = true;
    dav.ReportResponse = true;
    dav.Events.OnInfo = [&traces](int info, const std::string& text) {
        if (info == kInfoTrace)
            traces.push_back(text);
    };
    const TDavResult listed = dav.ListDir();
    std::string shown;
    for (const std::string& line : traces)
        shown += line + "\n";
    EXPECT_TRUE(listed.Ok) << listed.Code << " " << listed.Text << "\n" << shown;
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Proxy-Authorization: ******"), traces.end());
    // The request must also appear in squid's own access log in its instance folder, proof that it
    // went through the proxy.
    const std::string access = FileText(std::filesystem::path(proxy.env("INSTANCE")) / "log" / "access.log");
    EXPECT_NE(access.find("PROPFIND"), std::string::npos) << access;
}

TEST(DavApacheSvn, VersionRequestsAgainstARepository) {
    START_SERVER(server, "apache-svn", "basic", false);
    TWebDav dav;
    Connect(dav, server);
    std::vector<std::string> traces;
    dav.Events.OnInfo = [&traces](int info, const std::string& text) {
        // Lines starting with "! check object" are dropped so that the indices checked below stay
        // fixed.
        if (info == kInfoTrace && !text.starts_with("! check object"))
            traces.push_back(text);
    };
    // The failures as a program shows them: each object's as an operation tells it, then an
    // operation's own failure from its result.
    std::vector<int> errors;
    dav.Events.OnItemFailed = [&errors](int code, const std::string&) {
        errors.push_back(code);
    };
    // Adds a failed result's code only when no item failure was reported, so no failure is counted
    // twice.
    const auto told = [&errors](TDavResult result) {
        if (!result.Ok && result.ItemsFailed == 0)
            errors.push_back(result.Code);
        return result;
    };
    testing::TempFolder local("velmora-dav-local");
    std::ofstream(local.path() / "f") << "versioned content\n";
    ASSERT_TRUE(dav.PutFile(local.path() / "f", "/svn/f.txt").Ok); // autoversioning: revision 2
    ASSERT_TRUE(dav.ListDir().Ok);

    const TDavResult info = dav.ReportItemInfo("f.txt");
    ASSERT_TRUE(info.Ok) << info.Text << ::testing::PrintToString(traces);
    const std::vector<std::string> expected = {"version-controlled-configuration: /svn/!svn/vcc/default",
                                               "baseline-relative-path: f.txt", "version-name: 2",
                                               "checked-in: /svn/!svn/ver/2/f.txt", "IsCollection: 0"};
    ASSERT_GE(traces.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(traces.begin(), traces.begin() + 5), expected);
    // The repository answers for the version with its baseline, which names no checked-in version.
    EXPECT_EQ(traces[7], "version-name: 2");
    EXPECT_EQ(traces[8], "checked-in: ");

    // The repository answers the update report with the tree of revision 2.
    const std::filesystem::path before = std::filesystem::current_path();
    // The report file is written into the current folder, so the current folder points at the
    // local temporary folder for the call and is restored after it.
    std::filesystem::current_path(local.path());
    const TDavResult update = dav.UpdateReport("/svn/!svn/vcc/default", "2", "");
    std::filesystem::current_path(before);
    ASSERT_TRUE(update.Ok) << update.Text;
    const std::string report = FileText(local.path() / "update_report.xml");
    EXPECT_NE(report.find("<S:target-revision rev=\"2\"/>"), std::string::npos) << report.substr(0, 300);
    EXPECT_NE(report.find("name=\"f.txt\""), std::string::npos);

    // This server knows neither the version-tree report nor a checkout into an activity it never
    // made: both come back as errors with their real status, and the directory stays.
    dav.CurrentDir = "/svn/";
    const TDavResult tree = told(dav.ReportItem("f.txt", false));
    EXPECT_FALSE(tree.Ok);
    EXPECT_EQ(tree.Code, 501);
    EXPECT_NE(dav.XMLData.find("D:error"), std::string::npos);
    // CurrentDir loses its trailing slash, "/svn/" becoming "/svn", but stays on the same folder.
    EXPECT_EQ(dav.CurrentDir, "/svn");
    const TDavResult checkout = told(dav.CheckoutItem("f.txt"));
    EXPECT_FALSE(checkout.Ok);
    EXPECT_GE(checkout.Code, 400);
    EXPECT_EQ(traces.back(), "Checkout: Code: " + std::to_string(checkout.Code));
    // The 501 enters through told because the report fails without an item failure; the checkout
    // code enters once, whichever way it is reported.
    EXPECT_EQ(errors, (std::vector<int>{501, checkout.Code}));
}

} // namespace
} // namespace velmora::webdav
