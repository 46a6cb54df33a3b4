#pragma once

// Runs the pluvik program the way the explorer does: from a private clients folder (a link to the
// built program beside its working files), with private runtime and configuration folders, and
// with velmora-listen as the receiving window; the messages come back as "NAME value" lines.
// DavServer starts a WebDAV server (Apache with mod_dav or mod_dav_svn, lighttpd, rclone, ...) or
// squid through tests/servers/dav-server.sh.

#include "platform/registry.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::pluvik::testing {

using velmora::testing::runShell;
using velmora::testing::sha256;
using velmora::testing::shellQuoted;

// A server of tests/servers/dav-server.sh, by default with Basic authentication: "apache" serves a
// folder at /dav/ (mod_dav_fs), "apache-svn" a fresh repository at /svn/ (mod_dav_svn, each write a
// commit); "apache-root", "lighttpd" and "rclone" serve their folder at "/".
class DavServer {
public:
    explicit DavServer(const std::string& kind = "apache",
                       const std::vector<std::string>& options = {"--auth", "basic"})
        : kind_(kind) {
        std::filesystem::permissions(instance_.path(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_exec);
        const std::filesystem::path script =
            std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / "dav-server.sh";
        std::string command = shellQuoted(script.string()) + " start " + shellQuoted(kind) + " " +
                              shellQuoted((instance_.path() / "server").string()) + " --watch " +
                              std::to_string(::getpid()) + " --max-seconds 1200";
        for (const std::string& option : options)
            command += " " + shellQuoted(option);
        command += " 2>&1";
        status_ = WEXITSTATUS(runShell(command, &startLog_));
        std::ifstream env(instance_.path() / "server" / "env");
        for (std::string line; std::getline(env, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                env_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ~DavServer() {
        const std::filesystem::path script =
            std::filesystem::path(__FILE__).parent_path().parent_path() / "servers" / "dav-server.sh";
        runShell(shellQuoted(script.string()) + " stop " +
                 shellQuoted((instance_.path() / "server").string()) + " >/dev/null 2>&1");
    }
    bool running() const { return status_ == 0 && env_.count("PORT") != 0; }
    const std::string& kind() const { return kind_; }
    const std::string& startLog() const { return startLog_; }
    std::string env(const std::string& key) const {
        const auto found = env_.find(key);
        return found == env_.end() ? std::string() : found->second;
    }
    std::filesystem::path root() const { return env("ROOT"); }

    // A fresh folder below the DAV root that the server may write, and its remote path.
    std::string makeFolder(const std::string& name) const {
        const std::filesystem::path folder = root() / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        handOver(folder);
        return env("BASE_PATH") + name;
    }
    // Gives what a test wrote below the root to the server's user.
    void handOver(const std::filesystem::path& path) const {
        runShell("chown -R " + env("OWNER_UID") + ":" + env("OWNER_GID") + " " + shellQuoted(path.string()));
    }
    // apache-svn: the number of the repository's last commit.
    std::string youngestRevision() const {
        std::string output;
        runShell("svnlook youngest " + shellQuoted(root().string()), &output);
        return output.substr(0, output.find('\n'));
    }
    std::vector<std::string> login() const {
        return {"-host", env("HOST"), "-P", env("PORT"), "-l", env("USER"), "-pw", env("PASSWORD")};
    }

private:
    std::string kind_;
    velmora::testing::TempFolder instance_{"velmora-pluvik-dav"};
    int status_ = -1;
    std::string startLog_;
    std::map<std::string, std::string> env_;
};

struct PluvikRun {
    int status = -1;
    std::string console; // standard output and error together
    std::vector<std::string> messages;

    bool has(const std::string& message) const {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    std::size_t count(const std::string& message) const {
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }
    // The names alone, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& message : messages)
            result.push_back(message.substr(0, message.find(' ')));
        return result;
    }
    std::vector<std::string> withName(const std::string& name) const {
        std::vector<std::string> result;
        for (const auto& message : messages)
            if (message.rfind(name + " ", 0) == 0 || message == name)
                result.push_back(message);
        return result;
    }
    std::string dump() const {
        std::string text =
            "status " + std::to_string(status) + "\n--- console\n" + console + "--- messages\n";
        for (const auto& message : messages)
            text += message + "\n";
        return text;
    }
};

class PluvikHarness {
public:
    PluvikHarness() {
        const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
        program_ = build / "pluvik" / "pluvik";
        listen_ = build / "protocol" / "velmora-listen";
        std::filesystem::create_directories(bin());
        std::filesystem::create_symlink(program_, bin() / "pluvik");
        std::filesystem::create_directories(folder_.path() / "runtime");
        std::filesystem::permissions(folder_.path() / "runtime", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(work());
    }

    // The clients folder: the program's own folder with its working files.
    std::filesystem::path bin() const { return folder_.path() / "clients" / "bin"; }
    // The working folder of the runs.
    std::filesystem::path work() const { return folder_.path() / "work"; }
    std::filesystem::path scratch() const { return folder_.path(); }

    // The registry store the runs read their settings from.
    platform::RegistryStore registry() const {
        platform::RegistryStore store;
        (void)store.open(folder_.path() / "config" / "velmora" / "registry.db");
        return store;
    }

    // Runs pluvik with `arguments` after "-gui HANDLE" (when `withWindow`); standard input is
    // `input`; `environment` holds "VAR=value" words for the program's environment.
    PluvikRun run(const std::vector<std::string>& arguments, bool withWindow = true,
                  const std::string& input = "", const std::string& environment = "") const {
        return start(arguments, withWindow, input, environment, std::nullopt);
    }
    // Runs pluvik with input that never ends and sends it SIGTERM after `seconds`.
    PluvikRun runStopped(const std::vector<std::string>& arguments, double seconds) const {
        return start(arguments, true, "", "", Stop{seconds, "TERM", true});
    }
    // Runs pluvik with `input` (without a window) and sends it `signal` ("INT" for a Ctrl-C) after
    // `seconds`.
    PluvikRun runSignalled(const std::vector<std::string>& arguments, const std::string& input,
                           double seconds, const std::string& signal) const {
        return start(arguments, false, input, "", Stop{seconds, signal, false});
    }

private:
    struct Stop {
        double seconds = 0;
        std::string signal;
        bool endlessInput = false;
    };
    PluvikRun start(const std::vector<std::string>& arguments, bool withWindow, const std::string& input,
                    const std::string& environment, std::optional<Stop> stop) const {
        const auto messages = folder_.path() / "messages.txt";
        const auto console = folder_.path() / "console.txt";
        const auto status = folder_.path() / "status.txt";
        const auto inputFile = folder_.path() / "input.txt";
        std::filesystem::remove(messages);
        std::filesystem::remove(status);
        velmora::testing::writeFile(inputFile, input);
        std::string command = "cd " + shellQuoted(work().string()) + " && export XDG_RUNTIME_DIR=" +
                              shellQuoted((folder_.path() / "runtime").string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted((folder_.path() / "config").string()) +
                              " LC_ALL=C.UTF-8 && unset VELMORA_PASSWORD http_proxy https_proxy ftp_proxy "
                              "all_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY; ";
        std::string pluvik = "env " + environment + " " + shellQuoted((bin() / "pluvik").string());
        if (withWindow) {
            command += shellQuoted(listen_.string()) + " --until-end > " + shellQuoted(messages.string()) +
                       " 2>&1 & listener=$!; for i in $(seq 200); do [ -s " + shellQuoted(messages.string()) +
                       " ] && break; sleep 0.05; done; ";
            pluvik += " -gui \"$(head -1 " + shellQuoted(messages.string()) + ")\"";
        }
        for (const auto& argument : arguments)
            pluvik += " " + shellQuoted(argument);
        if (stop) {
            // Input that never ends (a pipe held open by this shell) or the given input, then the
            // signal after the delay.
            std::string source = inputFile.string();
            if (stop->endlessInput) {
                const auto pipe = folder_.path() / "input.fifo";
                command += "rm -f " + shellQuoted(pipe.string()) + "; mkfifo " + shellQuoted(pipe.string()) +
                           " && exec 3<>" + shellQuoted(pipe.string()) + "; ";
                source = pipe.string();
            }
            command += "timeout 300 " + pluvik + " < " + shellQuoted(source) + " > " +
                       shellQuoted(console.string()) + " 2>&1 & program=$!; sleep " +
                       std::to_string(stop->seconds) + "; kill -" + stop->signal +
                       " $program; wait $program; echo $? > " + shellQuoted(status.string()) + "; ";
        } else {
            command += "timeout 300 " + pluvik + " < " + shellQuoted(inputFile.string()) + " > " +
                       shellQuoted(console.string()) + " 2>&1; echo $? > " + shellQuoted(status.string()) +
                       "; ";
        }
        if (withWindow)
            command += "for i in $(seq 100); do kill -0 $listener 2>/dev/null || break; sleep 0.05; done; "
                       "kill $listener 2>/dev/null; wait $listener 2>/dev/null; ";
        runShell("bash -c " + shellQuoted(command) + " >/dev/null 2>&1");

        PluvikRun result;
        const std::string statusText = trimmed(velmora::testing::readFile(status));
        result.status = statusText.empty() ? -1 : std::stoi(statusText);
        result.console = velmora::testing::readFile(console);
        std::ifstream in(messages);
        std::string line;
        std::getline(in, line); // the handle
        while (std::getline(in, line))
            result.messages.push_back(velmora::testing::compactTraceLine(line));
        return result;
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    velmora::testing::TempFolder folder_{"velmora-pluvik"};
    std::filesystem::path program_;
    std::filesystem::path listen_;
};

// The server shared by the tests of one program; started on first use.
inline DavServer& sharedServer() {
    static std::unique_ptr<DavServer> server = std::make_unique<DavServer>();
    return *server;
}

inline DavServer& sharedSvnServer() {
    static std::unique_ptr<DavServer> server = std::make_unique<DavServer>("apache-svn");
    return *server;
}

// Skips (or, as root, where the server must run, fails) a test when its server cannot be started.
#define REQUIRE_STARTED_SERVER(server, shared)                                                               \
    auto& server = shared;                                                                                   \
    if (!server.running()) {                                                                                 \
        if (::geteuid() == 0)                                                                                \
            FAIL() << server.kind() << " could not be started: " << server.startLog();                       \
        GTEST_SKIP() << server.kind() << " is not available: " << server.startLog();                         \
    }
#define REQUIRE_DAV_SERVER(server) REQUIRE_STARTED_SERVER(server, ::velmora::pluvik::testing::sharedServer())
#define REQUIRE_SVN_SERVER(server)                                                                           \
    REQUIRE_STARTED_SERVER(server, ::velmora::pluvik::testing::sharedSvnServer())

} // namespace velmora::pluvik::testing
