// The engine over IPv6: servers listening on ::1 alone, listings and transfers in passive (EPSV) and active
// (EPRT) mode, the host given bare or in brackets.

#include "ftp/engine/ftp.hpp"
#include "server_fixture.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora::ftp;
using namespace velmora::ftp::testing;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kKinds = {"vsftpd", "proftpd", "pyftpdlib"};

// The kernel lists one IPv6 address per line, starting with the address as 32 hex digits; the
// loopback's digits are searched for at the start of each line.
bool hasIpv6Loopback() {
    std::ifstream interfaces("/proc/net/if_inet6");
    for (std::string line; std::getline(interfaces, line);)
        if (line.starts_with("00000000000000000000000000000001"))
            return true;
    return false;
}

// The process id keys the folder, so parallel test processes keep their files apart.
std::filesystem::path scratch() {
    return std::filesystem::temp_directory_path() / ("velmora-ftp-ipv6-" + std::to_string(::getpid()));
}

class Ipv6Server : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
public:
    static void TearDownTestSuite() {
        servers_.clear();
        std::filesystem::remove_all(scratch());
    }

protected:
    void SetUp() override {
        // Checked first, so a machine without ::1 starts no server at all.
        if (!hasIpv6Loopback())
            GTEST_SKIP() << "this machine has no ::1";
        std::filesystem::create_directories(scratch());
        std::filesystem::permissions(scratch(), std::filesystem::perms::all,
                                     std::filesystem::perm_options::add);
        const auto& [kind, passive] = GetParam();
        auto& server = servers_[kind];
        if (!server)
            server = std::make_unique<RunningServer>(kind, scratch(), "--ipv6");
        server_ = server.get();
        if (!server_->error().empty()) {
            if (::geteuid() == 0)
                FAIL() << server_->error();
            GTEST_SKIP() << server_->error();
        }
        ASSERT_EQ(server_->value("HOST"), "::1");
        // A local folder per kind keeps the downloads of different servers apart.
        local_ = scratch() / ("local-" + kind);
        std::filesystem::create_directories(local_);
    }

    // Logs in to the server at `host` and records the commands sent.
    void connect(TMFtp& ftp, const std::string& host) {
        ftp.Server = host;
        ftp.Port = server_->port();
        ftp.Username = server_->value("USER");
        ftp.Password = server_->value("PASSWORD");
        ftp.Passive = std::get<1>(GetParam());
        ftp.Retries = 0;
        ftp.ReplyTimeout = 20s;
        ftp.DataTimeout = 20s;
        ASSERT_TRUE(ftp.SetAsynchronous(false));
        ftp.OnFtpError = [this](TMFtp&, int error, const std::string& text) {
            errors_ += std::to_string(error) + " " + text + "; ";
        };
        ftp.OnFtpInfo = [this](TMFtp&, int info, const std::string& text) {
            // Keeps only the command word: "EPSV\r\n" gives "EPSV", and an EPRT line with its
            // address gives "EPRT".
            if (info == kInfoCommandSent)
                commands_.push_back(text.substr(0, text.find_first_of(" \r")));
        };
        ftp.Connect();
        ASSERT_TRUE(ftp.LoggedIn()) << errors_;
    }
    bool sent(const std::string& command) const {
        return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
    }

    static inline std::map<std::string, std::unique_ptr<RunningServer>> servers_;
    RunningServer* server_ = nullptr;
    std::filesystem::path local_;
    std::string errors_;
    std::vector<std::string> commands_;
};

TEST_P(Ipv6Server, ListsDownloadsAndUploadsOverIpv6) {
    const auto& [kind, passive] = GetParam();
    const std::string suffix = passive ? "-pasv" : "-port";
    const std::string content = randomBytes(300'000, 5);
    const auto onServer = server_->root() / ("six" + suffix + ".bin");
    std::ofstream(onServer, std::ios::binary) << content;
    ASSERT_EQ(::chown(onServer.c_str(), static_cast<uid_t>(std::stoi(server_->value("OWNER_UID"))),
                      static_cast<gid_t>(std::stoi(server_->value("OWNER_GID")))),
              0);

    // Both spellings run against the same server and file. The second pass overwrites the first
    // pass's download and upload, and errors_ and commands_ collect across both passes.
    for (const std::string host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        Reactor reactor;
        TMFtp ftp(reactor);
        connect(ftp, host);
        ftp.ListDirectory();
        EXPECT_TRUE(ftp.LastResult().ok) << errors_;
        EXPECT_GE(ftp.FindFile("six" + suffix + ".bin"), 0);

        ftp.GetFile("six" + suffix + ".bin", local_ / "six.bin");
        EXPECT_TRUE(ftp.LastResult().ok) << errors_;
        EXPECT_EQ(sha256(local_ / "six.bin"), sha256(onServer));
        ftp.PutFile(local_ / "six.bin", "up" + suffix + ".bin");
        EXPECT_TRUE(ftp.LastResult().ok) << errors_;
        EXPECT_EQ(sha256(server_->root() / ("up" + suffix + ".bin")), sha256(onServer));
        ftp.Disconnect();
    }
    // An IPv6 control connection opens its data connections only by the extended commands.
    EXPECT_EQ(sent("EPSV"), passive);
    EXPECT_EQ(sent("EPRT"), !passive);
    EXPECT_FALSE(sent("PASV"));
    EXPECT_FALSE(sent("PORT"));
    // An empty string means neither pass reported any error.
    EXPECT_EQ(errors_, "");
}

INSTANTIATE_TEST_SUITE_P(Servers, Ipv6Server,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

} // namespace
