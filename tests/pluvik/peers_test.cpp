// pluvik against the servers a new user meets besides Apache at /dav/: lighttpd's mod_webdav,
// rclone's WebDAV server and Apache with its share at "/", each started by tests/servers/dav-server.sh.

#include "pluvik_harness.hpp"
#include "stores/registry_keys.hpp"

namespace velmora::pluvik::testing {
namespace {

using velmora::testing::readFile;
using velmora::testing::writeFile;
namespace fs = std::filesystem;

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The servers that serve their share at the root of the server.
class ShareRoot : public ::testing::TestWithParam<std::string> {};

// Every job and console command that names an object builds its URL from the directory "/": at the
// root of a share, with -rdir / or without -rdir.
TEST_P(ShareRoot, JobsAndConsoleCommandsWork) {
    DavServer started(GetParam());
    REQUIRE_STARTED_SERVER(server, started);
    const fs::path root = server.root();
    writeFile(root / "a.txt", "alpha");
    fs::create_directories(root / "tree" / "inner");
    writeFile(root / "tree" / "inner" / "b.txt", "beta");
    writeFile(root / "old.txt", "old");
    writeFile(root / "gone.txt", "gone");
    writeFile(root / "console-old.txt", "console");
    writeFile(root / "console-gone.txt", "console gone");
    fs::create_directories(root / "gonecol");
    server.handOver(root);
    PluvikHarness harness;
    const fs::path local = harness.scratch() / "local";
    fs::create_directories(local);
    const fs::path upload = harness.scratch() / "upfolder";
    fs::create_directories(upload / "deeper");
    writeFile(upload / "deeper" / "c.txt", "gamma");

    struct Job {
        std::string name;
        std::vector<std::string> arguments;
        std::string list;       // file.lst
        std::string endMessage; // WM_LS_RET_ERR_CNT or WM_RET_ERR_CNT
    };
    const std::vector<Job> jobs = {
        {"download", {"-rdir", "/", "-dnl", "-ldir", local.string()}, "a.txt\ntree/\n", "WM_RET_ERR_CNT"},
        {"make collection", {"-mkcol", "made"}, "", "WM_LS_RET_ERR_CNT"},
        {"rename",
         {"-rdir", "/", "-rename", "-oldname", "old.txt", "-newname", "new.txt"},
         "",
         "WM_LS_RET_ERR_CNT"},
        {"remove", {"-rdir", "/", "-remove"}, "gone.txt\ngonecol\n", "WM_LS_RET_ERR_CNT"},
        {"folder upload", {"-rdir", "/", "-upl"}, upload.string() + "\n", "WM_LS_RET_ERR_CNT"},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        writeFile(harness.bin() / "file.lst", job.list);
        const PluvikRun run = harness.run(concat(server.login(), concat(job.arguments, {"-batch"})));
        EXPECT_EQ(run.status, 0) << run.dump();
        EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
        EXPECT_TRUE(run.has(job.endMessage + " 0")) << run.dump();
    }
    EXPECT_EQ(readFile(local / "a.txt"), "alpha");
    EXPECT_EQ(readFile(local / "tree" / "inner" / "b.txt"), "beta");
    EXPECT_TRUE(fs::is_directory(root / "made"));
    EXPECT_EQ(readFile(root / "new.txt"), "old");
    EXPECT_FALSE(fs::exists(root / "old.txt"));
    EXPECT_FALSE(fs::exists(root / "gone.txt"));
    EXPECT_FALSE(fs::exists(root / "gonecol"));
    EXPECT_EQ(readFile(root / "upfolder" / "deeper" / "c.txt"), "gamma");

    const fs::path gotten = harness.scratch() / "gotten";
    fs::create_directories(gotten);
    const std::string script = "set verbose 0\n"
                               "set prompt >\n"
                               "get a.txt " +
                               gotten.string() +
                               "\n"
                               "mkcol conmade\n"
                               "delete console-gone.txt\n"
                               "ren console-old.txt console-new.txt\n"
                               "quit\n";
    const PluvikRun console = harness.run(concat(server.login(), {"-console", "-rdir", "/"}), false, script);
    EXPECT_EQ(console.status, 0) << console.dump();
    EXPECT_EQ(console.console.find("error #"), std::string::npos) << console.console;
    EXPECT_TRUE(hasLine(console.console, "Object /a.txt received to " + gotten.string())) << console.console;
    EXPECT_TRUE(hasLine(console.console, ">Collection /conmade created")) << console.console;
    EXPECT_TRUE(hasLine(console.console, ">Resource /console-gone.txt deleted")) << console.console;
    EXPECT_TRUE(hasLine(console.console, ">Object /console-old.txt renamed to console-new.txt"))
        << console.console;
    EXPECT_EQ(readFile(gotten / "a.txt"), "alpha");
    EXPECT_TRUE(fs::is_directory(root / "conmade"));
    EXPECT_FALSE(fs::exists(root / "console-gone.txt"));
    EXPECT_EQ(readFile(root / "console-new.txt"), "console");
}

// lighttpd answers a PUT over an existing file with 204 No Content: the upload succeeded.
TEST(PluvikPeers, AnUploadOverAFileIsASuccess) {
    DavServer started("lighttpd");
    REQUIRE_STARTED_SERVER(server, started);
    writeFile(server.root() / "report.txt", "first version");
    server.handOver(server.root());
    PluvikHarness harness;
    const fs::path file = harness.scratch() / "report.txt";
    writeFile(file, "second version");
    writeFile(harness.bin() / "file.lst", file.string() + "\n");

    const PluvikRun run = harness.run(concat(server.login(), {"-rdir", "/", "-upl", "-batch"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
    EXPECT_EQ(readFile(server.root() / "report.txt"), "second version");

    writeFile(harness.work() / "report.txt", "third version");
    const PluvikRun console =
        harness.run(concat(server.login(), {"-console"}), false, "set prompt >\nput report.txt\nquit\n");
    EXPECT_EQ(console.console.find("error #"), std::string::npos) << console.console;
    EXPECT_TRUE(hasLine(console.console, "Object /report.txt stored")) << console.console;
    EXPECT_EQ(readFile(server.root() / "report.txt"), "third version");
}

// HTTPS with a server whose certificate comes from a private CA: verified against the CA given with
// -cafile, with the registry's "CaFile", or in SSL_CERT_FILE; -cafile first, then the registry.
TEST(PluvikPeers, HttpsServersOfAPrivateCa) {
    DavServer started("apache", {"--auth", "basic", "--tls"});
    REQUIRE_STARTED_SERVER(server, started);
    PluvikHarness harness;
    const fs::path connection = harness.scratch() / "tls.dav";
    writeFile(connection, "[DAV]\nhost=127.0.0.1\nport=" + server.env("PORT") + "\nsecure=1\nuser=" +
                              server.env("USER") + "\npassword=" + server.env("PASSWORD") + "\n");
    const std::string ca = server.env("CA_FILE");
    const std::vector<std::string> listing = {"-load", connection.string(), "-rdir", "/dav", "-ls", "-batch"};
    const auto listed = [](const PluvikRun& run) {
        return run.status == 0 && run.withName("WM_STD_ERR_CHAR").empty() && run.console.empty() &&
               std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& line) {
                   return line.find("\"readonly\"") != std::string::npos;
               });
    };

    PluvikRun run = harness.run(listing);
    EXPECT_EQ(run.status, 1) << "the test CA is no CA of the system\n" << run.dump();
    EXPECT_FALSE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();

    run = harness.run(concat({"-cafile", ca}, listing));
    EXPECT_TRUE(listed(run)) << run.dump();
    run = harness.run(listing, true, "", "SSL_CERT_FILE=" + shellQuoted(ca));
    EXPECT_TRUE(listed(run)) << run.dump();
    run = harness.run(concat({"-cafile", ca}, listing), true, "", "SSL_CERT_FILE=/nonexistent/ca.pem");
    EXPECT_TRUE(listed(run)) << "-cafile before the environment\n" << run.dump();

    {
        auto registry = harness.registry();
        ASSERT_TRUE(registry.writeText(stores::kTcpIpKey, "CaFile", ca).ok());
    }
    run = harness.run(listing, true, "", "SSL_CERT_FILE=/nonexistent/ca.pem");
    EXPECT_TRUE(listed(run)) << "the registry before the environment\n" << run.dump();
}

// A proxy named in http_proxy with its login ("http://user:secret@host:port") is the one the run uses
// and the one the proxy report shows; its password shows nowhere.
TEST(PluvikPeers, TheEnvironmentsProxyWithItsLogin) {
    DavServer targetStarted("apache");
    REQUIRE_STARTED_SERVER(target, targetStarted);
    DavServer proxyStarted("squid", {"--auth", "basic"});
    REQUIRE_STARTED_SERVER(proxy, proxyStarted);
    PluvikHarness harness;
    const std::string secret = proxy.env("PROXY_PASSWORD");
    const std::string environment = "http_proxy=" + shellQuoted("http://" + proxy.env("PROXY_USER") + ":" +
                                                                secret + "@127.0.0.1:" + proxy.env("PORT"));

    PluvikRun run =
        harness.run(concat(target.login(), {"-rdir", "/dav", "-ls", "-batch"}), true, "", environment);
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(run.withName("WM_STD_ERR_CHAR").empty()) << run.dump();
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR PROPFIND http://127.0.0.1:" + target.env("PORT") + "/dav/ HTTP/1.1"))
        << "a request through a proxy names the whole URL\n"
        << run.dump();
    EXPECT_TRUE(run.has("WM_STD_OUT_CHAR Proxy-Authorization: ******")) << run.dump();
    EXPECT_EQ(run.dump().find(secret), std::string::npos);
    const std::string access = readFile(fs::path(proxy.env("INSTANCE")) / "log" / "access.log");
    EXPECT_NE(
        access.find("PROPFIND http://127.0.0.1:" + target.env("PORT") + "/dav/ " + proxy.env("PROXY_USER")),
        std::string::npos)
        << access;

    const std::string proxyList = "HTTP                       \n"
                                  "Address:                   127.0.0.1\n"
                                  "Port:                      " +
                                  proxy.env("PORT") + "\n";
    run = harness.run({"-help", "rproxy", "-batch"}, true, "", environment);
    EXPECT_NE(run.console.find(proxyList), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find(secret), std::string::npos);
    // A desktop that names no proxy leaves the environment's to count in the report of both sources.
    if (runShell("gsettings list-keys org.gnome.system.proxy > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gsettings or the desktop proxy schema is not installed";
    velmora::testing::TempFolder settings;
    fs::create_directories(settings.path() / "glib-2.0" / "settings");
    writeFile(settings.path() / "glib-2.0" / "settings" / "keyfile", "[system/proxy]\nmode='none'\n");
    run = harness.run({"-help", "proxy", "-batch"}, true, "",
                      environment + " XDG_CONFIG_HOME=" + shellQuoted(settings.path().string()) +
                          " GSETTINGS_BACKEND=keyfile");
    EXPECT_NE(run.console.find(proxyList), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find(secret), std::string::npos);
}

// The servers a lock is tried on: rclone's listings never report a lock, Apache's do.
class OwnLock : public ::testing::TestWithParam<std::string> {};

// A lock taken in the console stays the user's until released, whatever later listings say: the
// user writes, deletes and unlocks the locked file with its token.
TEST_P(OwnLock, StaysUsableAfterAListing) {
    DavServer started(GetParam());
    REQUIRE_STARTED_SERVER(server, started);
    writeFile(server.root() / "doc.txt", "first");
    writeFile(server.root() / "other.txt", "other");
    server.handOver(server.root());
    PluvikHarness harness;
    writeFile(harness.work() / "doc.txt", "second");
    const std::string script = "set prompt >\n"
                               "set verbose 0\n"
                               "lock doc.txt\n"
                               "ls\n"
                               "put doc.txt\n"
                               "ls\n"
                               "unlock doc.txt\n"
                               "lock other.txt\n"
                               "ls\n"
                               "del other.txt\n"
                               "quit\n";
    const PluvikRun run = harness.run(concat(server.login(), {"-console"}), false, script);
    EXPECT_EQ(run.console.find("error #"), std::string::npos) << run.console;
    EXPECT_TRUE(hasLine(run.console, ">Object /doc.txt locked")) << run.console;
    EXPECT_TRUE(hasLine(run.console, "Object /doc.txt stored")) << run.console;
    EXPECT_TRUE(hasLine(run.console, ">Object /doc.txt released")) << run.console;
    EXPECT_TRUE(hasLine(run.console, ">Resource /other.txt deleted")) << run.console;
    EXPECT_EQ(readFile(server.root() / "doc.txt"), "second");
    EXPECT_FALSE(fs::exists(server.root() / "other.txt"));

    // Released: another client may lock it now.
    const PluvikRun again = harness.run(concat(server.login(), {"-console"}), false,
                                        "set prompt >\nset verbose 0\nlock doc.txt\nunlock doc.txt\nquit\n");
    EXPECT_EQ(again.console.find("error #"), std::string::npos) << again.console;
    EXPECT_TRUE(hasLine(again.console, ">Object /doc.txt locked")) << again.console;
}

INSTANTIATE_TEST_SUITE_P(Servers, OwnLock, ::testing::Values("rclone", "apache-root"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Servers, ShareRoot, ::testing::Values("lighttpd", "rclone", "apache-root"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace velmora::pluvik::testing
