#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velmora::platform {

class ChildProcess;
struct ProcessStart;
struct StartResult;

// Starts a program from an argument vector: no shell is involved and nothing is split again.
StartResult startProcess(const ProcessStart& start);

// What a child's standard input, output or error is: ours, /dev/null, or a pipe to us.
enum class ChildStream { Inherit, Null, Pipe };

struct ProcessStart {
    std::vector<std::string> arguments; // arguments[0] is the program; without a "/" it is looked up in PATH
    std::vector<std::pair<std::string, std::string>> extraEnvironment; // added to ours, replacing equal names
    std::vector<std::string> removedEnvironment;                       // names left out of ours
    std::optional<std::filesystem::path> workingFolder;
    ChildStream input = ChildStream::Inherit;
    ChildStream output = ChildStream::Inherit;
    ChildStream error = ChildStream::Inherit;
    // A session of its own: no controlling terminal to ask anything on, and a process group that
    // ends together.
    bool newSession = false;
};

// A child started by us. It keeps running when this object goes; an ended child is reaped then.
// Only this object ends or waits for it: a process id read from anywhere else may belong to another
// process by now.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Becomes readable when the child has ended, for an event loop to watch (a pidfd); -1 when the
    // kernel offers none.
    int exitFd() const { return exitFd_.get(); }
    // Our ends of the pipes asked for in ProcessStart; -1 for the others.
    UniqueFd& input() { return input_; }
    UniqueFd& output() { return output_; }
    UniqueFd& error() { return error_; }

    // The exit status once the child has ended (128 + signal for a child killed by a signal).
    std::optional<int> tryWait();
    int wait();
    // The exit status if the child ends within `timeout`.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Asks the child to end (SIGTERM), kills it when it has not ended after `grace`, and reaps it.
    // Returns its exit status.
    int terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    friend StartResult startProcess(const ProcessStart& start);

    pid_t pid_ = -1;
    std::optional<int> status_;
    UniqueFd exitFd_;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
};

struct StartResult {
    std::optional<ChildProcess> child;
    std::string error;
    int errorNumber = 0; // errno of a failed start: ENOENT when there is no such program
};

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
