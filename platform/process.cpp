/*
 * Starts programs with posix_spawn and keeps track of them. startProcess copies the arguments and
 * the merged environment into pointer arrays, records file actions for each standard stream, the
 * working folder and the session, spawns the program, and hands our pipe ends to a ChildProcess.
 * ChildProcess owns the process id, a pidfd when the kernel offers one, and the pipe ends. It
 * caches the exit status once waitpid has reaped the child, so later waits return that status.
 * findProcess and endProcess act on any process id of the same user through /proc and signals, and
 * never reap.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::platform {

namespace {

// A child killed by SIGKILL (9) gives 137. -1 covers any other status.
int statusToExitCode(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> result;
    // Names compare exactly, so removing "path" leaves "PATH" in place. An entry with no '=' has
    // its whole text as its name. Extra entries are appended after all kept ones.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extraName, value] : extra)
            replaced = replaced || extraName == name;
        for (const std::string& removedName : removed)
            replaced = replaced || removedName == name;
        if (!replaced)
            result.emplace_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers point into `texts`, which must outlive them and stay unchanged. The final null ends
// the list, as exec expects.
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

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// One standard stream of the child: the action that sets it up, and our end of its pipe.
// Returns an error text, empty on success.
std::string setUpStream(ChildStream kind, int target, SpawnActions& actions, UniqueFd& childEnd,
                        UniqueFd& ourEnd) {
    switch (kind) {
    case ChildStream::Inherit:
        return {};
    case ChildStream::Null:
        posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
        return {};
    case ChildStream::Pipe: {
        int ends[2];
        // Both ends are close-on-exec. The dup2 in the child makes a copy at `target` without that
        // flag, so the child keeps only its standard stream and our end never reaches it.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        const bool childReads = target == 0;
        // The child reads stdin from the read end ends[0] and writes its output into the write end
        // ends[1]; we keep the other end.
        childEnd.reset(ends[childReads ? 0 : 1]);
        ourEnd.reset(ends[childReads ? 1 : 0]);
        posix_spawn_file_actions_adddup2(actions.get(), childEnd.get(), target);
        return {};
    }
    }
    return {};
}

int openPidFd(pid_t pid) {
    // Gives -1 when the kernel has no pidfd_open; waitFor then falls back to sleeping.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The state follows the command name, which is in parentheses and may hold anything.
    const auto close = line.rfind(')');
    // rfind takes the last ')', so a command name such as "a) Z" cannot mislead the parse. The
    // state letter sits two bytes after that parenthesis.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

ChildProcess::ChildProcess(pid_t pid) : pid_(pid), exitFd_(openPidFd(pid)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)),
      exitFd_(std::move(other.exitFd_)), input_(std::move(other.input_)), output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The old child is reaped only if it has already ended; a running one is left running.
        tryWait();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        exitFd_ = std::move(other.exitFd_);
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
        error_ = std::move(other.error_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    tryWait();
}

std::optional<int> ChildProcess::tryWait() {
    // The cached status is returned because a second waitpid on a child already reaped would fail.
    if (status_ || pid_ <= 0)
        return status_;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // A result of 0 means the child is still running, and status_ stays empty.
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
    // A failed waitpid is stored as -1, so later calls neither block nor retry.
    status_ = result == pid_ ? statusToExitCode(status) : -1;
    return *status_;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (const auto status = tryWait())
        return status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return tryWait();
        if (exitFd_) {
            pollfd ended{exitFd_.get(), POLLIN, 0};
            // The poll result is not relied on alone: tryWait below decides. On EINTR the loop
            // simply recomputes the time left.
            if (::poll(&ended, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
                return tryWait();
        } else {
            // Without a pidfd, the child is checked every 10 ms or sooner.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        if (const auto status = tryWait())
            return status;
    }
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (const auto status = tryWait())
        return *status;
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    // The child may ignore SIGTERM. SIGKILL, sent after the grace period, cannot be caught, so the
    // blocking wait that follows ends.
    if (const auto status = waitFor(grace))
        return *status;
    ::kill(pid_, SIGKILL);
    return wait();
}

StartResult startProcess(const ProcessStart& start) {
    if (start.arguments.empty() || start.arguments.front().empty())
        return {std::nullopt, "no program to start"};
    // These are copies, because pointersTo needs writable strings while `start` is const.
    std::vector<std::string> arguments = start.arguments;
    std::vector<std::string> environment =
        mergedEnvironment(start.extraEnvironment, start.removedEnvironment);
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(environment);

    SpawnActions actions;
    UniqueFd childEnds[3];
    UniqueFd ourEnds[3];
    const ChildStream kinds[3] = {start.input, start.output, start.error};
    for (int target = 0; target < 3; ++target) {
        if (std::string problem =
                setUpStream(kinds[target], target, actions, childEnds[target], ourEnds[target]);
            !problem.empty())
            return {std::nullopt, problem};
    }
    if (start.workingFolder)
        posix_spawn_file_actions_addchdir_np(actions.get(), start.workingFolder->c_str());
    SpawnAttributes attributes;
    if (start.newSession)
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const bool searchPath = start.arguments.front().find('/') == std::string::npos;
    const int error =
        searchPath ? posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data())
                   : posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
    if (error != 0)
        return {std::nullopt, "cannot start " + start.arguments.front() + ": " + std::strerror(error), error};
    // Only our ends move into the ChildProcess; the child's ends stay in childEnds, which end with
    // this function.
    ChildProcess child(pid);
    child.input_ = std::move(ourEnds[0]);
    child.output_ = std::move(ourEnds[1]);
    child.error_ = std::move(ourEnds[2]);
    return {std::move(child), {}};
}

std::optional<ProcessInfo> findProcess(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat status {};
    // A process of another user, or one that has ended and awaits reaping, is reported as not
    // found.
    if (::stat(folder.c_str(), &status) != 0 || status.st_uid != geteuid() || isZombie(pid))
        return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    std::ifstream comm(folder + "/comm");
    std::getline(comm, info.name);
    std::error_code ignored;
    // A link that cannot be read leaves executable empty; the error is ignored.
    info.executable = std::filesystem::read_symlink(folder + "/exe", ignored);
    return info;
}

bool endProcess(pid_t pid, std::chrono::milliseconds grace) {
    if (!findProcess(pid))
        return true;
    // ESRCH means the process ended between the check and the signal, which counts as gone. Any
    // other error, such as EPERM, gives false.
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!findProcess(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    // After SIGKILL, up to 100 checks are made 10 ms apart, about one second in all, before giving
    // up.
    for (int i = 0; i < 100; ++i) {
        if (!findProcess(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace velmora::platform
