// pscp against SSH servers other than OpenSSH's: rclone's SFTP server and dropbear; and the
// connection's timeout against servers that stop answering.

#include "platform/endpoint.hpp"
#include "ssh/remote.hpp"
#include "ssh/reporter.hpp"
#include "ssh_harness.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

// The server stops answering in the middle of a download (its process is stopped): the run ends
// within about the connection timeout (30 s) with a clear error, and leaves no piece of the file.
TEST(PscpAgainstRclone, AStalledServerEndsTheRunWithinTheTimeout) {
    velmora::testing::TempFolder folder("velmora-rclone");
    const SshServer server(folder.path() / "rclone", "rclone-sftp-server.sh");
    VELMORA_REQUIRE_SERVER(server);
    ClientHarness harness;
    const std::filesystem::path root = server.value("ROOT");
    makeFile(root / "big.bin", randomBytes(32 * 1024 * 1024, 9));
    const auto local = folder.path() / "local";
    makeFile(local / "big.bin", "the old contents");
    velmora::testing::writeFile(harness.bin() / "file.lst", "big.bin\n");
    ClientHarness::RunOptions options;
    // Every message held 100 ms slows the transfer down enough to stop the server in the middle.
    options.listenOptions = "--delay-ms 100";
    options.before = "( for i in $(seq 600); do grep -q WM_STATS_DONE messages.txt 2>/dev/null && break; "
                     "sleep 0.05; done; kill -STOP " +
                     server.value("PID") + " ) >/dev/null 2>&1 & ";
    const auto started = std::chrono::steady_clock::now();
    const auto run =
        harness.run("pscp", jobOn(server, {"-dnl", "-ldir", local.string(), "-rdir", "/"}), options);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    runShell("kill -CONT " + server.value("PID"));
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_GE(seconds, 25) << run.dump();
    EXPECT_LE(seconds, 60) << run.dump();
    const auto errors = run.withName("WM_STD_ERR_CHAR");
    ASSERT_EQ(errors.size(), 1u) << run.dump();
    EXPECT_NE(errors[0].find("did not answer for 30 s"), std::string::npos) << run.dump();
    EXPECT_EQ(velmora::testing::readFile(local / "big.bin"), "the old contents");
    for (const auto& entry : std::filesystem::directory_iterator(local))
        EXPECT_EQ(entry.path().filename(), "big.bin") << "a temporary file was left";
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

// A stop signal while pscp waits for a server that does not answer (its process is stopped): the
// wait ends at once, long before the connection timeout (30 s), with the end messages.
TEST(PscpAgainstRclone, AStopSignalEndsAWaitForAServerThatDoesNotAnswer) {
    velmora::testing::TempFolder folder("velmora-rclone");
    const SshServer server(folder.path() / "rclone", "rclone-sftp-server.sh");
    VELMORA_REQUIRE_SERVER(server);
    ClientHarness harness;
    const std::filesystem::path root = server.value("ROOT");
    makeFile(root / "big.bin", randomBytes(32 * 1024 * 1024, 10));
    const auto local = folder.path() / "local";
    makeFile(local / "big.bin", "the old contents");
    velmora::testing::writeFile(harness.bin() / "file.lst", "big.bin\n");
    ClientHarness::RunOptions options;
    options.listenOptions = "--delay-ms 100";
    options.before = signalTheClientWhen("grep -q WM_STATS_DONE messages.txt 2>/dev/null && kill -STOP " +
                                             server.value("PID") + " && sleep 1",
                                         "TERM");
    const auto started = std::chrono::steady_clock::now();
    const auto run =
        harness.run("pscp", jobOn(server, {"-dnl", "-ldir", local.string(), "-rdir", "/"}), options);
    const auto waited = std::chrono::steady_clock::now() - started;
    runShell("kill -CONT " + server.value("PID"));
    EXPECT_LT(waited, std::chrono::seconds(15)) << run.dump();
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_EQ(run.withName("WM_STD_ERR_CHAR"),
              (std::vector<std::string>{"WM_STD_ERR_CHAR Stopped by a signal"}))
        << run.dump();
    EXPECT_EQ(run.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
    EXPECT_EQ(velmora::testing::readFile(local / "big.bin"), "the old contents");
    for (const auto& entry : std::filesystem::directory_iterator(local))
        EXPECT_EQ(entry.path().filename(), "big.bin") << "left behind: " << entry.path();
}

// The settings' timeout bounds every wait for the server: the start of SFTP on a server whose SFTP
// never answers, and a listing on a server that stops (its process is stopped) once connected.
TEST(SftpConnection, WaitsEndAfterTheTimeoutOfTheSettings) {
    velmora::testing::TempFolder folder("velmora-ssh-timeout");
    const SshServer silent(folder.path() / "sshd", "ssh-server.sh", {"--sftp-server", "cat >/dev/null"});
    VELMORA_REQUIRE_SERVER(silent);
    const SshServer stopping(folder.path() / "rclone", "rclone-sftp-server.sh");
    VELMORA_REQUIRE_SERVER(stopping);
    platform::MessageLoop loop;
    std::ostringstream out;
    Reporter reporter(loop, {}, out, out);
    const auto settingsFor = [&](const SshServer& server) {
        ConnectSettings settings;
        settings.host = "127.0.0.1";
        settings.port = static_cast<std::uint16_t>(std::stoi(server.port()));
        settings.user = server.user();
        settings.keyFile = server.key();
        settings.acceptNewKey = true;
        settings.registryFile = folder.path() / "registry.db";
        settings.timeoutSeconds = 2;
        return settings;
    };
    using Clock = std::chrono::steady_clock;

    auto started = Clock::now();
    const auto neverStarts = connectSftp(settingsFor(silent), reporter.sessionEvents());
    auto waited = Clock::now() - started;
    EXPECT_EQ(neverStarts.error, "The server did not answer for 2 s") << out.str();
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(10));

    auto connection = connectSftp(settingsFor(stopping), reporter.sessionEvents());
    ASSERT_EQ(connection.error, "") << out.str();
    const auto pid = static_cast<pid_t>(std::stoi(stopping.value("PID")));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    started = Clock::now();
    const auto listed = connection.remote->list("/");
    waited = Clock::now() - started;
    ::kill(pid, SIGCONT);
    EXPECT_FALSE(listed);
    EXPECT_EQ(listed.error, "The server did not answer for 2 s");
    EXPECT_TRUE(connection.remote->lost());
    EXPECT_GE(waited, std::chrono::seconds(2));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// SCP opens a channel per file: dropbear lost files of a long run (and could drop the session)
// when each channel was freed before the server's side had ended. One file the server's user
// cannot read fails with the server's reason; all the others arrive, in both directions.
TEST(PscpAgainstDropbear, ManyFilesInARowOverScp) {
    velmora::testing::TempFolder folder("velmora-dropbear");
    // The server's sessions run as a user of their own, who must reach the files.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const SshServer server(folder.path() / "dropbear", "dropbear-server.sh");
    VELMORA_REQUIRE_SERVER(server);
    const auto owner = static_cast<uid_t>(std::stoul(server.value("OWNER_UID")));
    const auto group = static_cast<gid_t>(std::stoul(server.value("OWNER_GID")));
    ClientHarness harness;
    const auto remote = folder.path() / "remote";
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i)
        makeFile(remote / "many" / ("file " + std::to_string(i) + ".bin"),
                 randomBytes(static_cast<std::size_t>(i) * 997 % 70000, static_cast<unsigned>(i)));
    std::filesystem::create_directories(remote / "uploaded");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(remote))
        ASSERT_EQ(::lchown(entry.path().c_str(), owner, group), 0) << entry.path();
    ASSERT_EQ(::lchown(remote.c_str(), owner, group), 0);
    // Still root's, and private: the server's scp cannot read it.
    makeFile(remote / "many" / "locked.bin", "secret");
    ASSERT_EQ(::chmod((remote / "many" / "locked.bin").c_str(), 0600), 0);

    velmora::testing::writeFile(harness.bin() / "file.lst", "many\n");
    const auto local = folder.path() / "local";
    const auto down = harness.run(
        "pscp", jobOn(server, {"-scp", "-dnl", "-r", "-ldir", local.string(), "-rdir", remote.string()}));
    EXPECT_EQ(down.status, 1) << down.dump();
    auto expected = treeOf(remote / "many");
    expected.erase("locked.bin");
    EXPECT_EQ(treeOf(local / "many"), expected) << down.dump();
    const auto errors = down.withName("WM_STD_ERR_CHAR");
    ASSERT_EQ(errors.size(), 1u) << down.dump();
    EXPECT_NE(errors[0].find("locked.bin"), std::string::npos) << down.dump();
    EXPECT_NE(errors[0].find("Permission denied"), std::string::npos) << down.dump();
    EXPECT_EQ(down.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");

    const auto list = folder.path() / "upload.lst";
    velmora::testing::writeFile(list, (local / "many").string() + "\n");
    const auto up = harness.run("pscp", jobOn(server, {"-scp", "-upl", "-r", "-listfile", list.string(),
                                                       "-rdir", (remote / "uploaded").string()}));
    EXPECT_EQ(up.status, 0) << up.dump();
    EXPECT_EQ(treeOf(remote / "uploaded" / "many"), expected) << up.dump();
    EXPECT_EQ(up.messages.back(), "WM_SSH_CLIENT_ACTIVATED 0");
}

} // namespace
} // namespace velmora::ssh::testing
