#pragma once

// Runs our SSH programs the way the explorer does: from a private clients folder (links named
// pscp, psftp, plink and putty to the built program, beside the working files), with private
// runtime and configuration folders and velmora-listen as the receiving window; and starts
// OpenSSH's sshd, rclone's SFTP server or dropbear on 127.0.0.1 through the scripts in
// tests/servers/.

#include "ftp/server_fixture.hpp"
#include "platform/registry.hpp"
#include "support/shell.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::ssh::testing {

using ftp::testing::runShell;
using ftp::testing::sha256;
using ftp::testing::shellQuoted;
using ftp::testing::sourceDir;

inline std::string trimmedEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// One server instance started by `script` of tests/servers/ (ssh-server.sh for sshd,
// rclone-sftp-server.sh, dropbear-server.sh); error() tells why it did not start, cannotRunHere()
// whether that is allowed here.
class SshServer {
public:
    // `options` go to the script's start after the instance folder.
    explicit SshServer(const std::filesystem::path& instance, const std::string& script = "ssh-server.sh",
                       const std::vector<std::string>& options = {})
        : instance_(instance), script_(sourceDir() / "tests/servers" / script) {
        std::string command = shellQuoted(script_.string()) + " start " + shellQuoted(instance_.string()) +
                              " --watch " + std::to_string(::getpid());
        for (const auto& option : options)
            command += " " + shellQuoted(option);
        command += " 2>&1";
        std::string output;
        const int status = runShell(command, &output);
        if (status != 0) {
            error_ = "cannot start the server (" + command + "): " + output;
            // 77: the server cannot run for this user; as root it always must.
            cannotRunHere_ = WIFEXITED(status) && WEXITSTATUS(status) == 77 && ::geteuid() != 0;
            return;
        }
        std::ifstream env(instance_ / "env");
        for (std::string line; std::getline(env, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ~SshServer() { stop(); }
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    void stop() const { runShell(stopCommand() + " >/dev/null 2>&1"); }
    std::string stopCommand() const {
        return shellQuoted(script_.string()) + " stop " + shellQuoted(instance_.string());
    }

    const std::string& error() const { return error_; }
    bool cannotRunHere() const { return cannotRunHere_; }
    std::string value(const std::string& key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    std::string port() const { return value("PORT"); }
    std::string user() const { return value("USER"); }
    std::string key() const { return value("KEY"); }
    std::string fingerprint() const { return value("HOST_KEY_FINGERPRINT"); }

    // The switches that reach this server with its key, as the explorer passes them.
    std::vector<std::string> login() const {
        return {"-P", port(), "-i", key(), "-pw", "0", "-l", user(), "-host", "127.0.0.1"};
    }

private:
    std::filesystem::path instance_;
    std::filesystem::path script_;
    std::map<std::string, std::string> values_;
    std::string error_;
    bool cannotRunHere_ = false;
};

// Starts the server or ends the test: skipped where sshd cannot run for this user, failed as root.
#define VELMORA_REQUIRE_SERVER(server)                                                                       \
    do {                                                                                                     \
        if (!(server).error().empty()) {                                                                     \
            if ((server).cannotRunHere())                                                                    \
                GTEST_SKIP() << (server).error();                                                            \
            FAIL() << (server).error();                                                                      \
        }                                                                                                    \
    } while (false)

struct ClientRun {
    int status = -1;
    std::string output; // standard output
    std::string errors; // standard error
    std::vector<std::string> messages;

    bool has(const std::string& message) const {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    std::vector<std::string> withName(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& message : messages)
            if (message == name || message.rfind(name + " ", 0) == 0)
                found.push_back(message);
        return found;
    }
    // The names alone, in order, without repeats of the same name in a row.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& message : messages) {
            const std::string name = message.substr(0, message.find(' '));
            if (result.empty() || result.back() != name)
                result.push_back(name);
        }
        return result;
    }
    std::string dump() const {
        std::string text = "status " + std::to_string(status) + "\n--- stdout\n" + output + "--- stderr\n" +
                           errors + "--- messages\n";
        for (const auto& message : messages)
            text += message + "\n";
        return text;
    }
};

class ClientHarness {
public:
    ClientHarness() {
        const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
        listen_ = build / "protocol" / "velmora-listen";
        std::filesystem::create_directories(bin());
        for (const char* role : {"pscp", "psftp", "plink", "putty"})
            std::filesystem::create_symlink(build / "ssh" / "pscp", bin() / role);
        std::filesystem::create_directories(folder_.path() / "runtime");
        std::filesystem::permissions(folder_.path() / "runtime", std::filesystem::perms::owner_all);
    }

    // The clients folder: the programs' own folder with their working files.
    std::filesystem::path bin() const { return folder_.path() / "clients" / "bin"; }
    std::filesystem::path scratch() const { return folder_.path(); }

    platform::RegistryStore registry() const {
        platform::RegistryStore store;
        (void)store.open(folder_.path() / "config" / "velmora" / "registry.db");
        return store;
    }

    struct RunOptions {
        bool withWindow = true;
        std::string input;
        std::string before;        // shell text run first, in the same shell (e.g. a background job)
        std::string listenOptions; // for velmora-listen
    };

    // Runs `program` (pscp, psftp, plink) with "-gui HANDLE" first when there is a window.
    ClientRun run(const std::string& program, const std::vector<std::string>& arguments,
                  const RunOptions& options) const {
        const auto messages = folder_.path() / "messages.txt";
        const auto output = folder_.path() / "stdout.txt";
        const auto errors = folder_.path() / "stderr.txt";
        const auto status = folder_.path() / "status.txt";
        const auto input = folder_.path() / "input.txt";
        std::filesystem::remove(messages);
        std::filesystem::remove(status);
        velmora::testing::writeFile(input, options.input);
        std::string command = "cd " + shellQuoted(folder_.path().string()) + " && export XDG_RUNTIME_DIR=" +
                              shellQuoted((folder_.path() / "runtime").string()) +
                              " XDG_CONFIG_HOME=" + shellQuoted((folder_.path() / "config").string()) +
                              " && unset VELMORA_PASSWORD; ";
        std::string client = shellQuoted((bin() / program).string());
        if (options.withWindow) {
            command += shellQuoted(listen_.string()) + " --until-end " + options.listenOptions + " > " +
                       shellQuoted(messages.string()) + " 2>&1 & listener=$!; for i in $(seq 200); do [ -s " +
                       shellQuoted(messages.string()) + " ] && break; sleep 0.05; done; ";
            client += " -gui \"$(head -1 " + shellQuoted(messages.string()) + ")\"";
        }
        command += options.before + " ";
        for (const auto& argument : arguments)
            client += " " + shellQuoted(argument);
        command += "timeout 300 " + client + " < " + shellQuoted(input.string()) + " > " +
                   shellQuoted(output.string()) + " 2> " + shellQuoted(errors.string()) + "; echo $? > " +
                   shellQuoted(status.string()) + "; ";
        if (options.withWindow)
            command += "for i in $(seq 100); do kill -0 $listener 2>/dev/null || break; sleep 0.05; done; "
                       "kill $listener 2>/dev/null; wait $listener 2>/dev/null; ";
        command += "wait; ";
        runShell("bash -c " + shellQuoted(command) + " >/dev/null 2>&1");

        ClientRun result;
        const std::string statusText = trimmedEnd(velmora::testing::readFile(status));
        result.status = statusText.empty() ? -1 : std::stoi(statusText);
        result.output = velmora::testing::readFile(output);
        result.errors = velmora::testing::readFile(errors);
        std::ifstream in(messages);
        std::string line;
        std::getline(in, line); // the handle
        while (std::getline(in, line))
            result.messages.push_back(velmora::testing::compactTraceLine(line));
        return result;
    }

    ClientRun run(const std::string& program, const std::vector<std::string>& arguments) const {
        return run(program, arguments, RunOptions{});
    }

private:
    velmora::testing::TempFolder folder_{"velmora-ssh"};
    std::filesystem::path listen_;
};

// Shell text for RunOptions::before: once `condition` (shell text) holds, within about 10 s, sends
// SIGNAL (TERM, INT, HUP) to the client program of this run, the child of its "timeout".
inline std::string signalTheClientWhen(const std::string& condition, const std::string& signal) {
    return "( for i in $(seq 200); do " + condition +
           " && break; sleep 0.05; done; timer=$(pgrep -P $$ -x timeout) && kill -" + signal +
           " $(pgrep -P $timer) ) >/dev/null 2>&1 & ";
}

inline void makeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    velmora::testing::writeFile(file, bytes);
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// All names in a folder tree with the checksums of the files ("" for folders), links as "->target".
inline std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::end(it);
         ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            tree[relative] = "->" + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[relative] = "";
        else
            tree[relative] = sha256(it->path());
    }
    return tree;
}

} // namespace velmora::ssh::testing
