#include "ssh/putty_key.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velmora::ssh {

namespace {

// puttygen converts at once; one that waits for anything is not waited for longer.
constexpr std::chrono::seconds kConversionTimeout{30};

// Runs the program from PATH with no input, its output discarded, in a session of its own (so it
// can open no terminal to ask for a passphrase). Returns its exit status, or an error text.
std::optional<int> runQuietly(std::vector<std::string> arguments, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = spawned == ENOENT ? "puttygen, which converts it, is not installed"
                                  : std::string("cannot start puttygen: ") + std::strerror(spawned);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConversionTimeout;
    int status = 0;
    while (true) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR) {
            error = "puttygen could not be waited for";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            error = "puttygen did not finish";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

bool isPuttyKeyFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string start(20, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    return in && start.rfind("PuTTY-User-Key-File-", 0) == 0;
}

ConvertedKey::ConvertedKey(const std::filesystem::path& keyFile,
                           const std::optional<std::string>& passphrase) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora-key-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("cannot make a private folder for the converted key: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const std::filesystem::path converted = folder_ / "key";
    std::vector<std::string> arguments = {"puttygen", keyFile.string(),  "-O", "private-openssh",
                                          "-o",       converted.string()};
    if (passphrase) {
        const std::filesystem::path passphraseFile = folder_ / "passphrase";
        const int fd = ::open(passphraseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string line = *passphrase + "\n";
            const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::close(fd);
            if (written) {
                arguments.push_back("--old-passphrase");
                arguments.push_back(passphraseFile.string());
            }
        }
    }
    const std::optional<int> status = runQuietly(std::move(arguments), error_);
    if (!status)
        return;
    std::error_code missing;
    if (*status != 0 || !std::filesystem::is_regular_file(converted, missing)) {
        error_ = "puttygen could not convert it (exit status " + std::to_string(*status) + ")";
        return;
    }
    key_ = converted;
}

ConvertedKey::~ConvertedKey() {
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

} // namespace velmora::ssh
