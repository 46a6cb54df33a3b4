// pscp against SSH servers other than OpenSSH's: rclone's SFTP server and dropbear.

#include "ssh_harness.hpp"

#include <gtest/gtest.h>

namespace velmora::ssh::testing {
namespace {

std::vector<std::string> jobOn(const SshServer& server, std::vector<std::string> switches) {
    std::vector<std::string> arguments = {"-acceptNewKey", "-fast", "-id", "3", "-batch"};
    const auto login = server.login();
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.insert(arguments.end(), login.begin(), login.end());
    return arguments;
}

// rclone's server answers a read with fewer bytes than asked once a file is past 2 MiB: every
// byte must still land at its own offset.
TEST(PscpAgainstRclone, ShortReadAnswersKeepEveryByteInPlace) {
    velmora::testing::TempFolder folder("velmora-rclone");
    const SshServer server(folder.path() / "rclone", "rclone-sftp-server.sh");
    VELMORA_REQUIRE_SERVER(server);
    ClientHarness harness;
    const std::filesystem::path root = server.value("ROOT");
    constexpr std::size_t kMiB = 1024 * 1024;
    const struct {
        std::string name;
        std::size_t size;
    } files[] = {
        {"below.bin", 2 * kMiB - 1},
        {"exact.bin", 2 * kMiB},
        {"above.bin", 2 * kMiB + 1},
        {"ten.bin", 10 * kMiB},
    };
    std::string list;
    unsigned seed = 11;
    for (const auto& file : files) {
        makeFile(root / file.name, randomBytes(file.size, ++seed));
        list += file.name + "\n";
    }
    velmora::testing::writeFile(harness.bin() / "file.lst", list);
    const auto local = folder.path() / "local";
    const auto run = harness.run("pscp", jobOn(server, {"-dnl", "-ldir", local.string(), "-rdir", "/"}));
    EXPECT_EQ(run.status, 0) << run.dump();
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(std::filesystem::file_size(local / file.name), file.size);
        EXPECT_EQ(sha256(local / file.name), sha256(root / file.name));
    }
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

} // namespace
} // namespace velmora::ssh::testing
