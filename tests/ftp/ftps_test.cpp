// FTP over explicit TLS against vsftpd (ssl_enable, logins and data only over TLS, require_ssl_reuse) and
// proftpd (mod_tls, TLSRequired, which also wants the session resumed) with a certificate authority the test
// makes: listings and transfers, refused certificates, and what a capture of the control connection shows.

#include "ftp/engine/ftp.hpp"
#include "server_fixture.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

using namespace velmora::ftp;
using namespace velmora::ftp::testing;
using namespace std::chrono_literals;

namespace {

// The process id keys the name, so test processes running at once use separate folders while every
// call within one process names the same folder.
std::filesystem::path scratch() {
    return std::filesystem::temp_directory_path() / ("velmora-ftps-" + std::to_string(::getpid()));
}

// Relays one control connection to the server and keeps every byte the client sent.
class Relay {
public:
    // Listens on a kernel-chosen loopback port before the thread starts, so port() can go to the
    // client immediately. The connection to the real server is made only once a client arrives.
    explicit Relay(std::uint16_t serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Stops and joins the relay thread before returning, so the capture is complete and is never
    // read while it is still being appended to. The relay forwards nothing afterwards.
    std::string fromClient() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return fromClient_;
    }

private:
    void run() {
        pollfd waiting{listener_, POLLIN, 0};
        // Waiting in 50 ms polls lets the destructor stop a relay that no client ever reached.
        while (!stop_ && ::poll(&waiting, 1, 50) == 0) {
        }
        if (stop_)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(serverPort_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        // One thread forwards both directions. Index 0 is the client, and 1 - side picks the
        // opposite socket.
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        while (!stop_) {
            if (::poll(both, 2, 50) <= 0)
                continue;
            bool ended = false;
            for (int side = 0; side < 2; ++side) {
                if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = ::recv(both[side].fd, buffer, sizeof buffer, 0);
                // EOF or an error on either side ends the relay, and closing both sockets passes
                // that end on to the other peer.
                if (got <= 0) {
                    ended = true;
                    break;
                }
                // Only client-to-server bytes are kept, which is all the password test inspects.
                if (side == 0)
                    fromClient_.append(buffer, static_cast<std::size_t>(got));
                ::send(both[1 - side].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            }
            if (ended)
                break;
        }
        ::close(client);
        ::close(server);
    }

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::string fromClient_;
    std::thread thread_;
};

// The server kind and the data connection mode (passive or not).
using FtpsCase = std::tuple<std::string, bool>;

// Parameterised by server kind and passive flag. One server per kind lives in servers_ across the
// tests of a process and is dropped in TearDownTestSuite.
class Ftps : public ::testing::TestWithParam<FtpsCase> {
public:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(scratch() / "tls");
        // Adds every permission bit, so processes running under other user ids can enter and write
        // the scratch folder.
        std::filesystem::permissions(scratch(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        std::string output;
        // A failure is kept in setUpError_ instead of asserted here; every test's SetUp then
        // reports it through its ASSERT_EQ.
        if (!makeCertificates(scratch() / "tls", output)) {
            setUpError_ = "cannot make the test certificates: " + output;
            return;
        }
    }
    static void TearDownTestSuite() {
        servers_.clear();
        std::filesystem::remove_all(scratch());
    }

protected:
    void SetUp() override {
        ASSERT_EQ(setUpError_, "");
        // Started at first use: CTest runs each test in a process of its own, which needs one server.
        std::unique_ptr<RunningServer>& server = servers_[std::get<0>(GetParam())];
        if (!server)
            server = std::make_unique<RunningServer>(std::get<0>(GetParam()), scratch(),
                                                     "--tls " + (scratch() / "tls").string());
        server_ = server.get();
        // A server that cannot start skips the test, except when running as root, where the same
        // error fails it.
        if (!server_->error().empty()) {
            if (::geteuid() == 0)
                FAIL() << server_->error();
            GTEST_SKIP() << server_->error();
        }
    }
    // An engine that requires TLS and trusts the test's authority, unless told otherwise.
    void prepare(TMFtp& ftp, const std::string& host, std::uint16_t port) {
        ftp.Server = host;
        ftp.Port = port;
        ftp.Username = server_->value("USER");
        ftp.Password = server_->value("PASSWORD");
        ftp.Passive = std::get<1>(GetParam());
        ftp.Retries = 0;
        ftp.ReplyTimeout = 20s;
        ftp.DataTimeout = 20s;
        ftp.Tls = TlsMode::Required;
        ftp.TlsCaFile = (scratch() / "tls" / "ca.crt").string();
        ASSERT_TRUE(ftp.SetAsynchronous(false));
        // Errors are kept in order so that a test can check the first one and print them all
        // through errorTexts.
        ftp.OnFtpError = [this](TMFtp&, int error, const std::string& text) {
            errors_.emplace_back(error, text);
        };
    }
    std::string errorTexts() const {
        std::string text;
        // Each error becomes code, blank, text and "; ". For example, error 5 with text x gives "5
        // x; ".
        for (const auto& [code, addinfo] : errors_)
            text += std::to_string(code) + " " + addinfo + "; ";
        return text;
    }
    // Both mode instances share one server root, so each mode needs remote names of its own.
    std::string suffix() const { return std::get<1>(GetParam()) ? "-pasv" : "-port"; }

    static inline std::string setUpError_;
    // Keyed by server kind. The references taken from the map in SetUp stay valid while entries
    // for other kinds are added.
    static inline std::map<std::string, std::unique_ptr<RunningServer>> servers_;
    RunningServer* server_ = nullptr;
    std::vector<std::pair<int, std::string>> errors_;
};

TEST_P(Ftps, ListsDownloadsAndUploadsOverTlsWithTheSessionReused) {
    const std::string content = randomBytes(2'000'000, 3);
    const std::string name = "secret" + suffix() + ".bin";
    const auto onServer = server_->root() / name;
    std::ofstream(onServer, std::ios::binary) << content;
    // Given the fixture's OWNER_UID and OWNER_GID, so the file is owned like the ones the server
    // creates itself.
    ASSERT_EQ(::chown(onServer.c_str(), static_cast<uid_t>(std::stoi(server_->value("OWNER_UID"))),
                      static_cast<gid_t>(std::stoi(server_->value("OWNER_GID")))),
              0);
    Reactor reactor;
    TMFtp ftp(reactor);
    prepare(ftp, "127.0.0.1", server_->port());
    ftp.Connect();
    ASSERT_TRUE(ftp.LoggedIn()) << errorTexts();
    EXPECT_TRUE(ftp.TlsInUse());
    EXPECT_TRUE(ftp.DataProtected());

    ftp.ListDirectory();
    EXPECT_TRUE(ftp.LastResult().ok) << errorTexts();
    EXPECT_GE(ftp.FindFile(name), 0);
    // The listing opens the first data connection, so the session-reuse flag can already be
    // checked here.
    EXPECT_TRUE(ftp.DataSessionReused())
        << "both servers refuse data connections that do not resume the session";

    const auto local = scratch() / ("local" + suffix() + ".bin");
    ftp.GetFile(name, local);
    EXPECT_TRUE(ftp.LastResult().ok) << errorTexts();
    // The download is compared with the file on the server, and the upload below re-sends that
    // downloaded copy.
    EXPECT_EQ(sha256(local), sha256(onServer));
    ftp.PutFile(local, "up" + suffix() + ".bin");
    EXPECT_TRUE(ftp.LastResult().ok) << errorTexts();
    EXPECT_EQ(sha256(server_->root() / ("up" + suffix() + ".bin")), sha256(onServer));
    ftp.Disconnect();
    EXPECT_TRUE(errors_.empty()) << errorTexts();
}

TEST_P(Ftps, AServerTheAuthorityOrTheNameDoesNotVouchForIsRefused) {
    // reason is text that must appear in the first error: "certificate" for a refused
    // verification, or the file name when the authority file cannot be read.
    struct Case {
        const char* label;
        std::string host;
        std::string caFile;
        std::string reason;
    };
    // An empty caFile leaves the engine on the system's store, which the label says should not
    // vouch for the test's server. "localhost" reaches the same server under another name.
    const std::vector<Case> cases = {
        {"another authority", "127.0.0.1", (scratch() / "tls" / "other-ca.crt").string(), "certificate"},
        {"a name the certificate does not hold", "localhost", (scratch() / "tls" / "ca.crt").string(),
         "certificate"},
        {"the system's authorities", "127.0.0.1", "", "certificate"},
        {"an unreadable authority file", "127.0.0.1", (scratch() / "tls" / "missing.crt").string(),
         "missing.crt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // errors_ belongs to the test object, so it is cleared for each case before that case's
        // first error is checked.
        errors_.clear();
        Reactor reactor;
        TMFtp ftp(reactor);
        prepare(ftp, c.host, server_->port());
        // Set after prepare, because prepare always installs the test's own authority.
        ftp.TlsCaFile = c.caFile;
        ftp.Connect();
        EXPECT_FALSE(ftp.LoggedIn());
        // ASSERT leaves the loop at once, since front() below needs at least one error.
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_.front().first, kErrTlsFailed) << errorTexts();
        EXPECT_NE(errors_.front().second.find(c.reason), std::string::npos) << errorTexts();
    }
}

TEST_P(Ftps, TheControlConnectionCarriesNoPasswordInTheClear) {
    // The engine connects to the relay, which forwards to the real server, so the relay sees every
    // byte the client writes.
    Relay relay(server_->port());
    Reactor reactor;
    TMFtp ftp(reactor);
    prepare(ftp, "127.0.0.1", relay.port());
    ftp.Connect();
    ASSERT_TRUE(ftp.LoggedIn()) << errorTexts();
    ftp.ListDirectory();
    EXPECT_TRUE(ftp.LastResult().ok) << errorTexts();
    ftp.Disconnect();
    // Read after Disconnect so the capture covers the whole session, including the logout.
    const std::string captured = relay.fromClient();
    EXPECT_TRUE(captured.starts_with("AUTH TLS\r\n")) << "the only command in the clear";
    EXPECT_EQ(captured.find(server_->value("PASSWORD")), std::string::npos);
    // Even the command names must be absent from the captured bytes, which shows that no login
    // command travelled outside TLS.
    EXPECT_EQ(captured.find("PASS"), std::string::npos);
    EXPECT_EQ(captured.find("USER"), std::string::npos);
    // std::min keeps substr in range when the capture is shorter than the AUTH line. The result is
    // then empty and fails the next check.
    const std::string afterAuth =
        captured.substr(std::min(captured.size(), std::string("AUTH TLS\r\n").size()));
    EXPECT_TRUE(afterAuth.starts_with("\x16\x03")) << "a TLS handshake follows AUTH TLS at once";
    EXPECT_EQ(afterAuth.find("\r\n"), std::string::npos) << "no command line in the clear after it";
}

// Four instances, each server in passive and active mode, named for example vsftpd_passive or
// proftpd_active.
INSTANTIATE_TEST_SUITE_P(Servers, Ftps,
                         ::testing::Combine(::testing::Values("vsftpd", "proftpd"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

} // namespace
