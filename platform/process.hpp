#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmora::platform {

struct ProcessStart {
    std::vector<std::string> arguments; // arguments[0] is the program; without a "/" it is looked up in PATH
    std::vector<std::pair<std::string, std::string>> extraEnvironment; // added to ours, replacing equal names
    std::optional<std::filesystem::path> workingFolder;
};

// A child started by us. It keeps running when this object goes; an ended child is reaped then.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The exit status once the child has ended (128 + signal for a child killed by a signal).
    std::optional<int> tryWait();
    int wait();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct StartResult {
    std::optional<ChildProcess> child;
    std::string error;
};

// Starts a program from an argument vector: no shell is involved and nothing is split again.
StartResult startProcess(const ProcessStart& start);

struct ProcessInfo {
    pid_t pid = 0;
    std::string name; // the short command name the kernel keeps
    std::filesystem::path executable;
};

// A running process of this user with the given id; an ended (zombie) process counts as gone.
std::optional<ProcessInfo> findProcess(pid_t pid);

// Asks the process to end, and kills it when it has not ended after `grace`.
// Returns whether it is gone afterwards.
bool endProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

} // namespace velmora::platform
