// The clients take the password from VELMORA_PASSWORD and must not keep it where others can see
// it: not in the environment that /proc shows or that children inherit, and not in a process that
// other processes of the user may read or dump.

#include "support/temp_folder.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

fs::path buildFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A server that takes connections into its queue and never answers: every client waits for it.
class SilentServer {
public:
    SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// One client started with the secret in its environment, as another user when we are root (so that
// the owner of its /proc entries tells whether it may be dumped).
class Client {
public:
    Client(const fs::path& program, const std::vector<std::string>& arguments, const std::string& secret,
           const fs::path& home) {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(120);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string password = "VELMORA_PASSWORD=" + secret;
        std::string homeVariable = "HOME=" + home.string();
        std::string config = "XDG_CONFIG_HOME=" + (home / "config").string();
        std::string runtime = "XDG_RUNTIME_DIR=" + (home / "runtime").string();
        char path[] = "PATH=/usr/bin:/bin";
        char* environment[] = {password.data(), homeVariable.data(), config.data(), runtime.data(), path,
                               nullptr};
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        int pipeFds[2];
        if (::pipe(pipeFds) == 0)
            ::dup2(pipeFds[0], 0); // input that never ends: the write end stays open in this process
        ::execve(argv[0], argv.data(), environment);
        ::_exit(127);
    }
    ~Client() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Secrets, NoClientKeepsThePasswordInItsEnvironmentOrLetsItselfBeRead) {
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    velmora::testing::TempFolder home("velmora-secrets");
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::create_symlink(buildFolder() / "ssh" / "pscp", home.path() / "plink");
    const std::string port = std::to_string(server.port());
    const struct {
        const char* name;
        fs::path program;
        std::vector<std::string> arguments;
    } clients[] = {
        {"trenko",
         buildFolder() / "trenko" / "trenko",
         {"-batch", "-host", "127.0.0.1", "-P", port, "-l", "u", "-ls"}},
        {"pluvik",
         buildFolder() / "pluvik" / "pluvik",
         {"-batch", "-host", "127.0.0.1", "-P", port, "-l", "u", "-ls"}},
        {"plink", home.path() / "plink", {"-batch", "-l", "u", "-P", port, "127.0.0.1", "true"}},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(client.name);
        const std::string secret = std::string("s3cret-of-") + client.name + "-" + std::to_string(::getpid());
        Client running(client.program, client.arguments, secret, home.path());
        ASSERT_GT(running.pid(), 0);
        // Long enough to read the environment, connect and wait for the silent server.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_TRUE(running.running()) << "the client ended before it could be looked at";

        const fs::path proc = fs::path("/proc") / std::to_string(running.pid());
        const std::string environment = readAll(proc / "environ");
        EXPECT_EQ(environment.find(secret), std::string::npos) << "the password is in /proc/<pid>/environ";
        struct stat status {};
        ASSERT_EQ(::stat((proc / "mem").c_str(), &status), 0);
        // Not dumpable: the entries of its /proc folder belong to root, not to the user that runs it.
        EXPECT_EQ(status.st_uid, 0u) << "the client can be read and dumped by the user's other processes";
    }
}

} // namespace
