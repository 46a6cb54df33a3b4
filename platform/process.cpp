#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::platform {

namespace {

int statusToExitCode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extraName, value] : extra)
            replaced = replaced || extraName == name;
        if (!replaced)
            result.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The state follows the command name, which is in parentheses and may hold anything.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        tryWait();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    tryWait();
}

std::optional<int> ChildProcess::tryWait() {
    if (status_ || pid_ <= 0)
        return status_;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_)
        status_ = statusToExitCode(status);
    return status_;
}

int ChildProcess::wait() {
    if (status_ || pid_ <= 0)
        return status_.value_or(-1);
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    status_ = result == pid_ ? statusToExitCode(status) : -1;
    return *status_;
}

StartResult startProcess(const ProcessStart& start) {
    if (start.arguments.empty() || start.arguments.front().empty())
        return {std::nullopt, "no program to start"};
    std::vector<std::string> arguments = start.arguments;
    std::vector<std::string> environment = mergedEnvironment(start.extraEnvironment);
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(environment);

    SpawnActions actions;
    if (start.workingFolder)
        posix_spawn_file_actions_addchdir_np(actions.get(), start.workingFolder->c_str());

    pid_t pid = -1;
    const bool searchPath = start.arguments.front().find('/') == std::string::npos;
    const int error = searchPath
                          ? posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data())
                          : posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    if (error != 0)
        return {std::nullopt, "cannot start " + start.arguments.front() + ": " + std::strerror(error)};
    return {ChildProcess(pid), {}};
}

std::optional<ProcessInfo> findProcess(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid != geteuid() || isZombie(pid))
        return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    std::ifstream comm(folder + "/comm");
    std::getline(comm, info.name);
    std::error_code ignored;
    info.executable = std::filesystem::read_symlink(folder + "/exe", ignored);
    return info;
}

bool endProcess(pid_t pid, std::chrono::milliseconds grace) {
    if (!findProcess(pid))
        return true;
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!findProcess(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 100; ++i) {
        if (!findProcess(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace velmora::platform
