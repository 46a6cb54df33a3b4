#include "ftp/engine/ftp.hpp"
#include "server_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace velmora::ftp;
using namespace velmora::ftp::testing;
using namespace std::chrono_literals;

namespace {

// Plays a scenario of tests/servers/fake_ftp.py: the script's own server, its transcript and exit status.
class FakeFtp {
public:
    explicit FakeFtp(const std::string& scenario) {
        const auto base = std::filesystem::temp_directory_path() /
                          ("velmora-fake-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        scenarioPath_ = base.string() + ".scenario";
        transcriptPath_ = base.string() + ".transcript";
        std::ofstream(scenarioPath_) << scenario;
        const std::string command =
            "/usr/bin/python3 " + shellQuoted((sourceDir() / "tests/servers/fake_ftp.py").string()) + " " +
            shellQuoted(scenarioPath_) + " --transcript " + shellQuoted(transcriptPath_) + " --timeout 20";
        pipe_ = ::popen(command.c_str(), "r");
        char line[64] = {};
        if (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr)
            port_ = static_cast<std::uint16_t>(std::atoi(line));
    }
    ~FakeFtp() {
        finish();
        std::filesystem::remove(scenarioPath_);
        std::filesystem::remove(transcriptPath_);
    }
    std::uint16_t port() const { return port_; }
    // Waits for the script to end: its exit status (0 when every expectation held).
    int finish() {
        if (pipe_ != nullptr) {
            status_ = WEXITSTATUS(::pclose(pipe_));
            pipe_ = nullptr;
        }
        return status_;
    }
    std::string transcript() const {
        std::ifstream in(transcriptPath_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

private:
    static inline int counter_ = 0;
    std::string scenarioPath_, transcriptPath_;
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
    int status_ = -1;
};

const char* const kLogin = R"(send-raw 220-Welcome\r\n220 ready\r\n
expect USER bob
send 331 Password required
expect PASS .+
send 230 Logged in
expect FEAT
send 211 no features
expect SYST
send 215 UNIX Type: L8
expect TYPE I
send 200 ok
expect REST 100
send 350 ok
expect REST 0
send 350 ok
expect PWD
send 257 "/"
)";

struct Engine {
    Reactor reactor;
    TMFtp ftp{reactor};
    std::vector<int> errors;

    explicit Engine(std::uint16_t port, bool passive) {
        ftp.Server = "127.0.0.1";
        ftp.Port = port;
        ftp.Username = "bob";
        ftp.Password = "secret";
        ftp.Retries = 0;
        ftp.Passive = passive;
        ftp.ReplyTimeout = 2s;
        ftp.DataTimeout = 1500ms;
        EXPECT_TRUE(ftp.SetAsynchronous(false));
        ftp.OnFtpError = [this](TMFtp&, int error, const std::string&) {
            errors.push_back(error);
        };
        ftp.Connect();
        EXPECT_TRUE(ftp.LoggedIn());
    }
};

TEST(FakeFtpScenario, ActiveDataFromAnotherAddressIsNeverTaken) {
    FakeFtp fake(std::string(kLogin) + R"(expect TYPE A
send 200 ok
port source=127.0.0.2
expect LIST
send 150 Here it comes
data text -rw-r--r-- 1 u g 5 Jan 01 2020 planted.txt\r\n
data-close
send 226 Done
expect-close 10
)");
    ASSERT_NE(fake.port(), 0);
    Engine engine(fake.port(), false);
    engine.ftp.ListDirectory();
    EXPECT_EQ(engine.errors, std::vector<int>{kErrDataConnection});
    EXPECT_EQ(engine.ftp.FindFile("planted.txt"), -1);
    EXPECT_EQ(engine.ftp.FileEntries().Count(), 0u);
    engine.ftp.Disconnect();
    fake.finish();
    EXPECT_NE(fake.transcript().find("data-connect"), std::string::npos) << fake.transcript();
}

TEST(FakeFtpScenario, ActiveUploadSendsExactlyTheFileAfterItsPreliminaryReply) {
    const auto local = std::filesystem::temp_directory_path() / ("velmora-up-" + std::to_string(::getpid()));
    std::ofstream(local) << std::string(200'000, 'q');
    std::string digest = sha256(local);
    FakeFtp fake(std::string(kLogin) + R"(expect SIZE target\.bin
send 550 No such file
port
expect STOR target\.bin
send 150 Send it
data-recv length=200000 sha256=)" +
                 digest + R"(
send 226 Stored
expect-close 10
)");
    ASSERT_NE(fake.port(), 0);
    Engine engine(fake.port(), false);
    engine.ftp.PutFile(local, "target.bin");
    EXPECT_TRUE(engine.ftp.LastResult().ok) << engine.ftp.LastResult().text;
    EXPECT_EQ(engine.ftp.TransferredBytes(), 200'000);
    engine.ftp.Disconnect();
    EXPECT_EQ(fake.finish(), 0) << fake.transcript();
    std::filesystem::remove(local);
}

TEST(FakeFtpScenario, DataResetAndStalledReplyEndTheDownloadWithoutTouchingTheLocalFile) {
    const auto local =
        std::filesystem::temp_directory_path() / ("velmora-keep-" + std::to_string(::getpid()));
    std::ofstream(local) << "keep me";
    FakeFtp fake(std::string(kLogin) + R"(pasv host=10.9.8.7
expect RETR f
send 150 Opening (100000 bytes)
data bytes 5000
data-reset
sleep 4
)");
    ASSERT_NE(fake.port(), 0);
    Engine engine(fake.port(), true);
    const auto started = std::chrono::steady_clock::now();
    engine.ftp.GetFile("f", local);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
    ASSERT_EQ(engine.errors.size(), 1u);
    EXPECT_EQ(engine.errors[0], kErrDataConnection);
    EXPECT_FALSE(engine.ftp.Connected());
    std::ifstream in(local);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
    fake.finish();
    EXPECT_NE(fake.transcript().find("data-accept 127.0.0.1"), std::string::npos)
        << "the client connects to its control peer, not to 10.9.8.7";
    std::filesystem::remove(local);
}

} // namespace
